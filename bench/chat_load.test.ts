// Chat screen load in Chromium: a group with 2,000 stored messages against one with 50, in the
// same run, against the real platform server and the host's serve mode.
//
// Each round opens the chat of both groups (taking turns) and times, in the page's own clock,
// from navigation to an interactive list: the list drawn with the group's messages (the record
// carries the latest 200 of the large group) and the history probe answered. Then, measured
// apart, a scroll of 2,000 pixels showing rows where it lands, and a key typed into the
// composer shown there. Then the large group's
// history is read to its start by scrolling to the top again and again (older pages of 50),
// the server is checked to still hold every message in order, and the scroll and key
// response times are measured again with all 2,000 messages in the list.
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { CDPSession, Page } from 'playwright-core';
import { api } from '../e2e/homeSteps';
import { startStack, type Stack } from '../e2e/support/stack';
import { keyResponse, LIST, median, scrollResponse, enterSession } from './chatPage';
import { seedGroup } from './chatSeed';

const LARGE = 2_000;
const SMALL = 50;
/** Messages the group record carries; the rest come as history pages. */
const RECORD_WINDOW = 200;
const RUNS = 5;
const TARGET_RATIO = 1.5;
/** The page's own time per older page of history. */
const PAGE_SIDE_TARGET_MS = 100;
/** The page's main-thread time per older page of history. */
const PAGE_MAIN_THREAD_TARGET_MS = 15;
/** Older pages timed one by one for it, before the rest of the history is read. */
const MEASURED_PAGES = 8;

let stack: Stack;

interface Subject {
  label: string;
  token: string;
  groupId: string;
  messageIds: string[];
  /** Messages in the list right after opening. */
  shown: number;
  opens: number[];
  scrolls: number[];
  keys: number[];
}

async function subject(label: string, phone: string, count: number): Promise<Subject> {
  const token = await stack.server.tokenFor(phone);
  const group = await seedGroup(token, `基准群-${count}`, count);
  return {
    label,
    token,
    groupId: group.id,
    messageIds: group.messageIds,
    shown: Math.min(count, RECORD_WINDOW),
    opens: [],
    scrolls: [],
    keys: [],
  };
}

/**
 * One timed opening: from navigation to the list drawn with the history probe answered, as the
 * page's clock (which starts at navigation) reads it when both first hold; then the scroll and
 * key probes, timed on their own.
 */
async function open(page: Page, s: Subject) {
  await enterSession(page, stack.url(''), s.token);
  await page.goto(stack.url(`/groups/${s.groupId}/chat`));
  const interactive = await page.waitForFunction(
    ([selector, n]) => {
      const list = document.querySelector(selector) as HTMLElement | null;
      const drawn =
        list?.dataset.count === String(n) && list.querySelector('[data-message-id]') !== null;
      const probed = performance
        .getEntriesByType('resource')
        .some(
          (e) => e.name.includes('/messages?') && (e as PerformanceResourceTiming).responseEnd > 0,
        );
      return drawn && probed ? performance.now() : 0;
    },
    [LIST, s.shown] as const,
    { polling: 'raf', timeout: 120_000 },
  );
  const opened = Math.round(await interactive.jsonValue());
  const scroll = await scrollResponse(page);
  const key = await keyResponse(page);
  s.opens.push(opened);
  s.scrolls.push(scroll);
  s.keys.push(key);
}

/** Scrolls to the top until the list holds `total` messages; resolves with the time taken. */
function readAllHistory(page: Page, total: number): Promise<number> {
  return page.evaluate(
    ([selector, n]) =>
      new Promise<number>((resolve, reject) => {
        const list = document.querySelector(selector) as HTMLElement;
        const start = performance.now();
        let count = Number(list.dataset.count);
        let still = 0;
        const step = () => {
          const now = Number(list.dataset.count);
          if (now === n) return resolve(performance.now() - start);
          if (performance.now() - start > 300_000)
            return reject(new Error(`history stopped at ${now}`));
          still = now === count ? still + 1 : 0;
          count = now;
          // At the top a page is asked for; a page put in front moves the view down again. When
          // nothing moved for a while, leave the top and come back so that the list asks again.
          if (list.scrollTop > 0) list.scrollTop = 0;
          else if (still > 0 && still % 30 === 0) list.scrollTop = 60;
          requestAnimationFrame(step);
        };
        list.scrollTop = 0;
        requestAnimationFrame(step);
      }),
    [LIST, total] as const,
  );
}

/**
 * Time spent in the last `span` ms waiting for history pages and for writes of the group,
 * from the page's resource timings.
 */
function callTimes(page: Page, span: number): Promise<{ pages: number; writes: number }> {
  return page.evaluate((ms) => {
    const since = performance.now() - ms;
    const entries = performance.getEntriesByType('resource') as PerformanceResourceTiming[];
    const recent = entries.filter((e) => e.startTime >= since);
    const sum = (list: PerformanceResourceTiming[]) => list.reduce((t, e) => t + e.duration, 0);
    return {
      pages: sum(recent.filter((e) => e.name.includes('/messages?'))),
      writes: sum(recent.filter((e) => /\/api\/groups\/\d+$/.test(new URL(e.name).pathname))),
    };
  }, span);
}

/**
 * The main thread's own time for each of the next `count` older pages: from one scroll to the
 * top until the page is in the list and the list has settled (no change for a while), its
 * tasks only, so that the wait for the server does not count.
 */
