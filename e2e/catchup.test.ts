// A chat window that loses the platform server in the middle of a project run catches up once
// it is back: Chromium against the local platform server with the demo seed. The server is
// stopped while the run waits at the testing gate, long enough for the window's live channel
// to give up; the server comes back and stores a hand-off that no open window receives; the
// window is asked to reconnect from its header and then shows the hand-off without a reload,
// and the next message it sends leaves the hand-off stored.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { input, liveButton } from './chatSteps';
import { openDemoChat, poll, type DemoChat } from './demoGroup';
import { api } from './homeSteps';

interface Status {
  status?: string;
  stage?: string;
  step?: string;
}

const LIVE_GAVE_UP = '实时连接断开，已停止重试，点击重新连接';

let chat: DemoChat;

beforeAll(async () => {
  chat = await openDemoChat();
});

afterAll(async () => {
  await chat?.stack.stop();
});

describe('a chat window across a server restart', () => {
  it('shows the hand-off stored while its live channel was down, and keeps it on the next send', async () => {
    const { stack, page, token, groupId, stored } = chat;
    const status = () => api<Status>(token, 'GET', `/api/workflows/groups/${groupId}/status`);
    const bubble = (id: string) => page.locator(`[data-testid="message-list"] [data-message-id="${id}"]`);
    const memberOf = (role: string) => chat.members.find((m) => m.roleName === role)!;
    await page.getByRole('button', { name: /项目看板/ }).click();
    const board = page.getByTestId('project-board');
    await board.getByRole('button', { name: /启动项目/ }).click();
    const dialog = page.getByRole('dialog', { name: /启动项目工作流/ });
    await dialog.getByRole('textbox').fill('开发一个团队待办清单网站，支持登录和任务分配');
    await dialog.getByRole('button', { name: '启动' }).click();
    await poll(status, (s) => s.stage === 'testing' && s.step === 'waiting_gate', 'the run did not reach testing');
    await page.keyboard.press('Escape');
    await board.waitFor({ state: 'hidden' });

    await stack.server.halt();
    await liveButton(page, false).waitFor();
    // Every reconnect attempt fails while the server is away; the header then says so.
    const gaveUp = page.getByRole('button', { name: LIVE_GAVE_UP });
    await gaveUp.waitFor({ timeout: 90_000 });
    await stack.server.resume();

    // The tester sends an issue back to development; its hand-off is stored and pushed to no one.
    const before = new Set((await stored()).map((m) => m.id));
    const isHandOff = (m: { id: string; senderId: string }) => !before.has(m.id) && m.senderId !== 'user';
    const assigned = await api<{ success?: boolean }>(token, 'POST', `/api/workflows/groups/${groupId}/assign-issue`, {
      issue_type: 'backend',
      issues: '登录接口在密码为空时返回 500',
    });
    expect(assigned).toMatchObject({ success: true });
    const handOff = (
      await poll(
        stored,
        (list) => list.some(isHandOff),
        'no hand-off from development',
      )
    ).find(isHandOff)!;
    expect(await bubble(handOff.id).count()).toBe(0);
    expect(await gaveUp.isVisible()).toBe(true);

    await gaveUp.click();
    await liveButton(page, true).waitFor({ timeout: 30_000 });
    await bubble(handOff.id).waitFor({ timeout: 30_000 });
    expect(await bubble(handOff.id).count()).toBe(1);

    const text = `@${memberOf('架构师').name} 收到，请同步一下接口说明`;
    await input(page).fill(text);
    await input(page).press('Enter');
    const after = await poll(
      stored,
      (list) => list.some((m) => m.senderId === 'user' && m.content === text),
      'the sent message was not stored',
      30_000,
    );
    expect(after.filter((m) => m.id === handOff.id)).toHaveLength(1);
  }, 600_000);
});
