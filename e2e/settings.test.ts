// The settings screen in Chromium against the local platform server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startStack, type Stack } from './support/stack';
import { openSignedIn } from './support/ui';

describe('settings', () => {
  let stack: Stack;

  beforeAll(async () => {
    stack = await startStack();
  });
  afterAll(async () => {
    await stack?.stop();
  });

  it('switching the theme to "深色" recolours the frame at once', async () => {
    const session = await stack.server.signIn('13900000201');
    const page = await stack.browser.newPage();
    await openSignedIn(page, stack.host.url, '/settings', session);
    await page.getByText('导航菜单排序').waitFor();
    const colours = () =>
      page.evaluate(() => {
        const surface = getComputedStyle(document.querySelector('.orvanta-surface')!).backgroundColor;
        const card = getComputedStyle(document.querySelector('.ant-card')!).backgroundColor;
        return { surface, card };
      });
    const brightness = (rgb: string) => rgb.match(/\d+/g)!.slice(0, 3).map(Number).reduce((a, b) => a + b, 0);
    const before = await colours();
    expect(brightness(before.card)).toBeGreaterThan(600);

    await page.getByText('深色', { exact: true }).click();
    await page.getByRole('button', { name: /保存设置/ }).click();
    await page.getByText('设置已保存').waitFor();
    const after = await colours();
    expect(brightness(after.card)).toBeLessThan(200);
    expect(brightness(after.surface)).toBeLessThan(brightness(before.surface));
    // the page was not reloaded: the same document, still at /settings
    expect(new URL(page.url()).pathname).toBe('/settings');
    expect(await page.evaluate(() => localStorage.getItem('orvanta-theme'))).toBe('dark');
    expect(stack.browser.violations).toEqual([]);
    await page.close();
  });
});
