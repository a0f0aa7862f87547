// The group chat in Chromium against the local platform server and its demo gateway: a second
// window on the same group, and the live channel across a restart of the server. The cases run
// in order on one server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  finalText,
  liveButton,
  openChat,
  send,
  sendEnded,
  startChatLog,
  themeColor,
  until,
} from './chatSteps';
import { api, signIn } from './homeSteps';
import { launchBrowser, type Browser } from './support/browser';
import { ADMIN_PHONE } from './support/env';
import { startStack, type Stack } from './support/stack';
import { openSignedIn } from './support/ui';

interface Member {
  id: string;
  name: string;
}

interface Group {
  id: string | number;
  name: string;
  members: Member[];
}

const GROUP_NAME = '演示协作群';
let stack: Stack;
let page: Page;
let token: string;
let group: Group;
let chatUrl: string;
let second: Browser | undefined;
let other: Page;

beforeAll(async () => {
  stack = await startStack({ demo: true });
  page = await stack.browser.newPage();
  await signIn(page, stack.server, stack.url('/'), ADMIN_PHONE);
  token = (await page.evaluate(() => localStorage.getItem('orvanta_token')))!;
  const groups = await api<Group[]>(token, 'GET', '/api/groups');
  group = groups.find((g) => g.name === GROUP_NAME)!;
  expect(group.members.length).toBeGreaterThan(1);
  chatUrl = stack.url(`/groups/${group.id}/chat`);
  await openChat(page, chatUrl, GROUP_NAME);
});

afterAll(async () => {
  await second?.close();
  await stack?.stop();
});

describe('group chat', () => {
  it('shows a second window on the group the message sent in the first, without reloading', async () => {
    second = await launchBrowser();
    other = await second.newPage();
    const user: unknown = JSON.parse((await page.evaluate(() => localStorage.getItem('orvanta_user')))!);
    await openSignedIn(other, stack.url(''), `/groups/${group.id}/chat`, { access_token: token, user });
    await other.getByRole('heading', { name: GROUP_NAME }).waitFor();
    await liveButton(other, true).waitFor({ timeout: 15_000 });
    await other.evaluate(() => {
      (window as unknown as { sameDocument: boolean }).sameDocument = true;
    });
    await startChatLog(other);

    // Turn-based (back from free mode after the case before), through the settings dialog.
    await page.getByRole('button', { name: '群组设置' }).click();
    const dialog = page.getByRole('dialog', { name: '群组设置' });
    await dialog.getByText('WebSocket：🟢 已连接').waitFor();
    const turnBased = dialog.getByRole('button', { name: /轮流发言/ });
    if ((await turnBased.getAttribute('aria-pressed')) !== 'true') {
      await turnBased.click();
      await page.getByText('已切换到轮流发言模式').waitFor();
    }
    expect(await turnBased.getAttribute('aria-pressed')).toBe('true');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });

    await startChatLog(page);
    const text = '@产品经理 另一个窗口也能看到这条消息吗';
    await send(page, text);

    await until(other, (l) => l.appeared.some((a) => a.sender === '我' && finalText(l, a.id) === text), 30_000);
    await until(page, sendEnded, 30_000);
    expect(await other.evaluate(() => (window as unknown as { sameDocument?: boolean }).sameDocument)).toBe(true);
  });

  it('turns the live button red while the server restarts, then green, and joins the group again', async () => {
    const red = await themeColor(page, '--orv-color-error');
    const green = await themeColor(page, '--orv-color-success');
    await startChatLog(page);
    await startChatLog(other);

    await stack.server.restart();

    for (const window of [page, other]) {
      const log = await until(
        window,
        (l) => {
          const down = l.live.findIndex((s) => !s.connected);
          return down >= 0 && l.live.slice(down + 1).some((s) => s.connected);
        },
        30_000,
      );
      const down = log.live.find((s) => !s.connected)!;
      const up = log.live.find((s) => s.connected && s.at > down.at)!;
      expect([down.color, up.color]).toEqual([red, green]);
      await liveButton(window, true).waitFor();
    }

    // Sent from the second window after the restart, it reaches the first one live.
    const text = '@产品经理 重启之后还能实时收到吗';
    await send(other, text);
    await until(page, (l) => l.appeared.some((a) => finalText(l, a.id) === text), 30_000);
    await until(other, sendEnded, 30_000);
  });

  it('raised no policy violation', () => {
    expect(stack.browser.violations).toEqual([]);
    expect(second?.violations ?? []).toEqual([]);
  });
});
