// Accounts made on the users screen with a phone, then signed in with that phone and a
// text-message code in a fresh browser, in Chromium against the local platform server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { signIn, startSignedIn } from './homeSteps';
import { launchBrowser, type Browser } from './support/browser';
import type { Stack } from './support/stack';

let stack: Stack;
let page: Page;
let other: Browser | undefined;

const toast = (on: Page, text: string): Locator =>
  on.locator('.ant-message-notice .ant-message-success').filter({ hasText: text });
const dialogsSettled = (on: Page): Promise<unknown> =>
  on.waitForFunction(
    () => ![...document.querySelectorAll('.ant-modal')].some((m) => /zoom/.test(m.className)),
  );

/** Signs in with `phone` in a browser of its own and waits for the account's `name` on the home screen. */
async function signInElsewhere(phone: string, name: string): Promise<void> {
  await other?.close();
  other = await launchBrowser();
  const fresh = await other.newPage();
  await signIn(fresh, stack.server, stack.url('/'), phone);
  await fresh.getByText(name, { exact: true }).first().waitFor();
}

/** Fills the create dialog; gives the dialog, whose "创建" is left to the caller. */
async function fillCreate(username: string, nickname: string): Promise<Locator> {
  await page.getByRole('button', { name: /创建用户/ }).click();
  const dialog = page.getByRole('dialog', { name: '创建用户' });
  await dialogsSettled(page);
  await dialog.getByLabel('用户名').fill(username);
  await dialog.getByLabel('密码').fill('secret-pass');
  await dialog.getByLabel('昵称').fill(nickname);
  return dialog;
}

beforeAll(async () => {
  ({ stack, page } = await startSignedIn());
});

afterAll(async () => {
  await other?.close();
  await stack?.stop();
});

describe('accounts with a phone on the users screen', () => {
  it('an account created with a phone signs in with it; a malformed phone is refused in the dialog', async () => {
    await page.goto(stack.url('/users'));
    const dialog = await fillCreate('wangwu', '王五');
    await dialog.getByLabel(/手机号/).fill('1370000001');
    await dialog.getByRole('button', { name: '创建' }).click();
    await dialog.getByText('请输入正确的手机号').waitFor();
    await dialog.getByLabel(/手机号/).fill('13700000031');
    await dialog.getByRole('button', { name: '创建' }).click();
    await toast(page, '用户已创建').waitFor();
    await page.locator('tr').filter({ hasText: 'wangwu' }).waitFor();

    await signInElsewhere('13700000031', '王五');
  });

  it('an account given a phone on the edit dialog signs in with it', async () => {
    let dialog = await fillCreate('zhaoliu', '赵六');
    await dialog.getByRole('button', { name: '创建' }).click();
    await toast(page, '用户已创建').waitFor();

    await page
      .locator('tr')
      .filter({ hasText: 'zhaoliu' })
      .getByRole('button', { name: /编辑/ })
      .click();
    dialog = page.getByRole('dialog', { name: '编辑用户' });
    await dialogsSettled(page);
    await dialog.getByLabel(/手机号/).fill('13700000032');
    await dialog.getByRole('button', { name: '更新' }).click();
    await toast(page, '用户已更新').waitFor();

    await signInElsewhere('13700000032', '赵六');
    // The edit dialog shows the phone the account now has.
    await page
      .locator('tr')
      .filter({ hasText: 'zhaoliu' })
      .getByRole('button', { name: /编辑/ })
      .click();
    dialog = page.getByRole('dialog', { name: '编辑用户' });
    await expect.poll(() => dialog.getByLabel(/手机号/).inputValue()).toBe('13700000032');
  });
});
