import { useLayoutEffect, useMemo, type ReactNode } from 'react';
import { ConfigProvider, theme as antTheme } from 'antd';
import zhCN from 'antd/locale/zh_CN';
import { storedTheme, useInstanceStore } from '../useInstanceStore';
import { cssVariables, frameThemeConfig, isDarkTheme } from './themeConfig';

/**
 * Writes the theme's colours onto the document element, so that style sheets, the page behind
 * the screens and pop-ups outside the frame's tree follow the theme too.
 */
function RootVariables({ dark }: { dark: boolean }) {
  const { token } = antTheme.useToken();
  useLayoutEffect(() => {
    const root = document.documentElement;
    for (const [name, value] of Object.entries(cssVariables(token)))
      root.style.setProperty(name, value);
    root.style.colorScheme = dark ? 'dark' : 'light';
    root.dataset.theme = dark ? 'dark' : 'light';
  }, [token, dark]);
  return null;
}

/** The theme in force: the settings' theme, or before settings have loaded the stored one. */
export function useFrameThemeName(): string {
  return useInstanceStore((s) => s.config?.theme ?? storedTheme());
}

/** The toolkit's locale and theme for everything below it, following the settings' theme. */
export default function FrameTheme({ children }: { children: ReactNode }) {
  const name = useFrameThemeName();
  const config = useMemo(() => frameThemeConfig(name), [name]);
  return (
    <ConfigProvider
      locale={zhCN}
      // Captions show exactly as written (no space between two CJK characters).
      button={{ autoInsertSpace: false }}
      theme={config}
    >
      <RootVariables dark={isDarkTheme(name)} />
      {children}
    </ConfigProvider>
  );
}
