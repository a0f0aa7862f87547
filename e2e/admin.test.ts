// Administration in Chromium against the local platform server with the demo seed: an invitation
// made on the users screen registers a new account in a fresh browser, a custom role without the
// file permissions takes uploads away from that account, and the administrator's own files are
// uploaded, pasted, copied and deleted. The cases run in order on one server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { api, signIn, startSignedIn } from './homeSteps';
import { launchBrowser, type Browser } from './support/browser';
import { PLATFORM_ORIGIN } from './support/env';
import type { Stack } from './support/stack';
import { codeThroughScreen, openSignedOut } from './support/ui';

interface Invitation {
  code: string;
  used: boolean;
}
interface Role {
  id: number | string;
  name: string;
}
interface UserRecord {
  id: number | string;
  username: string;
  phone?: string;
}
interface FileRecord {
  id: number | string;
  original_name: string;
  full_url: string;
}

const NEW_PHONE = '13900000151';
const ROLE_CODE = 'e2e_no_files';

let stack: Stack;
let page: Page;
let token: string;
let second: Browser | undefined;
let newcomer: Page;

const toast = (on: Page, kind: 'success' | 'error' | 'info', text: string | RegExp): Locator =>
  on.locator(`.ant-message-notice .ant-message-${kind}`).filter({ hasText: text });
/** Waits until no dialog is still in its opening motion: a click during it can be lost. */
const dialogsSettled = (on: Page): Promise<unknown> =>
  on.waitForFunction(
    () => ![...document.querySelectorAll('.ant-modal')].some((m) => /zoom/.test(m.className)),
  );
const clipboard = (on: Page): Promise<string> => on.evaluate(() => navigator.clipboard.readText());

beforeAll(async () => {
  // The server's clock can be moved on, so that the newcomer's next code need not wait a minute.
  ({ stack, page, token } = await startSignedIn({ testClock: true }));
  await stack.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], {
    origin: new URL(stack.url('/')).origin,
  });
});

afterAll(async () => {
  await second?.close();
  await stack?.stop();
});

describe('users and invitations', () => {
  it('makes an invitation whose copied link registers a new account in a fresh browser, then shows it used', async () => {
    await page.goto(stack.url('/users'));
    await page.getByRole('tab', { name: /邀请链接/ }).click();
    await page.getByRole('button', { name: /生成邀请链接/ }).click();
    const dialog = page.getByRole('dialog', { name: /生成邀请链接/ });
    await dialog.waitFor();
    await dialogsSettled(page);
    await dialog.getByRole('button', { name: /生成并复制链接/ }).click();
    await toast(page, 'success', '邀请链接已创建').waitFor();
    await toast(page, 'info', '邀请链接已复制到剪贴板').waitFor();
    const link = await clipboard(page);
    const code = new URL(link).searchParams.get('code')!;
    // The link names the platform server, which leads a browser on to the interface's registration.
    expect(link).toBe(`${PLATFORM_ORIGIN}/register?code=${code}`);
    const row = page.locator('tr').filter({ hasText: code });
    await row.getByText('有效').waitFor();

    // "复制链接" on the row puts the same link on the clipboard.
    await page.evaluate(() => navigator.clipboard.writeText(''));
    await row.getByRole('button', { name: /复制链接/ }).click();
    await toast(page, 'success', '邀请链接已复制').waitFor();
    expect(await clipboard(page)).toBe(link);

    second = await launchBrowser();
    newcomer = await second.newPage();
    await openSignedOut(newcomer, new URL(stack.url('/')).origin, `/register?code=${code}`);
    await newcomer.getByText('🎉 欢迎加入 Orvanta').waitFor();
    const sms = await codeThroughScreen(newcomer, stack.server, NEW_PHONE);
    await newcomer.getByPlaceholder('验证码').fill(sms);
    await newcomer.getByRole('button', { name: '注册' }).click();
    await newcomer.getByText('注册成功！').waitFor();
    await newcomer.waitForURL((u) => u.pathname === '/');

    await page.reload();
    await page.getByRole('tab', { name: /邀请链接/ }).click();
    await page.locator('tr').filter({ hasText: code }).getByText('已使用').waitFor();
    const invitations = await api<Invitation[]>(token, 'GET', '/api/users/invite/list');
    expect(invitations.find((i) => i.code === code)?.used).toBe(true);
  });
});

