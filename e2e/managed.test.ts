// A new user's managed instance, made with "创建OrvantaClaw" on the home screen, used where an own
// instance is: the home list, "添加群成员" and the quick builder; in Chromium against the local
// platform server with the demo seed. The cases run in order on one server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { finalText, openChat, replies, send, sendEnded, startChatLog, until } from './chatSteps';
import { signIn } from './homeSteps';
import { launchBrowser, type Browser } from './support/browser';
import { startStack, type Stack } from './support/stack';

const NEWCOMER = '13900000461';
const INSTANCE = '我的托管实例';
const GROUP = '托管实例群';

let stack: Stack;
let browser: Browser;
let page: Page;

const openDropdown = (): Locator =>
  page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden)');
const success = (text: string | RegExp): Locator =>
  page.locator('.ant-message-notice .ant-message-success').filter({ hasText: text });

/** Picks `option` in the antd select labelled `label` of `scope`. */
async function choose(scope: Locator, label: string, option: string | RegExp): Promise<void> {
  await scope.getByLabel(label).click();
  await openDropdown()
    .locator('.ant-select-item-option')
    .filter({ hasText: option })
    .first()
    .click();
  await expect.poll(() => openDropdown().count()).toBe(0);
}

beforeAll(async () => {
  stack = await startStack({ demo: true });
  // A user of its own browser, signed in for the first time: an ordinary account without instances.
  browser = await launchBrowser();
  page = await browser.newPage();
  await signIn(page, stack.server, stack.url('/'), NEWCOMER);
});

afterAll(async () => {
  await browser?.close();
  await stack?.stop();
});

describe('a managed instance of a new user', () => {
  it('shows in the home list, marked "托管", once it runs', async () => {
    await page.getByText('在线: 0/0').waitFor();
    await page.getByRole('button', { name: /创建OrvantaClaw/ }).click();
    const dialog = page.getByRole('dialog', { name: /创建Orvanta实例/ });
    await dialog.getByLabel('实例名称').fill(INSTANCE);
    await choose(dialog, '模型来源', '共享的模型');
    await choose(dialog, '选择共享模型', '平台演示模型');
    await dialog.getByRole('button', { name: '创建实例' }).click();
    await success(/Orvanta实例创建中/).waitFor();

    const card = page.locator('.instance-card').filter({ hasText: INSTANCE });
    await card.waitFor({ timeout: 20_000 });
    await card.getByText('托管', { exact: true }).waitFor();
    await page.getByText('在线: 1/1').waitFor();
    // It is run on the platform: no editing or restarting from here.
    expect(await card.getByLabel('重启实例').count()).toBe(0);
  });

  it('is offered by "添加群成员", and its member answers through it', async () => {
    await page.goto(stack.url('/groups'));
    await page.getByRole('button', { name: '创建群组' }).click();
    const create = page.getByRole('dialog', { name: '创建协作群' });
    await create.getByLabel('群组名称').fill(GROUP);
    await create.getByRole('button', { name: '创建' }).click();
    await success('群组创建成功').waitFor();

    await page.getByRole('button', { name: '添加成员' }).click();
    const add = page.getByRole('dialog', { name: '添加群成员' });
    await choose(add, '选择实例', INSTANCE);
    await choose(add, '分配角色', '前端开发');
    await choose(add, '使用模型', 'orvanta-demo');
    await add.getByLabel('昵称（可选）').fill('小托');
    await add.getByRole('button', { name: '添加' }).click();
    await success('成员已添加').waitFor();
    await page.getByRole('main').getByText('小托', { exact: true }).waitFor();

    await page.getByRole('button', { name: '进入群聊' }).click();
    await openChat(page, page.url(), GROUP);
    await startChatLog(page);
    await send(page, '@小托 做一个登录页');
    const log = await until(page, (l) => sendEnded(l) && replies(l).length > 0, 60_000);
    expect(replies(log).map((r) => r.sender)).toEqual(['小托']);
    const text = finalText(log, replies(log)[0].id);
    expect(text.startsWith('【前端开发】'), text).toBe(true);
  });

  it('lets the quick builder build a team on it', async () => {
    await page.goto(stack.url('/quick-group'));
    await page.getByText('方案写作组', { exact: true }).click();
    await success('已选择「方案写作组」模板').waitFor();
    await page.getByRole('button', { name: /智能生成Orvanta/ }).click();
    await page.getByText(/^已为您创建「.+」，共 4 名成员$/).waitFor({ timeout: 40_000 });
    const card = page
      .getByText('Orvanta成员')
      .locator('xpath=ancestor::div[contains(@class,"ant-card")][1]');
    await card.getByText('文案小雅', { exact: true }).waitFor();
  });
});
