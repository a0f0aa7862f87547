// Frame times of the chat screen in Chromium while three members stream their replies at once.
//
// Setup: the real platform server, the host's serve mode and Chromium, the real chat screen with
// its group store, reply reader and windowed list. Only the reply call is synthetic: an init
// script (streamStub.ts) wraps the page's `fetch` so that the POST to ".../chat/stream" answers
// a `Response` whose `ReadableStream` writes, for every member asked, "member_start", a "content"
// event every 50 ms (2 to 5 characters of a Markdown-ish reply of a few hundred characters) and
// "member_done"; the members run at once, so their events interleave and the page grows three
// bubbles at about 20 updates a second each. Signing in, the group, its 200 stored messages, the
// user's message and the reply placeholders all go to the real server.
//
// The page counts frames with requestAnimationFrame. Measured in the same run: the page idle,
// one member streaming alone (the message mentions one member), and three members (the message
// mentions everyone); each streaming figure covers the frames from the stream's first event to
// its last. Target: the 95th percentile frame time with three streams is 20 ms or less.
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { CDPSession, Page } from 'playwright-core';
import { startStack, type Stack } from '../e2e/support/stack';
import { INPUT_PLACEHOLDER, LIST, listDrawn, percentile, enterSession } from './chatPage';
import { MEMBERS, seedGroup } from './chatSeed';
import { installReplyStub, STUB_REPLIES, type StubRecord } from './streamStub';

const HISTORY = 200;
const INTERVAL_MS = 50;
const IDLE_MS = 3_000;
const ROUNDS = 2;
const TARGET_P95_MS = 20;

let stack: Stack;

/** Starts counting frames in the page. */
function startFrames(page: Page) {
  return page.evaluate(() => {
    const w = window as unknown as { frames: number[]; counting: boolean };
    w.frames = [];
    w.counting = true;
    const tick = (t: number) => {
      w.frames.push(t);
      if (w.counting) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

/** Stops counting; the durations of the frames that begin between `from` and `to` (page time). */
function stopFrames(page: Page, from?: number, to?: number): Promise<number[]> {
  return page.evaluate(
    ([a, b]) => {
      const w = window as unknown as { frames: number[]; counting: boolean };
      w.counting = false;
      const out: number[] = [];
      for (let i = 1; i < w.frames.length; i++) {
        if (a !== undefined && w.frames[i - 1] < a) continue;
        if (b !== undefined && w.frames[i - 1] > b) continue;
        out.push(w.frames[i] - w.frames[i - 1]);
      }
      return out;
    },
    [from, to] as const,
  );
}

/** Main-thread time the page has spent on tasks so far, in milliseconds. */
async function busyMs(cdp: CDPSession): Promise<number> {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return (metrics.find((m) => m.name === 'TaskDuration')?.value ?? 0) * 1000;
}

/** Sends `text` from the composer and resolves with the frame durations during the stream it starts. */
async function streamFrames(page: Page, cdp: CDPSession, text: string, members: number): Promise<number[]> {
  const before = await page.evaluate(() => (window as unknown as { replyStub: StubRecord }).replyStub.streams.length);
  const input = page.getByPlaceholder(INPUT_PLACEHOLDER);
  await input.fill(text);
  await startFrames(page);
  const busy = await busyMs(cdp);
  await input.press('Enter');
  await page.waitForFunction(
    (n) => {
      const streams = (window as unknown as { replyStub: StubRecord }).replyStub.streams;
      return streams.length > n && streams[n].ended > 0;
    },
    before,
    { timeout: 120_000 },
  );
  const stream = await page.evaluate(
    (n) => (window as unknown as { replyStub: StubRecord }).replyStub.streams[n],
    before,
  );
  const frames = await stopFrames(page, stream.started, stream.ended);
  const taken = (await busyMs(cdp)) - busy;
  const seconds = (stream.ended - stream.started) / 1000;
  console.log(
    `[stream bench] ${members} member(s): ${stream.chunks} chunks in ${seconds.toFixed(1)} s ` +
      `(${(stream.chunks / members / seconds).toFixed(1)} per member per second); ` +
      `main thread busy ${((taken / 1000 / seconds) * 100).toFixed(0)}%, ${(taken / stream.chunks).toFixed(1)} ms per chunk`,
  );
  // Every reply stands whole in its own bubble, and the list still shows the end.
  for (const reply of STUB_REPLIES.slice(0, members)) {
    await page.waitForFunction(
      ([selector, full]) =>
        [...document.querySelectorAll(`${selector} [data-message-id]`)].some((b) => b.textContent?.includes(full)),
      [LIST, reply.text] as const,
    );
  }
  const atEnd = await page.evaluate((selector) => {
    const list = document.querySelector(selector) as HTMLElement;
    return list.scrollHeight - list.scrollTop - list.clientHeight < 80;
  }, LIST);
  expect(atEnd).toBe(true);
  return frames;
}

function summary(label: string, frames: number[]) {
  const p50 = percentile(frames, 0.5);
  const p95 = percentile(frames, 0.95);
  const max = Math.max(...frames);
  console.log(
    `[stream bench] ${label}: ${frames.length} frames, p50 ${p50.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, max ${max.toFixed(1)} ms`,
  );
  return { p50, p95, max };
}

beforeAll(async () => {
  stack = await startStack();
});

afterAll(async () => {
  await stack?.stop();
});

it('frame times while three members stream', async () => {
  const token = await stack.server.tokenFor('13700000300');
  const group = await seedGroup(token, '流式基准群', HISTORY, 'turn-based', MEMBERS.slice(0, 3));
  const page = await stack.browser.newPage();
  await page.addInitScript(installReplyStub, { replies: STUB_REPLIES, intervalMs: INTERVAL_MS });
  await enterSession(page, stack.url(''), token);
  await page.goto(stack.url(`/groups/${group.id}/chat`));
  await listDrawn(page, HISTORY);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');

  const idle: number[] = [];
  const one: number[] = [];
  const three: number[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    await startFrames(page);
    await page.waitForTimeout(IDLE_MS);
    idle.push(...(await stopFrames(page)));
    one.push(...(await streamFrames(page, cdp, `@${MEMBERS[0].name} 评估一下这个方案的风险`, 1)));
    three.push(...(await streamFrames(page, cdp, '@全体 请各自说明手上任务的进展和风险', 3)));
  }

  const base = summary('idle', idle);
  summary('one member streaming', one);
  const load = summary('three members streaming', three);
  console.log(
    `[stream bench] three streams against idle: p50 x${(load.p50 / base.p50).toFixed(2)}, p95 x${(load.p95 / base.p95).toFixed(2)}; ` +
      `p95 ${load.p95.toFixed(1)} ms (target ${TARGET_P95_MS} ms ${load.p95 <= TARGET_P95_MS ? 'met' : 'NOT met'})`,
  );
  expect(three.length).toBeGreaterThan(100);
  await page.close();
});
