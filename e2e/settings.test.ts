// The settings screen in Chromium against the local platform server.
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { api } from './homeSteps';
import { startStack, type Stack } from './support/stack';
import { openSignedIn } from './support/ui';

/** Presses "导出配置" and answers the saved file's path and text. */
async function exportConfig(
  page: Page,
  dir: string,
  name: string,
): Promise<{ path: string; text: string }> {
  const started = page.waitForEvent('download');
  await page.getByRole('button', { name: /导出配置/ }).click();
  const file = await started;
  const path = join(dir, name);
  await file.saveAs(path);
  return { path, text: readFileSync(path, 'utf8') };
}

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
        const surface = getComputedStyle(
          document.querySelector('.orvanta-surface')!,
        ).backgroundColor;
        const card = getComputedStyle(document.querySelector('.ant-card')!).backgroundColor;
        return { surface, card };
      });
    const brightness = (rgb: string) =>
      rgb
        .match(/\d+/g)!
        .slice(0, 3)
        .map(Number)
        .reduce((a, b) => a + b, 0);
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

  it('exports without the tokens unless "包含密钥" is ticked, and the export imports again keeping the stored token', async () => {
    const session = await stack.server.signIn('13900000202');
    const secret = 'e2e-instance-secret';
    await api(session.access_token, 'POST', '/api/instances', {
      name: '导出实例',
      host: '127.0.0.1',
      port: 18999,
      token: secret,
    });
    const page = await stack.browser.newPage();
    await openSignedIn(page, stack.host.url, '/settings', session);
    await page.getByText('配置管理').waitFor();
    const dir = mkdtempSync(join(tmpdir(), 'orvanta-settings-'));

    const plain = await exportConfig(page, dir, 'plain.json');
    expect(plain.text).toContain('导出实例');
    expect(plain.text).not.toContain(secret);
    await page.getByRole('checkbox', { name: '包含密钥' }).check();
    const full = await exportConfig(page, dir, 'full.json');
    expect(full.text).toContain(secret);

    await page.locator('input[type="file"]').setInputFiles(plain.path);
    await page.getByText('配置已导入').waitFor();
    const stored = await api<{ name: string; token?: string | null }[]>(
      session.access_token,
      'GET',
      '/api/instances',
    );
    expect(stored.map((i) => [i.name, i.token])).toEqual([['导出实例', secret]]);
    expect(stack.browser.violations).toEqual([]);
    await page.close();
  });
});
