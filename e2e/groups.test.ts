// The groups screen and the quick builder in Chromium against the local platform server with
// the demo seed: a group built from a scenario template, then talked to; and a group made,
// edited, given a member and deleted by hand. The cases run in order on one server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { finalText, openChat, replies, send, sendEnded, startChatLog, until } from './chatSteps';
import { api, startSignedIn } from './homeSteps';
import type { Stack } from './support/stack';

interface Member {
  id: string;
  name: string;
  roleName: string;
  instanceId?: string;
}

interface Group {
  id: string;
  name: string;
  description?: string;
  chat_mode?: string;
  members: Member[];
}

let stack: Stack;
let page: Page;
let token: string;
/** The group the quick builder made. */
let built: Group;

const groupsOnServer = () => api<Group[]>(token, 'GET', '/api/groups');
const list = (p: Page): Locator => p.getByRole('complementary', { name: '我的群组' });
/** A group's row in the list: the button that selects it, and its "更多" menu beside that. */
const row = (p: Page, name: string): Locator =>
  list(p).locator('.groups-row').filter({ hasText: name });
const selected = (p: Page, name: string) =>
  row(p, name).locator('button[aria-pressed]').getAttribute('aria-pressed');
const successToast = (p: Page, text: string): Locator =>
  p.locator('.ant-message-notice .ant-message-success').filter({ hasText: text });

/** Records, inside the page, every heading and build step the build overlay shows, in order. */
async function watchOverlay(p: Page): Promise<void> {
  await p.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __overlaySeen: string[] }).__overlaySeen = seen;
    const note = () => {
      const overlay = document.querySelector('[aria-label="正在组建"]');
      if (!overlay) return;
      const texts = [
        ...Array.from(overlay.querySelectorAll('h2'), (h) => h.textContent ?? ''),
        ...Array.from(
          overlay.querySelectorAll('[data-testid="build-step"], [data-testid="member-counter"]'),
          (e) => e.textContent ?? '',
        ),
      ];
      for (const text of texts)
        if (text && seen.at(-1) !== text && !seen.includes(text)) seen.push(text);
    };
    new MutationObserver(note).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
}

/** Picks `option` in the antd select labelled `label` of `scope`. */
async function choose(
  p: Page,
  scope: Locator,
  label: string,
  option: string | RegExp,
): Promise<void> {
  await scope.getByLabel(label).click();
  // A closing dropdown lingers while it fades; only the open one counts.
  const open = p.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden)');
  await open.locator('.ant-select-item-option').filter({ hasText: option }).first().click();
  await expect.poll(() => open.count()).toBe(0);
}

beforeAll(async () => {
  ({ stack, page, token } = await startSignedIn());
});

afterAll(async () => {
  await stack?.stop();
});

describe('quick builder', () => {
  it('builds a group from "软件开发团队" through the three overlay phases and lands on it', async () => {
    const before = await groupsOnServer();
    await page.goto(stack.url('/quick-group'));
    await page.getByText('软件开发团队', { exact: true }).click();
    await successToast(page, '已选择「软件开发团队」模板，包含 4 个角色').waitFor();
    expect(await page.getByLabel('任务描述').inputValue()).toContain('开发一个完整的软件项目');

    await watchOverlay(page);
    await page.getByRole('button', { name: /智能生成Orvanta/ }).click();
    const result = page.getByText(/^已为您创建「.+」，共 4 名成员$/);
    await result.waitFor({ timeout: 40_000 });
    const seen = await page.evaluate(
      () => (window as unknown as { __overlaySeen: string[] }).__overlaySeen,
    );
    const phases = ['你的专属Orvanta正在组建', 'Orvanta成员集结完毕', 'Orvanta创建成功！'];
    expect(seen.filter((t) => phases.includes(t))).toEqual(phases);
    expect(seen).toContain('4 / 4 名成员就位');
    await page.getByRole('dialog', { name: '正在组建' }).waitFor({ state: 'detached' });

    // The result card: four members with their models, and the task broken down among them.
    const after = await groupsOnServer();
    const added = after.filter((g) => !before.some((b) => b.id === g.id));
    expect(added).toHaveLength(1);
    built = added[0];
    expect(built.members.map((m) => m.name).sort()).toEqual(
      ['产品小云', '前端小峰', '后端小杰', '测试小琳'].sort(),
    );
    const card = page
      .getByText('Orvanta成员')
      .locator('xpath=ancestor::div[contains(@class,"ant-card")][1]');
    for (const member of built.members)
      await card.getByText(member.name, { exact: true }).first().waitFor();
    await page.getByText('📋 任务分解').waitFor();
    expect(await card.getByText(/^负责人: /).count()).toBeGreaterThan(0);

    await page.getByRole('button', { name: '进入群组' }).click();
    await page.waitForURL(`**/groups/${built.id}`);
    expect(await selected(page, built.name)).toBe('true');
    await page.getByText(`群组成员 (${built.members.length})`).waitFor();
    for (const member of built.members)
      await page.getByRole('main').getByText(member.name).first().waitFor();
  });

  it('opens the built group\'s chat from "进入群聊", where every member answers', async () => {
    await page.getByRole('button', { name: '进入群聊' }).click();
    await page.waitForURL(`**/groups/${built.id}/chat`);
    await openChat(page, page.url(), built.name);
    await startChatLog(page);
    await send(page, '请各位用一句话说明自己的职责');
    const log = await until(
      page,
      (l) => sendEnded(l) && replies(l).length >= built.members.length,
      60_000,
    );
    expect(
      replies(log)
        .map((a) => a.sender)
        .sort(),
    ).toEqual(built.members.map((m) => m.name).sort());
    for (const answer of replies(log)) {
      const text = finalText(log, answer.id);
      expect(text.length, answer.sender).toBeGreaterThan(0);
      expect(text.startsWith('❌'), `${answer.sender}: ${text}`).toBe(false);
    }
  });
});

