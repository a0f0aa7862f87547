// The instance conversation's session list in Chromium against the local platform server with
// the demo seed: a row follows every exchange, a session is named after its first message, and
// opening the conversation again continues the latest session. The cases run in order.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { startSignedIn } from './homeSteps';
import type { Stack } from './support/stack';

let stack: Stack;
let page: Page;

const INSTANCE = '架构师助手';
const FIRST = '请给出系统的模块划分';
const drawer = (): Locator => page.locator('.ant-drawer-section');
const rows = (): Locator => drawer().locator('[role="listitem"]');
const bubbles = (): Locator => drawer().locator('.conversation-messages .bubble-assistant');

async function openConversation() {
  await page.getByRole('button', { name: /开始对话/ }).click();
  await drawer().waitFor();
}

/** Sends `text` and waits until the reply bubble after it is drawn. */
async function sendAndWait(text: string) {
  const before = await bubbles().count();
  await drawer().getByLabel('消息').fill(text);
  await drawer().getByRole('button', { name: /发送/ }).click();
  await expect.poll(() => bubbles().count(), { timeout: 30_000 }).toBe(before + 1);
}

beforeAll(async () => {
  ({ stack, page } = await startSignedIn());
  await page.locator('.instance-card').filter({ hasText: INSTANCE }).first().click();
});

afterAll(async () => {
  await stack?.stop();
});

describe('instance conversation sessions', () => {
  it('names the new session after the first message and counts every exchange in its row', async () => {
    await openConversation();
    await sendAndWait(FIRST);
    await expect.poll(() => rows().count()).toBe(1);
    const row = rows().first();
    await row.getByText(FIRST, { exact: true }).waitFor();
    await row.getByText('2条消息', { exact: false }).waitFor();
    expect(await row.innerText()).not.toContain('暂无消息');

    await sendAndWait('再简短一些');
    await row.getByText('4条消息', { exact: false }).waitFor();
    await row.getByText(FIRST, { exact: true }).waitFor();
  });

  it('opening the conversation again continues the latest session instead of starting another', async () => {
    await page.keyboard.press('Escape');
    await drawer().waitFor({ state: 'hidden' });
    await openConversation();

    const shown = drawer().locator('.conversation-messages');
    await shown.getByText(FIRST, { exact: true }).waitFor();
    await shown.getByText('再简短一些', { exact: true }).waitFor();
    await drawer().getByText('当前对话 · 点击左侧列表切换').waitFor();
    await expect.poll(() => rows().first().getAttribute('aria-current')).toBe('true');

    await sendAndWait('最后一个问题');
    await rows().first().getByText('6条消息', { exact: false }).waitFor();
    expect(await rows().count()).toBe(1);
  });
});
