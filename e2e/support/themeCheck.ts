// One screen checked for the theme it is drawn in: its panels take the theme's colours, the main
// texts keep a contrast of at least 4.5 against the opaque background behind them, and no text
// anywhere fades into its background.
import { expect } from 'vitest';
import { belowContrast, measureSurfaces, measureTexts, type PageRunner } from './textContrast';

/** Texts a user reads to use the screen: titles, navigation, names, labels, cells, captions. */
const MAIN_TEXTS = [
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  '.ant-typography:not(.ant-typography-secondary)',
  'nav button',
  '.online-count',
  '.user-menu',
  '.instance-name',
  '.instance-address',
  '.section-title',
  '.ant-form-item-label label',
  '.ant-card-head-title',
  '.ant-modal-title',
  '.ant-drawer-title',
  '.ant-table-thead th',
  '.ant-table-tbody td',
  '.ant-descriptions-item-content',
  '.ant-divider-inner-text',
  '.ant-radio-wrapper',
  '.ant-btn-default',
  '.ant-btn-text',
  '.ant-dropdown-menu-item',
  '.orv-captcha-title',
  '.orv-captcha-caption',
  '[data-nav-key]',
].join(', ');

/**
 * Left out of the main texts: coloured state tags, avatars, filled buttons and danger entries
 * keep the toolkit's palette; secondary captions are secondary by design; disabled controls need
 * not be read.
 */
const NOT_MAIN = [
  '.ant-tag',
  '.ant-avatar',
  '.card-tag',
  '.ant-btn-primary',
  '.ant-btn-dangerous',
  '.ant-dropdown-menu-item-danger',
  '.ant-typography-secondary',
  '.ant-typography-danger',
  '[disabled]',
  '.ant-table-placeholder',
].join(', ');

/** The panels a screen is drawn on; each must take the theme's colours. */
const SURFACES = [
  '.orvanta-surface',
  '.ant-layout-header',
  '.ant-layout-sider',
  '.ant-card',
  '.instance-card',
  '.ant-table',
  '.ant-modal-container',
  '.ant-drawer-section',
  '.ant-dropdown-menu',
  '.orv-captcha-dialog',
].join(', ');

/** Below this a text has all but vanished (the fault: light text on a white bar is about 1.1). */
const VISIBLE = 2;

export async function checkScreen(page: PageRunner, theme: string, label: string) {
  // Dark surfaces stay below a luminance of 0.1 (#595959), light ones above 0.5 (#bcbcbc).
  const surfaces = await measureSurfaces(page, SURFACES);
  expect(surfaces.length, `${label}: surfaces found`).toBeGreaterThan(0);
  const offTheme = surfaces
    .filter((s) => s.luminances.some((l) => (theme === 'dark' ? l > 0.1 : l < 0.5)))
    .map((s) => `${s.where}: ${s.luminances.map((l) => l.toFixed(2)).join('/')}`);
  expect(offTheme, `${label}: surfaces not in the ${theme} theme`).toEqual([]);
  const main = await measureTexts(page, MAIN_TEXTS, NOT_MAIN);
  expect(main.length, `${label}: main texts found`).toBeGreaterThan(0);
  expect(belowContrast(main, 4.5), `${label}: main texts below 4.5`).toEqual([]);
  // placeholders are hints, drawn faint on purpose
  const all = await measureTexts(page, 'body', '[disabled], .ant-select-placeholder');
  expect(belowContrast(all, VISIBLE), `${label}: texts that vanish`).toEqual([]);
}
