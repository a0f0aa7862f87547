// Page steps shared by the chat benchmarks: opening a group's chat as a user, and timing how
// the message list and the composer answer the user.
import type { Page } from 'playwright-core';
import { storeSession } from '../e2e/homeSteps';

export const LIST = '[data-testid="message-list"]';
export const INPUT_PLACEHOLDER = '输入消息... (支持粘贴图片) 输入 @ 触发成员选择';

export const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** The value below which `p` of the sorted values lie (nearest rank). */
export function percentile(xs: number[], p: number): number {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(p * sorted.length) - 1))];
}

/** Puts `token`'s session into the page's storage and leaves the page blank. */
export async function enterSession(page: Page, url: string, token: string) {
  await storeSession(page, url, token);
  await page.goto('about:blank');
}

/** Waits until the list holds `count` messages and bubbles are drawn. */
export async function listDrawn(page: Page, count: number) {
  await page.waitForFunction(
    ([selector, n]) => {
      const list = document.querySelector(selector) as HTMLElement | null;
      return list?.dataset.count === String(n) && list.querySelector('[data-message-id]') !== null;
    },
    [LIST, count] as const,
    { polling: 'raf', timeout: 120_000 },
  );
}

/**
 * Moves the list 2,000 pixels (up where there is room, else down: past the rows drawn in
 * advance) and resolves with the time until the frame in which a message shows at the
 * list's centre.
 */
export function scrollResponse(page: Page): Promise<number> {
  return page.evaluate(
    (selector) =>
      new Promise<number>((resolve, reject) => {
        const list = document.querySelector(selector) as HTMLElement;
        const box = list.getBoundingClientRect();
        const x = box.left + box.width / 2;
        const y = box.top + box.height / 2;
        const start = performance.now();
        const up = list.scrollTop - 2_000 > 100;
        list.scrollTop += up ? -2_000 : 2_000;
        const check = () => {
          if (document.elementFromPoint(x, y)?.closest('[data-row-key]')) {
            resolve(performance.now() - start);
          } else if (performance.now() - start > 10_000) {
            reject(new Error('the list drew nothing where it was scrolled to'));
          } else {
            requestAnimationFrame(check);
          }
        };
        requestAnimationFrame(check);
      }),
    LIST,
  );
}

/** Types one key into the composer; resolves with the time from the key to the next frame. */
export async function keyResponse(page: Page): Promise<number> {
  const input = page.getByPlaceholder(INPUT_PLACEHOLDER);
  await input.focus();
  await page.evaluate(() => {
    const w = window as unknown as { keyEcho: Promise<number> };
    w.keyEcho = new Promise((resolve) => {
      document.addEventListener(
        'keydown',
        () => {
          const start = performance.now();
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
        },
        { capture: true, once: true },
      );
    });
  });
  await page.keyboard.press('a');
  const echo = await page.evaluate(
    () => (window as unknown as { keyEcho: Promise<number> }).keyEcho,
  );
  const shown = await input.inputValue();
  if (shown !== 'a') throw new Error(`the composer shows "${shown}" after the key "a"`);
  await input.press('Backspace');
  return echo;
}