describe('roles and permissions', () => {
  it("a custom role without the file permissions takes uploads away from its user, with the server's reason", async () => {
    await page.goto(stack.url('/role-permissions'));
    await page.getByRole('button', { name: /创建角色/ }).click();
    const dialog = page.getByRole('dialog', { name: '创建角色' });
    await dialog.waitFor();
    await dialogsSettled(page);
    await dialog.getByPlaceholder('custom_role').fill(ROLE_CODE);
    await dialog.getByPlaceholder('自定义角色').fill('无文件权限');
    // Every module's permissions but the file module's, through each module's "全选".
    const modules = dialog.locator('.ant-divider');
    await modules.first().waitFor();
    let skipped = 0;
    for (let i = 0; i < (await modules.count()); i++) {
      const module = modules.nth(i);
      if ((await module.innerText()).trim() === '文件管理') {
        skipped++;
        continue;
      }
      await module
        .locator('xpath=..')
        .locator('.ant-checkbox-wrapper')
        .filter({ hasText: '全选' })
        .click();
    }
    expect(skipped).toBe(1);
    await dialog.getByRole('button', { name: /确\s*定|OK/ }).click();
    await toast(page, 'success', '角色创建成功').waitFor();
    await page.locator('tr').filter({ hasText: ROLE_CODE }).waitFor();

    const roles = await api<Role[]>(token, 'GET', '/api/permissions/roles');
    const role = roles.find((r) => r.name === ROLE_CODE)!;
    const users = await api<UserRecord[]>(token, 'GET', '/api/users');
    const user = users.find(
      (u) => u.phone === NEW_PHONE || u.username.includes(NEW_PHONE.slice(-4)),
    )!;
    await api(token, 'POST', `/api/permissions/users/${user.id}/role`, { role_id: role.id });

    // A new role ends the account's sessions: the newcomer signs in again, with a code that the
    // server sends only a minute after the last one; its clock is moved on by that minute.
    stack.server.setClockOffset(61);
    await openSignedOut(newcomer, new URL(stack.url('/')).origin, '/');
    await signIn(newcomer, stack.server, stack.url('/'), NEW_PHONE);
    await newcomer.goto(stack.url('/files'));
    const chooser = newcomer.waitForEvent('filechooser');
    await newcomer.getByRole('button', { name: /上传文件/ }).click();
    await (
      await chooser
    ).setFiles({ name: 'note.txt', mimeType: 'text/plain', buffer: Buffer.from('你好') });
    const refused = toast(newcomer, 'error', /权限/);
    await refused.first().waitFor();
    const newcomerToken = (await newcomer.evaluate(() => localStorage.getItem('orvanta_token')))!;
    const answer = await fetch(`${PLATFORM_ORIGIN}/api/files/`, {
      headers: { Authorization: `Bearer ${newcomerToken}` },
    });
    expect(answer.status).toBe(403);
    const detail = ((await answer.json()) as { detail: string }).detail;
    expect(await refused.allInnerTexts()).toContain(detail);
  });
});

describe('files', () => {
  const PNG_1PX = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
    'base64',
  );

  it('uploads a file, pastes an image with its thumbnail, copies the URL and deletes the file', async () => {
    await page.goto(stack.url('/files'));
    await page.getByText(/文件列表 \(\d+\)/).waitFor();

    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: /上传文件/ }).click();
    await (
      await chooser
    ).setFiles({ name: '需求说明.txt', mimeType: 'text/plain', buffer: Buffer.from('第一版需求') });
    await toast(page, 'success', '文件上传成功').waitFor();
    const uploaded = page.locator('.ant-listy-item').filter({ hasText: '需求说明.txt' });
    await uploaded.waitFor();

    await page.evaluate(
      (bytes) => {
        const data = new DataTransfer();
        data.items.add(new File([new Uint8Array(bytes)], 'shot.png', { type: 'image/png' }));
        document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
      },
      [...PNG_1PX],
    );
    await toast(page, 'success', '图片上传成功').waitFor();
    const pasted = page.locator('.ant-listy-item').filter({ hasText: /pasted_image_\d+\.png/ });
    const thumbnail = pasted.locator('img').first();
    await thumbnail.waitFor();
    await expect
      .poll(() => thumbnail.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth))
      .toBe(1);

    const files = (await api<{ files: FileRecord[] }>(token, 'GET', '/api/files/')).files;
    const record = files.find((f) => f.original_name === '需求说明.txt')!;
    await uploaded.getByRole('button', { name: /URL/ }).click();
    await toast(page, 'success', '已复制到剪贴板').waitFor();
    // Each listing signs its links afresh; the copied one serves the file without a token.
    const copied = await clipboard(page);
    expect(copied.split('?')[0]).toBe(record.full_url.split('?')[0]);
    expect(await (await fetch(copied)).text()).toBe('第一版需求');

    await uploaded.getByRole('button', { name: /删除/ }).click();
    const confirm = page.getByRole('dialog', { name: '确认删除' });
    await confirm.getByText('确定要删除这个文件吗？').waitFor();
    await dialogsSettled(page);
    await confirm.getByRole('button', { name: /删\s*除/ }).click();
    await confirm.waitFor({ state: 'hidden' });
    await expect
      .poll(() => page.locator('.ant-message-notice').allInnerTexts(), { timeout: 10_000 })
      .toContainEqual(expect.stringContaining('文件已删除'));
    await uploaded.waitFor({ state: 'detached' });
    const left = (await api<{ files: FileRecord[] }>(token, 'GET', '/api/files/')).files;
    expect(left.map((f) => f.original_name)).not.toContain('需求说明.txt');
    expect((await fetch(copied)).status).toBe(404);
    expect(stack.browser.violations).toEqual([]);
  });
});