async function olderPagesBusy(page: Page, cdp: CDPSession, count: number): Promise<number[]> {
  const out: number[] = [];
  for (let i = 0; i < count; i++) {
    const before = await mainThreadBusy(cdp);
    const shown = await page.locator(LIST).evaluate((list: HTMLElement) => {
      list.scrollTop = 0;
      return Number(list.dataset.count);
    });
    await page.waitForFunction(
      ([selector, n]) =>
        Number((document.querySelector(selector) as HTMLElement).dataset.count) > n,
      [LIST, shown] as const,
      { timeout: 30_000 },
    );
    await page.waitForTimeout(300);
    out.push((await mainThreadBusy(cdp)) - before);
  }
  return out;
}

/** Milliseconds the page's main thread has spent running tasks so far. */
async function mainThreadBusy(cdp: CDPSession): Promise<number> {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return (metrics.find((m) => m.name === 'TaskDuration')?.value ?? 0) * 1000;
}

beforeAll(async () => {
  stack = await startStack();
});

afterAll(async () => {
  await stack?.stop();
});

it('chat screen with 2,000 messages against 50', async () => {
  const small = await subject(`${SMALL}`, '13700000050', SMALL);
  const large = await subject(`${LARGE}`, '13700002000', LARGE);
  const page = await stack.browser.newPage();
  // Failures of the calls this bench exercises (other screens' calls may fail without harm).
  const errors: string[] = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error' && /加载群组失败|加载历史消息失败|更新失败/.test(msg.text()))
      errors.push(msg.text());
  });

  for (let i = 0; i < RUNS; i++) {
    await open(page, small);
    await open(page, large);
  }
  for (const s of [small, large]) {
    console.log(
      `[chat bench] open ${s.label}: ${s.opens.join('/')} ms (median ${median(s.opens)}), ` +
        `scroll ${s.scrolls.map((t) => t.toFixed(1)).join('/')} ms, key ${s.keys.map((t) => t.toFixed(1)).join('/')} ms`,
    );
  }
  const openRatio = median(large.opens) / median(small.opens);
  console.log(
    `[chat bench] time to interactive list: ${LARGE} ${median(large.opens)} ms, ${SMALL} ${median(small.opens)} ms, ` +
      `ratio x${openRatio.toFixed(2)} (target x${TARGET_RATIO} ${openRatio <= TARGET_RATIO ? 'met' : 'NOT met'})`,
  );

  // The large group's whole history, page by page, in the page left open by the last round.
  await page.getByText('↑ 向上滚动加载更多历史记录').waitFor();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  // What the page does on its own meanwhile (timers, animations), for comparison.
  const idleFrom = await mainThreadBusy(cdp);
  await page.waitForTimeout(1000);
  const idlePerSecond = (await mainThreadBusy(cdp)) - idleFrom;
  const pageBusy = await olderPagesBusy(page, cdp, MEASURED_PAGES);
  const listed = Number(await page.locator(LIST).getAttribute('data-count'));
  const history = await readAllHistory(page, LARGE);
  await page.getByText('↑ 向上滚动加载更多历史记录').waitFor({ state: 'detached' });
  const pages = Math.ceil((LARGE - listed) / 50);
  const calls = await callTimes(page, history);
  console.log(
    `[chat bench] the rest of the ${LARGE} group's older pages (${pages} pages of 50): ${history.toFixed(0)} ms; ` +
      `of which waiting for the server: history pages ${calls.pages.toFixed(0)} ms, list writes ${calls.writes.toFixed(0)} ms`,
  );
  // The page's own share: the time not spent waiting for the server, per page.
  const pageSide = (history - calls.pages - calls.writes) / pages;
  console.log(
    `[chat bench] page side per older page: ${pageSide.toFixed(0)} ms ` +
      `(target <= ${PAGE_SIDE_TARGET_MS} ms ${pageSide <= PAGE_SIDE_TARGET_MS ? 'met' : 'NOT met'})`,
  );
  const busyPerPage = median(pageBusy);
  console.log(
    `[chat bench] main-thread time per older page (first ${MEASURED_PAGES}): ` +
      `${pageBusy.map((t) => t.toFixed(1)).join('/')} ms, median ${busyPerPage.toFixed(1)} ms ` +
      `(the page idle: ${idlePerSecond.toFixed(1)} ms per second) ` +
      `(target <= ${PAGE_MAIN_THREAD_TARGET_MS} ms ${busyPerPage <= PAGE_MAIN_THREAD_TARGET_MS ? 'met' : 'NOT met'})`,
  );
  // The oldest message heads the list.
  await page.locator(LIST).evaluate((list) => (list.scrollTop = 0));
  await page.waitForFunction(
    ([selector, id]) =>
      document.querySelector(`${selector} [data-message-id]`)?.getAttribute('data-message-id') ===
      id,
    [LIST, large.messageIds[0]] as const,
  );
  const stored = await api<{ messages: { id: string }[] }>(
    large.token,
    'GET',
    `/api/groups/${large.groupId}/export?format=json`,
  );
  expect(stored.messages.map((m) => m.id)).toEqual(large.messageIds);

  const scrolls: number[] = [];
  const keys: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    scrolls.push(await scrollResponse(page));
    keys.push(await keyResponse(page));
  }
  const scrollRatio = median(scrolls) / median(small.scrolls);
  const keyRatio = median(keys) / median(small.keys);
  console.log(
    `[chat bench] with all ${LARGE} in the list: scroll ${scrolls.map((t) => t.toFixed(1)).join('/')} ms ` +
      `(x${scrollRatio.toFixed(2)} of ${SMALL}), key ${keys.map((t) => t.toFixed(1)).join('/')} ms (x${keyRatio.toFixed(2)} of ${SMALL})`,
  );
  expect(errors).toEqual([]);
  await page.close();
});
