// Finding an old message from the home screen: Chromium against the local platform server with
// the demo seed. A long chat is written through the API; the home screen's search finds a phrase
// written inside a longer word in an old part of it, and choosing the result opens the chat
// there: the message marked, its neighbours around it, the latest messages not read, and older
// and newer pages read as the list scrolls to either end.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { DEMO_GROUP } from './demoGroup';
import { api, startSignedIn } from './homeSteps';
import type { Stack } from './support/stack';

const COUNT = 400;
const TARGET = 200;
const PHRASE = '蓝鲸迁移';

let stack: Stack;
let page: Page;
let token: string;
let groupId: string;
const run = Date.now();
const idOf = (n: number) => `seed-${run}-${n}`;

beforeAll(async () => {
  ({ stack, page, token } = await startSignedIn());
  const groups = await api<{ id: string; name: string }[]>(token, 'GET', '/api/groups');
  groupId = String(groups.find((g) => g.name === DEMO_GROUP)!.id);
  // A chat of 400 messages a minute apart, a week ago; one of them holds the phrase inside a
  // longer run of Chinese without spaces.
  const start = run - 7 * 24 * 3600_000;
  const messages = Array.from({ length: COUNT }, (_, n) => ({
    id: idOf(n),
    senderId: 'user',
    senderName: '我',
    content: n === TARGET ? `关于大${PHRASE}计划书的第二稿` : `第 ${n} 条消息`,
    timestamp: new Date(start + n * 60_000).toISOString(),
  }));
  for (let at = 0; at < COUNT; at += 100)
    await api(token, 'PUT', `/api/groups/${groupId}`, { messages: messages.slice(at, at + 100) });
  // The start waits for port 8731 while another run holds it.
}, 300_000);

afterAll(async () => {
  await stack?.stop();
});

describe('search from the home screen', () => {
  it('opens an old message of a long chat in its place, marked, with its neighbours', async () => {
    await page.goto(stack.url('/'));
    await page.locator('header').getByRole('button', { name: '搜索' }).click();
    const panel = page.getByRole('dialog', { name: '搜索' });
    await panel.getByRole('textbox', { name: '搜索内容' }).fill(PHRASE);
    const result = panel.getByTestId('search-result');
    await result.first().waitFor({ timeout: 15_000 });
    expect(await result.count()).toBe(1);
    expect(await result.locator('mark').textContent()).toBe(PHRASE);
    await panel.getByRole('region', { name: '群聊消息' }).waitFor();

    await result.click();
    await page.waitForURL(/\/chat\?message=/);
    const list = page.getByTestId('message-list');
    const row = list.locator(`[data-row-key="${idOf(TARGET)}"]`);
    await row.waitFor({ timeout: 15_000 });
    expect(await row.getAttribute('data-focused')).toBe('true');
    expect(await row.textContent()).toContain(PHRASE);
    for (const n of [TARGET - 1, TARGET + 1]) {
      const neighbour = list.locator(`[data-row-key="${idOf(n)}"]`);
      await neighbour.waitFor();
      expect(await neighbour.textContent()).toContain(`第 ${n} 条消息`);
    }
    expect(await row.isVisible()).toBe(true);
    // The page around it, not the latest messages.
    expect(Number(await list.getAttribute('data-count'))).toBe(100);
    expect(await list.locator(`[data-row-key="${idOf(COUNT - 1)}"]`).count()).toBe(0);
    // The mark goes after two seconds.
    await page.waitForFunction(
      (id) => !document.querySelector(`[data-row-key="${id}"]`)?.hasAttribute('data-focused'),
      idOf(TARGET),
      { timeout: 5_000 },
    );

    // Scrolled to the top, the next older page comes in front; to the end, the next newer one.
    const count = async () => Number(await list.getAttribute('data-count'));
    await list.evaluate((e) => (e.scrollTop = 0));
    await page.waitForFunction(
      () =>
        Number(
          document.querySelector('[data-testid="message-list"]')?.getAttribute('data-count'),
        ) >= 150,
      undefined,
      { timeout: 15_000 },
    );
    const afterOlder = await count();
    await list.evaluate((e) => (e.scrollTop = e.scrollHeight));
    await page.waitForFunction(
      (before) =>
        Number(document.querySelector('[data-testid="message-list"]')?.getAttribute('data-count')) >
        before,
      afterOlder,
      { timeout: 15_000 },
    );
  }, 180_000);
});
