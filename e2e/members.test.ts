// A new member on the groups screen, then addressed in the chat by its role and by quoting its
// reply, in Chromium against the local platform server with the demo seed and its gateway.
// The cases run in order on one server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { finalText, openChat, replies, send, sendEnded, startChatLog, until } from './chatSteps';
import { DEMO_GROUP } from './demoGroup';
import { startSignedIn } from './homeSteps';
import type { Stack } from './support/stack';

let stack: Stack;
let page: Page;

const openDropdown = (p: Page): Locator =>
  p.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden)');

/** Picks `option` in the antd select labelled `label` of `scope`. */
async function choose(
  p: Page,
  scope: Locator,
  label: string,
  option: string | RegExp,
): Promise<void> {
  await scope.getByLabel(label).click();
  await openDropdown(p)
    .locator('.ant-select-item-option')
    .filter({ hasText: option })
    .first()
    .click();
  await expect.poll(() => openDropdown(p).count()).toBe(0);
}

/** Sends `text` and waits until every reply is in; gives the senders and texts of the replies. */
async function exchange(text: string): Promise<{ sender: string; text: string }[]> {
  await startChatLog(page);
  await send(page, text);
  const log = await until(page, (l) => sendEnded(l) && replies(l).length > 0, 60_000);
  return replies(log).map((r) => ({ sender: r.sender, text: finalText(log, r.id) }));
}

beforeAll(async () => {
  ({ stack, page } = await startSignedIn());
});

afterAll(async () => {
  await stack?.stop();
});

/** Opens the demo group's add-member dialog on the groups screen. */
async function openAddMember(): Promise<Locator> {
  await page.goto(stack.url('/groups'));
  await page.getByRole('complementary', { name: '我的群组' }).getByText(DEMO_GROUP).click();
  await page.getByRole('button', { name: '添加成员' }).click();
  return page.getByRole('dialog', { name: '添加群成员' });
}

async function addMember(instance: string, role: string, nickname: string): Promise<void> {
  const add = await openAddMember();
  await choose(page, add, '选择实例', instance);
  await choose(page, add, '分配角色', role);
  await choose(page, add, '使用模型', 'orvanta-demo');
  await add.getByLabel('昵称（可选）').fill(nickname);
  await add.getByRole('button', { name: '添加' }).click();
  await page.locator('.ant-message-success').filter({ hasText: '成员已添加' }).waitFor();
  await page.getByRole('main').getByText(nickname, { exact: true }).waitFor();
}

const memberReply = (name: string): Locator =>
  page
    .locator('[data-message-id]')
    .filter({ has: page.getByTestId('message-sender').getByText(name, { exact: true }) })
    .last();

describe('members added on the groups screen', () => {
  it('can be bound to an instance of the group "主控制", where the editor puts a new instance', async () => {
    // The demo's "产品经理助手" lives in "主控制".
    await addMember('产品经理助手', '自定义', '小控');
  });

  it('answers in its own role, not in that of a colleague the group lists first', async () => {
    await addMember('架构师助手', '前端开发', '小前');
    await page.getByRole('button', { name: '进入群聊' }).click();
    await openChat(page, page.url(), DEMO_GROUP);
    const answers = await exchange('@小前 做一个登录页');
    expect(answers.map((a) => a.sender)).toEqual(['小前']);
    expect(answers[0].text.startsWith('【前端开发】'), answers[0].text).toBe(true);
  });

  it('is the only one to answer "@前端开发", which shows as a role mention', async () => {
    const answers = await exchange('@前端开发 页面加一个记住我');
    expect(answers.map((a) => a.sender)).toEqual(['小前']);
    await page
      .locator('[data-message-id]')
      .filter({ hasText: '页面加一个记住我' })
      .getByText('@前端开发', { exact: true })
      .waitFor();
  });

  it('is the only one to answer a reply that quotes it, unless the reply mentions someone', async () => {
    await memberReply('小前').hover();
    await memberReply('小前').getByLabel('引用回复').click();
    const quoted = await exchange('再详细一点');
    expect(quoted.map((a) => a.sender)).toEqual(['小前']);

    await memberReply('小前').hover();
    await memberReply('小前').getByLabel('引用回复').click();
    // The mentions decide then (those inside the quoted text count too), not the whole group.
    const others = (await exchange('@测试工程师 请评估')).map((a) => a.sender);
    expect(others).toContain('测试工程师');
    expect(others).not.toContain('产品经理');
  });
});
