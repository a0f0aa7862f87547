// The toolkit theme of the application frame, and the CSS variables that carry its colours to
// the parts drawn with plain elements and style sheets.
import { theme as antTheme, type GlobalToken, type ThemeConfig } from 'antd';
import { FONT_FAMILY } from './fonts';

/** Only the exact text "dark" selects the dark scheme. */
export function isDarkTheme(name: string | undefined): boolean {
  return name === 'dark';
}

/**
 * An unchecked switch draws its white label on a faint grey track; in the light scheme the
 * track is darkened so that label stays readable.
 */
const LIGHT_SWITCH = {
  colorTextQuaternary: 'rgba(0, 0, 0, 0.45)',
  colorTextTertiary: 'rgba(0, 0, 0, 0.65)',
};

export function frameThemeConfig(name: string | undefined): ThemeConfig {
  const dark = isDarkTheme(name);
  return {
    algorithm: dark ? antTheme.darkAlgorithm : antTheme.defaultAlgorithm,
    token: { colorPrimary: '#1677ff', borderRadius: 6, fontFamily: FONT_FAMILY },
    ...(dark ? {} : { components: { Switch: LIGHT_SWITCH } }),
  };
}

/** Tokens exported as `--orv-<kebab-case name>`; style sheets use only these. */
const EXPORTED_TOKENS = [
  'colorText',
  'colorTextSecondary',
  'colorTextTertiary',
  'colorTextBase',
  'colorTextLightSolid',
  'colorBgContainer',
  'colorBgElevated',
  'colorBgLayout',
  'colorBorder',
  'colorBorderSecondary',
  'colorFillSecondary',
  'colorFillTertiary',
  'colorFillQuaternary',
  'colorPrimary',
  'colorPrimaryActive',
  'colorPrimaryHover',
  'colorSuccess',
  'colorError',
  'green1',
  'green3',
  'green5',
  'green6',
  'green7',
  'green8',
  'blue1',
  'blue3',
  'blue7',
  'orange1',
  'orange3',
  'orange7',
  'purple6',
  'fontFamily',
] as const satisfies readonly (keyof GlobalToken)[];

function kebab(name: string): string {
  return name.replace(/([a-z])([A-Z0-9])/g, '$1-$2').toLowerCase();
}

/** The CSS custom properties of `token`, by property name. */
export function cssVariables(token: GlobalToken): Record<string, string> {
  const vars: Record<string, string> = {};
  for (const name of EXPORTED_TOKENS) vars[`--orv-${kebab(name)}`] = String(token[name]);
  return vars;
}
