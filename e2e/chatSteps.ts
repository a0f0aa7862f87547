// Steps of the group chat's end-to-end test, and a log kept inside the page of what the chat
// screen showed over time: every text each message bubble took, when each bubble first
// appeared, the live-connection button's state and colour, the composer's status bar and
// whether a send is running.
import type { Locator, Page } from 'playwright-core';
import { sleep } from './support/processes';

export const INPUT_PLACEHOLDER = '输入消息... (支持粘贴图片) 输入 @ 触发成员选择';
export const THINKING_PLACEHOLDER = '💭 正在思考...';

export interface Appeared {
  id: string;
  sender: string;
  /** `performance.now()` of the page when the bubble was first drawn. */
  at: number;
}

export interface TextSample {
  id: string;
  text: string;
  at: number;
}

export interface LiveState {
  connected: boolean;
  /** Computed colour of the button's icon. */
  color: string;
  at: number;
}

export interface ChatLog {
  appeared: Appeared[];
  texts: TextSample[];
  live: LiveState[];
  /** Each change of the composer's status bar text ('' while it is hidden). */
  status: string[];
  /** Each change of the send button's busy state, which lasts until every reply is in. */
  sending: boolean[];
}

/** The bubble texts of one message in the order the page drew them. */
export const textsOf = (log: ChatLog, id: string): string[] =>
  log.texts.filter((s) => s.id === id).map((s) => s.text);

/** The latest text drawn for a message. */
export const finalText = (log: ChatLog, id: string): string => textsOf(log, id).at(-1) ?? '';

/**
 * Starts a fresh log in the page. Bubbles already drawn count as seen, so `appeared` lists only
 * the messages that arrive from now on.
 */
export async function startChatLog(page: Page): Promise<void> {
  await page.evaluate(installChatLog);
}

/** The in-page half of `startChatLog`: it refers to nothing outside itself. */
export function installChatLog(): void {
  const w = window as unknown as { __chatObserver?: MutationObserver; __chatLog?: unknown };
  w.__chatObserver?.disconnect();
  const log = { appeared: [], texts: [], live: [], status: [], sending: [] } as {
    appeared: { id: string; sender: string; at: number }[];
    texts: { id: string; text: string; at: number }[];
    live: { connected: boolean; color: string; at: number }[];
    status: string[];
    sending: boolean[];
  };
  const rows = () =>
    Array.from(
      document.querySelectorAll<HTMLElement>('[data-testid="message-list"] [data-message-id]'),
    );
  const seen = new Set(rows().map((row) => row.dataset.messageId));
  const lastText = new Map<string, string>();
  let lastLive = '';
  let lastStatus = '';
  let lastSending: boolean | null = null;
  const scan = () => {
    const at = performance.now();
    for (const row of rows()) {
      const id = row.dataset.messageId ?? '';
      if (!seen.has(id)) {
        seen.add(id);
        const sender = row.querySelector('[data-testid="message-sender"]')?.textContent ?? '';
        log.appeared.push({ id, sender, at });
      }
      const text = row.querySelector('[data-testid="message-content"]')?.textContent ?? '';
      if (lastText.get(id) !== text) {
        lastText.set(id, text);
        log.texts.push({ id, text, at });
      }
    }
    // The icon's colour changes in the same render as the attribute.
    const button = document.querySelector<HTMLElement>('button[data-connected]');
    if (button && button.dataset.connected !== lastLive) {
      lastLive = button.dataset.connected ?? '';
      const icon = button.querySelector('.anticon') ?? button;
      log.live.push({ connected: lastLive === 'true', color: getComputedStyle(icon).color, at });
    }
    const status = Array.from(document.querySelectorAll('[role="status"]'))
      .map((e) => e.textContent ?? '')
      .filter((t) => t.includes('正在思考回复') || t.includes('正在发送消息'))
      .join(' ');
    if (status !== lastStatus) {
      lastStatus = status;
      log.status.push(status);
    }
    const sendButton = document.querySelector('button[aria-busy]');
    const sending = sendButton?.getAttribute('aria-busy') === 'true';
    if (sendButton && sending !== lastSending) {
      lastSending = sending;
      log.sending.push(sending);
    }
  };
  const observer = new MutationObserver(scan);
  observer.observe(document.body, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: ['data-connected', 'aria-busy'],
  });
  w.__chatObserver = observer;
  w.__chatLog = log;
  scan();
}

export function readChatLog(page: Page): Promise<ChatLog> {
  return page.evaluate(() => (window as unknown as { __chatLog: ChatLog }).__chatLog);
}

/** The theme's colour behind a CSS variable such as `--orv-color-error`, as computed CSS. */
export function themeColor(page: Page, variable: string): Promise<string> {
  return page.evaluate((name) => {
    const probe = document.createElement('span');
    probe.style.color = `var(${name})`;
    document.body.append(probe);
    const color = getComputedStyle(probe).color;
    probe.remove();
    return color;
  }, variable);
}

export const liveButton = (page: Page, connected: boolean): Locator =>
  page.getByRole('button', { name: connected ? '实时连接已建立' : '实时连接断开' });

/** Opens a group's chat at `url` in a signed-in page and waits until its live channel is up. */
export async function openChat(page: Page, url: string, groupName: string): Promise<void> {
  await page.goto(url);
  await page.getByRole('heading', { name: groupName }).waitFor();
  await liveButton(page, true).waitFor({ timeout: 15_000 });
}

export const input = (page: Page): Locator => page.getByPlaceholder(INPUT_PLACEHOLDER);

/** Types `text` into the composer and presses Enter. */
export async function send(page: Page, text: string): Promise<void> {
  await input(page).fill(text);
  await input(page).press('Enter');
}

/** The header's chat mode button: "轮流" in turn-based mode, "自由" otherwise. */
export const modeButton = (page: Page): Locator =>
  page.getByRole('button', { name: /^(轮流|自由)$/ });

/** Reads the log until `test` holds; fails with the log after `timeoutMs`. */
export async function until(
  page: Page,
  test: (log: ChatLog) => boolean,
  timeoutMs = 30_000,
): Promise<ChatLog> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const log = await readChatLog(page);
    if (test(log)) return log;
    if (Date.now() > deadline) {
      throw new Error(
        `the chat screen did not get there in ${timeoutMs} ms; it showed:\n${JSON.stringify(log)}`,
      );
    }
    await sleep(100);
  }
}

/** The messages of others (not the user's own, shown as "我") that arrived since the log started. */
export const replies = (log: ChatLog): Appeared[] => log.appeared.filter((a) => a.sender !== '我');

/** The send button was busy and is free again: the send has ended, every reply is in. */
export const sendEnded = (log: ChatLog): boolean =>
  log.sending.includes(true) && log.sending.at(-1) === false;
