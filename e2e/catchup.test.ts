// A chat window that misses what was written before its live channel was in catches up once it
// is: Chromium against the local platform server with the demo seed. A window whose channel
// joins only after another window wrote shows that message without a reload. Then the server is
// stopped while the run waits at the testing gate, long enough for the window's live channel
// to give up; the server comes back and stores a hand-off that no open window receives; the
// window is asked to reconnect from its header and then shows the hand-off without a reload,
// and the next message it sends leaves the hand-off stored. Last, a restart cuts the testing
// stage: the board says so and offers only the retry, after which the verdict is taken.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { input, liveButton } from './chatSteps';
import { DEMO_GROUP, openDemoChat, poll, type DemoChat } from './demoGroup';
import { api, storeSession } from './homeSteps';
import { holdStreams } from './support/gateway';
import { sleep } from './support/processes';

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
  it('shows a message written between its first load and its first live join, without a reload', async () => {
    const { stack, token, groupId } = chat;
    const page = await stack.browser.newPage();
    try {
      await storeSession(page, stack.url(''), token);
      // The window's live channel is held before it reaches the server until the message is in.
      let release = () => {};
      const released = new Promise<void>((done) => (release = done));
      await page.routeWebSocket(/\/ws(\?|$)/, async (route) => {
        await released;
        route.connectToServer();
      });
      await page.goto(stack.url(`/groups/${groupId}/chat`));
      await page.getByRole('heading', { name: DEMO_GROUP }).waitFor();
      await liveButton(page, false).waitFor();

      const late = {
        id: `late-${Date.now()}`,
        senderId: 'user',
        senderName: '我',
        content: '另一个窗口刚写下的消息',
        timestamp: new Date().toISOString(),
      };
      await api(token, 'PUT', `/api/groups/${groupId}`, { messages: [late] });
      release();
      await liveButton(page, true).waitFor({ timeout: 15_000 });
      await page.getByTestId('message-list').getByText(late.content).waitFor({ timeout: 15_000 });
      expect(await page.locator(`[data-message-id="${late.id}"]`).count()).toBe(1);
    } finally {
      await page.close();
    }
  }, 120_000);

  it('shows the hand-off stored while its live channel was down, and keeps it on the next send', async () => {
    const { stack, page, token, groupId, stored } = chat;
    const status = () => api<Status>(token, 'GET', `/api/workflows/groups/${groupId}/status`);
    const bubble = (id: string) =>
      page.locator(`[data-testid="message-list"] [data-message-id="${id}"]`);
    const memberOf = (role: string) => chat.members.find((m) => m.roleName === role)!;
    await page.getByRole('button', { name: /项目看板/ }).click();
    const board = page.getByTestId('project-board');
    await board.getByRole('button', { name: /启动项目/ }).click();
    const dialog = page.getByRole('dialog', { name: /启动项目工作流/ });
    await dialog.getByRole('textbox').fill('开发一个团队待办清单网站，支持登录和任务分配');
    await dialog.getByRole('button', { name: '启动' }).click();
    await poll(
      status,
      (s) => s.stage === 'testing' && s.step === 'waiting_gate',
      'the run did not reach testing',
    );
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
    const isHandOff = (m: { id: string; senderId: string }) =>
      !before.has(m.id) && m.senderId !== 'user';
    const assigned = await api<{ success?: boolean }>(
      token,
      'POST',
      `/api/workflows/groups/${groupId}/assign-issue`,
      {
        issue_type: 'backend',
        issues: '登录接口在密码为空时返回 500',
      },
    );
    expect(assigned).toMatchObject({ success: true });
    const handOff = (
      await poll(stored, (list) => list.some(isHandOff), 'no hand-off from development')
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

  it('after a restart cuts the testing stage, the board points to 重试此阶段 and the verdict follows the retry', async () => {
    const { stack, page, token, groupId } = chat;
    const path = (what: string) => `/api/workflows/groups/${groupId}/${what}`;
    const status = () => api<Status>(token, 'GET', path('status'));
    await poll(
      status,
      (s) => s.stage === 'testing' && s.step === 'waiting_gate',
      'the run did not come back to testing',
    );
    // The tester is asked again; the reply is held half-way so that the restart cuts it.
    await api(token, 'POST', path('assign-issue'), {
      issue_type: 'frontend',
      issues: '首页在手机上错位',
    });
    for (const deadline = Date.now() + 90_000; ; await sleep(50)) {
      const s = await status();
      if (s.stage === 'testing' && s.step === 'calling') break;
      if (Date.now() > deadline) throw new Error(`the tester was not called: ${JSON.stringify(s)}`);
    }
    await holdStreams(true);
    await stack.server.restart();
    await liveButton(page, true).waitFor({ timeout: 30_000 });
    expect(await status()).toMatchObject({ stage: 'testing', step: 'blocked' });

    await page.getByRole('button', { name: /项目看板/ }).click();
    const board = page.getByTestId('project-board');
    await board.getByText('阻塞中断').waitFor();
    await board.getByText(/原因：服务(停止|重启)，阶段执行被中断/).waitFor();
    await board
      .getByText('测试阶段已中断，请先点击「重试此阶段」，测试报告提交后即可在此给出测试结论。')
      .waitFor();
    expect(await board.getByRole('button', { name: '测试通过' }).count()).toBe(0);
    // A verdict sent anyway (a window that had not heard of the cut) is told why and what helps.
    const answer = await api<{ success?: boolean; error?: string }>(
      token,
      'POST',
      path('testing-pass'),
    );
    expect(answer.success).toBe(false);
    expect(answer.error).toMatch(
      /^「测试验证」阶段已中断：服务(停止|重启)，阶段执行被中断。请点击「重试此阶段」重新执行$/,
    );

    await board.getByRole('button', { name: '重试此阶段' }).click();
    await board.getByRole('button', { name: '测试通过' }).click({ timeout: 90_000 });
    await board
      .getByText('请验收交付物。如果通过则项目结项，如果发现问题则返回测试工程师分析。')
      .waitFor({ timeout: 15_000 });
  }, 300_000);
});
