// What a group spends, in Chromium against the local platform server: the members answer through
// the test's own OpenAI-compatible service with a priced model, so each reply has a known cost.
// A reply shows it under itself, the chat header shows the group's spend, and a project run
// whose next hand-off would start past the budget set in the group settings pauses on the board
// with the reason. The cases run in order on one server.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { openChat, send } from './chatSteps';
import { api, startSignedIn } from './homeSteps';
import type { Stack } from './support/stack';

/** Priced at 18 and 72 yuan per million input and output tokens: 1000 + 500 cost ¥0.054. */
const MODEL = 'gpt-4o';
const REPLY = '好的，已完成。';
const GROUP_NAME = '预算演示群';
const ROLES = [
  ['product', '产品经理'],
  ['architect', '架构师'],
  ['developer', '开发工程师'],
  ['tester', '测试工程师'],
];

let stack: Stack;
let page: Page;
let token: string;
let upstream: Server;
let groupId: string;

/** Every answer has the same text and reports 1000 + 500 tokens, streamed or whole. */
function startUpstream(): Promise<string> {
  upstream = createServer((req, res) => {
    let body = '';
    req.on('data', (piece) => (body += piece));
    req.on('end', () => {
      const usage = { prompt_tokens: 1000, completion_tokens: 500, total_tokens: 1500 };
      const stream = (JSON.parse(body || '{}') as { stream?: boolean }).stream === true;
      if (!stream) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ choices: [{ message: { content: REPLY } }], usage }));
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      const event = (data: unknown) => res.write(`data: ${JSON.stringify(data)}\n\n`);
      event({ choices: [{ index: 0, delta: { content: REPLY } }] });
      event({ choices: [], usage });
      res.end('data: [DONE]\n\n');
    });
  });
  return new Promise((resolve) =>
    upstream.listen(0, '127.0.0.1', () =>
      resolve(`http://127.0.0.1:${(upstream.address() as AddressInfo).port}`),
    ),
  );
}

const board = (): Locator => page.getByTestId('project-board');
const spendTag = (): Locator => page.getByTestId('group-spend');

beforeAll(async () => {
  const upstreamUrl = await startUpstream();
  ({ stack, page, token } = await startSignedIn());
  await api(token, 'POST', '/api/model-configs', {
    name: '计费模型',
    provider: 'openai',
    api_key: 'sk-e2e-spending',
    base_url: upstreamUrl,
    models: [MODEL],
  });
  const members = ROLES.map(([role, name], i) => ({
    id: `m${i + 1}`,
    name,
    role,
    roleName: name,
    roleIcon: '🧪',
    model_config_id: MODEL,
    is_active: true,
  }));
  const group = await api<{ id: number }>(token, 'POST', '/api/groups', {
    name: GROUP_NAME,
    members,
    chat_mode: 'turn-based',
  });
  groupId = String(group.id);
  await openChat(page, stack.url(`/groups/${groupId}/chat`), GROUP_NAME);
});

afterAll(async () => {
  await stack?.stop();
  await new Promise((resolve) => upstream?.close(resolve));
});

describe('spending', () => {
  it("shows a reply's cost under it and the group's spend in the header", async () => {
    await expect.poll(() => spendTag().innerText()).toBe('今日 ¥0.00 · 累计 ¥0.00');
    await send(page, '@产品经理 你好');
    const reply = page.locator('[data-message-id]').filter({ hasText: REPLY }).first();
    await expect
      .poll(() => reply.getByTestId('reply-usage').innerText(), { timeout: 30_000 })
      .toBe('1,000 + 500 tokens · ¥0.0540');
    await expect.poll(() => spendTag().innerText()).toBe('今日 ¥0.05 · 累计 ¥0.05');

    // The cost stays with the stored reply: a reload shows it again.
    await page.reload();
    await page.getByRole('heading', { name: GROUP_NAME }).waitFor();
    await expect
      .poll(() => page.getByTestId('reply-usage').first().innerText(), { timeout: 15_000 })
      .toBe('1,000 + 500 tokens · ¥0.0540');

    await spendTag().click();
    const ledger = page.locator('.ant-drawer').filter({ hasText: '费用明细' });
    const chat = ledger.getByRole('region', { name: '群聊费用' });
    await chat.getByText('共 1 次调用 · 1,000 + 500 tokens · ¥0.0540').waitFor();
    await chat.locator('tr').filter({ hasText: '产品经理' }).waitFor();
    await ledger.locator('.ant-drawer-close').click();
    await chat.waitFor({ state: 'hidden' });
  });

  it('pauses a project run on the board once the budget set in the settings is reached', async () => {
    await page.getByRole('button', { name: '群组设置' }).click();
    const settings = page.getByRole('dialog', { name: '群组设置' });
    await settings.getByLabel('预算上限（元）').fill('0.08');
    await settings.getByRole('button', { name: '保存预算' }).click();
    await page.locator('.ant-message-notice').filter({ hasText: '预算已保存' }).waitFor();
    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'hidden' });

    // ¥0.054 is spent: the first stage's call still starts, and the hand-off after it does not.
    await page.getByRole('button', { name: /项目看板/ }).click();
    await board()
      .getByRole('button', { name: /启动项目/ })
      .click();
    const start = page.getByRole('dialog', { name: /启动项目工作流/ });
    await start.getByRole('textbox').fill('做一个记账小程序');
    await start.getByRole('button', { name: '启动' }).click();
    const paused = board().locator('[data-interrupted]');
    await paused.first().waitFor({ timeout: 60_000 });
    await expect
      .poll(() => paused.first().innerText())
      .toContain('原因：已达到预算上限（¥0.08），请提高预算或手动继续');
    const usage = await api<{ budget: { reached: boolean } }>(
      token,
      'GET',
      `/api/groups/${groupId}/usage`,
    );
    expect(usage.budget.reached).toBe(true);
  });
});