describe('groups screen', () => {
  const NAME = '手工测试群';
  const RENAMED = '手工测试群（改名）';

  it('creates, edits, gives a member to, takes it back from and deletes a group', async () => {
    await page.goto(stack.url('/groups'));
    await page.getByRole('button', { name: '创建群组' }).click();
    const create = page.getByRole('dialog', { name: '创建协作群' });
    await create.getByLabel('群组名称').fill(NAME);
    await create.getByLabel('群组描述').fill('端到端测试创建的群组');
    await create.getByRole('button', { name: '创建' }).click();
    await successToast(page, '群组创建成功').waitFor();
    await create.waitFor({ state: 'hidden' });
    expect(await selected(page, NAME)).toBe('true');
    await page.getByText('暂无成员，点击添加成员').waitFor();
    let stored = (await groupsOnServer()).find((g) => g.name === NAME)!;
    expect([stored.description, stored.chat_mode]).toEqual(['端到端测试创建的群组', 'free']);

    // Edit: the name and the chat mode change, the description stays.
    await row(page, NAME).getByLabel('更多').click();
    await page.getByRole('menuitem', { name: /编辑/ }).click();
    const edit = page.getByRole('dialog', { name: '编辑群组' });
    expect(await edit.getByLabel('群组名称').inputValue()).toBe(NAME);
    await edit.getByLabel('群组名称').fill(RENAMED);
    await edit.getByText('轮流发言', { exact: true }).click();
    await edit.getByRole('button', { name: '保存' }).click();
    await successToast(page, '群组已更新').waitFor();
    await row(page, RENAMED).waitFor();
    stored = (await groupsOnServer()).find((g) => g.id === stored.id)!;
    expect([stored.name, stored.description, stored.chat_mode]).toEqual([
      RENAMED,
      '端到端测试创建的群组',
      'turn-based',
    ]);

    // A member from one of the demo instances, with a model of its configurations.
    await page.getByRole('button', { name: '添加成员' }).click();
    const add = page.getByRole('dialog', { name: '添加群成员' });
    await choose(page, add, '选择实例', /个模型/);
    await choose(page, add, '分配角色', '测试工程师');
    await choose(page, add, '使用模型', 'orvanta-demo');
    await add.getByLabel('昵称（可选）').fill('测试小王');
    await add.getByRole('button', { name: '添加' }).click();
    await successToast(page, '成员已添加').waitFor();
    await page.getByText('群组成员 (1)').waitFor();
    await page.getByRole('main').getByText('测试小王').waitFor();
    stored = (await groupsOnServer()).find((g) => g.id === stored.id)!;
    expect(stored.members).toHaveLength(1);
    expect(stored.members[0].roleName).toBe('测试工程师');

    await page.getByRole('main').getByRole('button', { name: '移除成员' }).click();
    await successToast(page, '成员已移除').waitFor();
    await page.getByText('暂无成员，点击添加成员').waitFor();
    expect((await groupsOnServer()).find((g) => g.id === stored.id)!.members).toEqual([]);

    await row(page, RENAMED).getByLabel('更多').click();
    await page.getByRole('menuitem', { name: /删除/ }).click();
    const confirm = page.getByRole('dialog').filter({ hasText: '确认删除' });
    await confirm.getByText('删除后无法恢复，确定要删除这个群组吗？').waitFor();
    await confirm.getByRole('button', { name: '删除' }).click();
    await successToast(page, '群组已删除').waitFor();
    await row(page, RENAMED).waitFor({ state: 'detached' });
    await page.getByText('选择或创建一个群组').waitFor();
    await expect
      .poll(async () => (await groupsOnServer()).some((g) => g.id === stored.id))
      .toBe(false);
  });
});
