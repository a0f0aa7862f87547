// Stopping and retrying replies in the group chat, in Chromium against the local platform server
// and its demo gateway. The gateway holds its streamed replies half-way while the stop is tested,
// so the reply is certainly still open when 停止 is clicked, however slow the machine.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { input, send, THINKING_PLACEHOLDER } from './chatSteps';
import { openDemoChat, poll, type DemoChat } from './demoGroup';
import { gatewayHealth as gateway, holdStreams } from './support/gateway';

const STOPPED = '（已停止）';
let chat: DemoChat;

beforeAll(async () => {
  chat = await openDemoChat();
});
afterAll(async () => {
  await holdStreams(false).catch(() => undefined);
  await chat?.stack.stop();
});

describe('stopping replies', () => {
  it('停止 mid-stream keeps the partial reply with its mark, asks nobody else and closes the gateway stream', async () => {
    const { page, members } = chat;
    expect(members.length).toBeGreaterThan(1);
    const before = (await chat.stored()).length;
    const start = await gateway();

    await holdStreams(true);
    await send(page, '请介绍一下你负责的工作');
    // The first member's reply is growing on screen.
    const contents = page.getByTestId('message-content');
    await poll(
      async () => (await contents.last().textContent()) ?? '',
      (text) =>
        text.length > 5 && text !== THINKING_PLACEHOLDER && text !== '请介绍一下你负责的工作',
      'the first reply did not start',
      60_000,
    );
    await page.getByRole('button', { name: /停止/ }).click();
    await page.getByRole('button', { name: /发送/ }).waitFor();

    const stored = await poll(
      async () => (await chat.stored()).slice(before),
      (list) => list.length === 2 && list[1].content.endsWith(STOPPED),
      'the stopped reply was not stored',
    );
    expect(stored[0].senderId).toBe('user');
    expect(stored[1].senderId).toBe(members[0].id);
    expect(stored[1].content.length).toBeGreaterThan(STOPPED.length);
    const cut = await poll(
      gateway,
      (h) => h.streams_cut > start.streams_cut,
      'the gateway stream stayed open',
    );
    expect(cut.completions).toBe(start.completions + 1);
    await holdStreams(false);
    await page.getByText(STOPPED, { exact: false }).first().waitFor();

    // One more reply: a server that went on after the stop would have asked the next member
    // long before this one is done.
    await send(page, `@${members[1].name} 你好`);
    await poll(
      async () => (await chat.stored()).slice(before),
      (list) =>
        list.length === 4 && list[3].content !== THINKING_PLACEHOLDER && list[3].content.length > 0,
      'the next send was not answered',
    );
    await page.getByRole('button', { name: /发送/ }).waitFor();
    expect((await gateway()).completions).toBe(start.completions + 2);
    expect((await chat.stored()).slice(before).map((m) => m.senderId)).toEqual([
      'user',
      members[0].id,
      'user',
      members[1].id,
    ]);
  });

  it('重试 asks the stopped member again and replaces its reply in place', async () => {
    const { page } = chat;
    const stopped = (await chat.stored()).find((m) => m.content.endsWith(STOPPED))!;
    const count = (await chat.stored()).length;
    const row = page.locator(`[data-message-id="${stopped.id}"]`);
    await row.getByRole('button', { name: /重试/ }).click();
    const after = await poll(
      chat.stored,
      (list) => {
        const again = list.find((m) => m.id === stopped.id);
        return Boolean(
          again && !again.content.endsWith(STOPPED) && again.content !== THINKING_PLACEHOLDER,
        );
      },
      'the retried reply was not stored',
    );
    expect(after).toHaveLength(count);
    await row.getByRole('button', { name: /重试/ }).waitFor({ state: 'detached' });
    expect(await input(page).isEnabled()).toBe(true);
  });
});
