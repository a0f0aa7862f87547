// The group chat in Chromium against the local platform server and its demo gateway: streamed
// turn-based replies, streamed and staggered free-mode replies, a second window on the same group, and the
// live channel across a restart of the server. The cases run in order on one server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  finalText,
  input,
  liveButton,
  modeButton,
  openChat,
  replies,
  send,
  sendEnded,
  startChatLog,
  textsOf,
  themeColor,
  THINKING_PLACEHOLDER,
  until,
  type ChatLog,
} from './chatSteps';
import { api, signIn } from './homeSteps';
import { launchBrowser, type Browser } from './support/browser';
import { ADMIN_PHONE } from './support/env';
import { startStack, type Stack } from './support/stack';
import { openSignedIn } from './support/ui';

interface Member {
  id: string;
  name: string;
  roleName: string;
}

interface Group {
  id: string | number;
  name: string;
  members: Member[];
}

const GROUP_NAME = '演示协作群';
/** A reply that failed reads like this. */
const FAILED = '❌';
/**
 * Free-mode replies are shown at least 200 ms apart, by a timer, which never fires early.
 * Each one is stamped with its time when shown; it is drawn once the store's write of it is
 * answered, and those writes run one at a time, so the gaps on screen follow the server's pace.
 */
const MIN_RELEASE_GAP_MS = 200;

let stack: Stack;
let page: Page;
let token: string;
let group: Group;
let chatUrl: string;
let second: Browser | undefined;
let other: Page;

/** Every member answered, in the group's order, with a finished text of its own. */
function expectAnswersInOrder(log: ChatLog) {
  const answers = replies(log);
  expect(answers.map((a) => a.sender)).toEqual(group.members.map((m) => m.name));
  for (const answer of answers) {
    const text = finalText(log, answer.id);
    expect(text, answer.sender).not.toBe(THINKING_PLACEHOLDER);
    expect(text.startsWith(FAILED), `${answer.sender}: ${text}`).toBe(false);
    expect(text.length).toBeGreaterThan(0);
  }
}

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
  it('streams the turn-based replies to "@全体": a reply grows before it is complete, and every member answers in order', async () => {
    if ((await modeButton(page).innerText()) !== '轮流') {
      await modeButton(page).click();
      await page.getByText('已切换到轮流发言模式').waitFor();
    }
    await page.getByText('🔄 轮流模式：成员依次回复', { exact: false }).waitFor();
    await startChatLog(page);

    // The mention is chosen in the picker, which leaves a blank after it so that Enter sends.
    await input(page).fill('@全');
    await page
      .getByRole('listbox', { name: '选择成员' })
      .getByRole('option', { name: /全体/ })
      .click();
    expect(await input(page).inputValue()).toBe('@全体 ');
    await input(page).press('Enter');

    const log = await until(
      page,
      (l) => sendEnded(l) && replies(l).length >= group.members.length,
      60_000,
    );
    expectAnswersInOrder(log);

    // Growth seen on screen: two drawn texts of one reply, each a longer beginning of its final text.
    const grown = replies(log).filter((answer) => {
      const final = finalText(log, answer.id);
      const partial = textsOf(log, answer.id).filter(
        (t) => t !== THINKING_PLACEHOLDER && t.length < final.length && final.startsWith(t),
      );
      return partial.length >= 2 && partial[0].length < partial[1].length;
    });
    expect(grown.length, JSON.stringify(log.texts)).toBeGreaterThan(0);

    // One after another: a member's bubble comes only once the previous member's text is whole.
    const answers = replies(log);
    for (let i = 1; i < answers.length; i++) {
      const previous = answers[i - 1].id;
      const whole = log.texts.find(
        (s) => s.id === previous && s.text === finalText(log, previous),
      )!;
      expect(answers[i].at).toBeGreaterThanOrEqual(whole.at);
    }
  });

  it('streams the free-mode replies in place, each bubble shown in the group order a pause after the one before', async () => {
    await modeButton(page).click();
    await page.getByText('已切换到自由发言模式').waitFor();
    expect(await modeButton(page).innerText()).toBe('自由');
    await page.getByText('⚡ 自由模式：成员并行回复', { exact: false }).waitFor();
    await startChatLog(page);

    await send(page, '请各位用一句话说明自己的职责');

    const log = await until(
      page,
      (l) => sendEnded(l) && replies(l).length >= group.members.length,
      60_000,
    );
    expectAnswersInOrder(log);
    const answers = replies(log);
    // Growth seen on screen: a reply drawn as a longer beginning of its final text before it is whole.
    const grown = answers.filter((answer) => {
      const final = finalText(log, answer.id);
      const partial = textsOf(log, answer.id).filter(
        (t) =>
          t !== THINKING_PLACEHOLDER &&
          t.length > 0 &&
          t.length < final.length &&
          final.startsWith(t),
      );
      return partial.length >= 1;
    });
    expect(grown.length, JSON.stringify(log.texts)).toBeGreaterThan(0);
    // Drawn one after another, each in a frame of its own.
    for (let i = 1; i < answers.length; i++)
      expect(answers[i].at).toBeGreaterThan(answers[i - 1].at);
    // Released one after another: each timestamp (whole milliseconds) a gap after the one before.
    const stored = await api<{ messages: { id: string; timestamp: string }[] }>(
      token,
      'GET',
      `/api/groups/${group.id}`,
    );
    const released = answers.map((a) =>
      Date.parse(stored.messages.find((m) => m.id === a.id)!.timestamp),
    );
    const gaps = released.slice(1).map((t, i) => t - released[i]);
    for (const gap of gaps)
      expect(gap, `gaps ${gaps.join(', ')} ms`).toBeGreaterThanOrEqual(MIN_RELEASE_GAP_MS - 1);
  });

  it('shows a second window on the group the new messages and the typing of the first, without reloading', async () => {
    second = await launchBrowser();
    other = await second.newPage();
    const user: unknown = JSON.parse(
      (await page.evaluate(() => localStorage.getItem('orvanta_user')))!,
    );
    await openSignedIn(other, stack.url(''), `/groups/${group.id}/chat`, {
      access_token: token,
      user,
    });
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

    const product = group.members.find((m) => m.roleName === '产品经理')!;
    const seen = await until(
      other,
      (l) =>
        l.appeared.some((a) => a.sender === '我' && finalText(l, a.id) === text) &&
        replies(l).some((a) => a.sender === product.name) &&
        l.status.some((s) => /💭 \d+ 名成员正在思考回复/.test(s)),
      30_000,
    );
    expect(replies(seen).map((a) => a.sender)).toEqual([product.name]);
    const sent = await until(page, sendEnded, 30_000);
    // The reply's whole text reaches the second window too, not only its placeholder.
    const reply = replies(sent).find((a) => a.sender === product.name)!;
    const whole = finalText(sent, reply.id);
    expect(whole.length).toBeGreaterThan(20);
    await until(other, (l) => replies(l).some((a) => finalText(l, a.id) === whole), 15_000);
    // And the server holds it, for the next time the group is opened.
    const stored = await api<{ messages: { content: string }[] }>(
      token,
      'GET',
      `/api/groups/${group.id}`,
    );
    expect(stored.messages.map((m) => m.content)).toContain(whole);
    expect(
      await other.evaluate(() => (window as unknown as { sameDocument?: boolean }).sameDocument),
    ).toBe(true);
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
