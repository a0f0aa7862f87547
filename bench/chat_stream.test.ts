// Frame times and main-thread load of the chat screen in Chromium while members stream their
// replies at once.
//
// Setup: the real platform server, the host's serve mode and Chromium, the real chat screen with
// its group store, reply reader and windowed list. Only the reply call is synthetic: an init
// script (streamStub.ts) wraps the page's `fetch` so that the POST to ".../chat/stream" answers
// a `Response` whose `ReadableStream` writes, for every member asked, "member_start", a "content"
// event every 50 ms (2 to 5 characters of a Markdown-ish reply of a few hundred characters) and
// "member_done"; the events are due on a fixed schedule from the stream's start, so a busy page
// gets the same load, late. The members run at once, so their events interleave. Signing in,
// the group of ten members, its 200 stored messages, the user's message and the reply
// placeholders all go to the real server.
//
// The page counts frames with requestAnimationFrame; the main thread's busy time comes from the
// browser's task durations, which also count the time a task waits for a core on a loaded
// machine; the main thread's CPU time (the browser's thread time) is printed beside it. Measured in the same run: the page idle (the frame baseline), one
// member streaming alone (the load baseline), three members, and all ten. Frame figures cover the
// stream from its first event to its last; busy time runs from the key that sends the message
// to the stream's end, and the busy share is taken over that time. Targets with ten streams: the 95th
// percentile frame time 20 ms or less, the main thread busy 40 % of the time or less, and 2 ms
// or less of main-thread time per chunk.
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { CDPSession, Page } from 'playwright-core';
import { startStack, type Stack } from '../e2e/support/stack';
import { api } from '../e2e/homeSteps';
import { INPUT_PLACEHOLDER, LIST, listDrawn, percentile, enterSession } from './chatPage';
import { MEMBERS, MORE_MEMBERS, seedGroup } from './chatSeed';
import {
  installReplyStub,
  markdownReplies,
  stubReplies,
  type StubRecord,
  type StubReply,
} from './streamStub';

const HISTORY = 200;
const INTERVAL_MS = 50;
const IDLE_MS = 3_000;
const ROUNDS = 2;
const TARGET_P95_MS = 20;
const TARGET_BUSY_PERCENT = 40;
const TARGET_PER_CHUNK_MS = 2;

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

interface Busy {
  /** Main-thread time the page has spent on tasks so far, in milliseconds. */
  task: number;
  /** CPU time of the main thread so far, in milliseconds. */
  cpu: number;
}

async function busyMs(cdp: CDPSession): Promise<Busy> {
  const { metrics } = await cdp.send('Performance.getMetrics');
  const ms = (name: string) => (metrics.find((m) => m.name === name)?.value ?? 0) * 1000;
  return { task: ms('TaskDuration'), cpu: ms('ThreadTime') };
}

const since = (from: Busy, to: Busy): Busy => ({
  task: to.task - from.task,
  cpu: to.cpu - from.cpu,
});

interface StreamRun {
  frames: number[];
  /** Main-thread time during the stream, milliseconds. */
  busy: number;
  /** Main-thread CPU time during the stream, milliseconds. */
  cpu: number;
  seconds: number;
  chunks: number;
}

/** Waits until the server holds each of `replies` whole, as the page wrote them. */
async function repliesStored(token: string, groupId: string, replies: StubReply[]) {
  await expect
    .poll(
      async () => {
        const group = await api<{ messages: { content: string }[] }>(
          token,
          'GET',
          `/api/groups/${groupId}`,
        );
        const stored = new Set(group.messages.map((m) => m.content));
        return replies.filter((r) => !stored.has(r.text)).map((r) => r.member_name);
      },
      { timeout: 60_000 },
    )
    .toEqual([]);
}

/**
 * Sends `text` from the composer and measures the stream it starts until `replies` stand whole.
 * The main thread's busy time runs from the key that sends to the stream's end, and the busy
 * share is taken over that same time.
 */
async function streamRun(
  page: Page,
  cdp: CDPSession,
  [token, groupId]: [string, string],
  text: string,
  replies: StubReply[],
  /** What the last reply's bubble shows once it is whole. */
  whole: string = replies[replies.length - 1].text,
): Promise<StreamRun> {
  const before = await page.evaluate(
    () => (window as unknown as { replyStub: StubRecord }).replyStub.streams.length,
  );
  const input = page.getByPlaceholder(INPUT_PLACEHOLDER);
  await input.fill(text);
  await startFrames(page);
  const busy = await busyMs(cdp);
  const from = Date.now();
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
  const taken = since(busy, await busyMs(cdp));
  const seconds = (Date.now() - from) / 1000;
  const streamed = (stream.ended - stream.started) / 1000;
  console.log(
    `[stream bench] ${replies.length} member(s): ${stream.chunks} chunks in ${streamed.toFixed(1)} s ` +
      `(${(stream.chunks / replies.length / streamed).toFixed(1)} per member per second); ` +
      `main thread busy ${((taken.task / 1000 / seconds) * 100).toFixed(0)}%, ${(taken.task / stream.chunks).toFixed(2)} ms per chunk ` +
      `(CPU ${(taken.cpu / stream.chunks).toFixed(2)} ms)`,
  );
  // The last reply stands whole in its bubble (the list draws only the rows near the end), every
  // reply stands whole on the server, and the list still shows the end.
  await page.waitForFunction(
    ([selector, full]) =>
      [...document.querySelectorAll(`${selector} [data-message-id]`)].some((b) =>
        b.textContent?.includes(full),
      ),
    [LIST, whole] as const,
  );
  await repliesStored(token, groupId, replies);
  const atEnd = await page.evaluate((selector) => {
    const list = document.querySelector(selector) as HTMLElement;
    return list.scrollHeight - list.scrollTop - list.clientHeight < 80;
  }, LIST);
  expect(atEnd).toBe(true);
  return { frames, busy: taken.task, cpu: taken.cpu, seconds, chunks: stream.chunks };
}

interface Figures {
  p50: number;
  p95: number;
  max: number;
  /** Share of the time the main thread was busy, percent. */
  busyShare: number;
  perChunk: number;
  cpuPerChunk: number;
}

function summary(label: string, runs: StreamRun[]): Figures {
  const frames = runs.flatMap((r) => r.frames);
  const busy = runs.reduce((sum, r) => sum + r.busy, 0);
  const cpu = runs.reduce((sum, r) => sum + r.cpu, 0);
  const seconds = runs.reduce((sum, r) => sum + r.seconds, 0);
  const chunks = runs.reduce((sum, r) => sum + r.chunks, 0);
  const figures = {
    p50: percentile(frames, 0.5),
    p95: percentile(frames, 0.95),
    max: Math.max(...frames),
    busyShare: seconds > 0 ? (busy / 1000 / seconds) * 100 : 0,
    perChunk: chunks > 0 ? busy / chunks : 0,
    cpuPerChunk: chunks > 0 ? cpu / chunks : 0,
  };
  console.log(
    `[stream bench] ${label}: ${frames.length} frames, p50 ${figures.p50.toFixed(1)} ms, p95 ${figures.p95.toFixed(1)} ms, ` +
      `max ${figures.max.toFixed(1)} ms; main thread busy ${figures.busyShare.toFixed(0)}%` +
      (chunks > 0
        ? `, ${figures.perChunk.toFixed(2)} ms per chunk (CPU ${figures.cpuPerChunk.toFixed(2)} ms)`
        : ''),
  );
  return figures;
}

const verdict = (value: number, target: number) => (value <= target ? 'met' : 'NOT met');

beforeAll(async () => {
  stack = await startStack();
});

afterAll(async () => {
  await stack?.stop();
});

const members = [...MEMBERS, ...MORE_MEMBERS];

/** `phone`'s group of the ten members with its history, and a page of that user whose reply calls `replies` answer. */
async function streamingPage(phone: string, name: string, replies: StubReply[]) {
  const token = await stack.server.tokenFor(phone);
  const group = await seedGroup(token, name, HISTORY, 'turn-based', members);
  const page = await stack.browser.newPage();
  await page.addInitScript(installReplyStub, { replies, intervalMs: INTERVAL_MS });
  await enterSession(page, stack.url(''), token);
  return { token, group, page };
}

it('frame times and main-thread load while one, three and ten members stream', async () => {
  const replies = stubReplies(members);
  const { token, group, page } = await streamingPage('13700000300', '流式基准群', replies);
  await page.goto(stack.url(`/groups/${group.id}/chat`));
  await listDrawn(page, HISTORY);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');

  const at: [string, string] = [token, group.id];
  const three = replies.slice(0, 3);
  const idle: StreamRun[] = [];
  const one: StreamRun[] = [];
  const threeRuns: StreamRun[] = [];
  const ten: StreamRun[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    await startFrames(page);
    const busy = await busyMs(cdp);
    await page.waitForTimeout(IDLE_MS);
    const frames = await stopFrames(page);
    const taken = since(busy, await busyMs(cdp));
    idle.push({ frames, busy: taken.task, cpu: taken.cpu, seconds: IDLE_MS / 1000, chunks: 0 });
    one.push(
      await streamRun(
        page,
        cdp,
        at,
        `@${members[0].name} 评估一下这个方案的风险`,
        replies.slice(0, 1),
      ),
    );
    const mentions = three.map((r) => `@${r.member_name}`).join(' ');
    threeRuns.push(
      await streamRun(page, cdp, at, `${mentions} 请各自说明手上任务的进展和风险`, three),
    );
    ten.push(await streamRun(page, cdp, at, '@全体 请各自说明手上任务的进展和风险', replies));
  }

  const base = summary('idle', idle);
  const single = summary('one member streaming', one);
  summary('three members streaming', threeRuns);
  const load = summary('ten members streaming', ten);
  console.log(
    `[stream bench] ten streams against idle: p50 x${(load.p50 / base.p50).toFixed(2)}, p95 x${(load.p95 / base.p95).toFixed(2)}; ` +
      `against one stream: busy x${(load.busyShare / single.busyShare).toFixed(2)}, per chunk x${(load.perChunk / single.perChunk).toFixed(2)}`,
  );
  console.log(
    `[stream bench] ten streams: p95 ${load.p95.toFixed(1)} ms (target ${TARGET_P95_MS} ms ${verdict(load.p95, TARGET_P95_MS)}), ` +
      `busy ${load.busyShare.toFixed(0)}% (target ${TARGET_BUSY_PERCENT}% ${verdict(load.busyShare, TARGET_BUSY_PERCENT)}), ` +
      `${load.perChunk.toFixed(2)} ms per chunk (target ${TARGET_PER_CHUNK_MS} ms ${verdict(load.perChunk, TARGET_PER_CHUNK_MS)}; ` +
      `CPU ${load.cpuPerChunk.toFixed(2)} ms)`,
  );
  expect(ten.flatMap((r) => r.frames).length).toBeGreaterThan(100);
  await page.close();
});

const TARGET_MARKDOWN_RATIO = 1.5;

/** Opens the group's chat with replies shown as `display` and waits until its list is drawn. */
async function openChatShowing(page: Page, url: string, display: 'plain' | 'markdown') {
  await page.evaluate((d) => localStorage.setItem('orvanta-message-display', d), display);
  await page.goto(url);
  await page.waitForFunction(
    (selector) => document.querySelector(`${selector} [data-message-id]`) !== null,
    LIST,
    { timeout: 120_000 },
  );
  // The first Markdown reply loads the renderer: that is not part of the streams measured.
  await page.waitForTimeout(1_000);
}

it('main-thread time per chunk while ten members stream Markdown replies, against plain text', async () => {
  const replies = markdownReplies(members);
  const { token, group, page } = await streamingPage('13700000301', 'Markdown 基准群', replies);
  await page.goto(stack.url('/login'));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');

  const url = stack.url(`/groups/${group.id}/chat`);
  const whole = `以上是${members[members.length - 1].name}的完整回复。`;
  const runs: Record<'plain' | 'markdown', StreamRun[]> = { plain: [], markdown: [] };
  for (let round = 0; round < ROUNDS; round++) {
    for (const display of ['plain', 'markdown'] as const) {
      await openChatShowing(page, url, display);
      runs[display].push(
        await streamRun(
          page,
          cdp,
          [token, group.id],
          '@全体 请各自给出实施方案',
          replies,
          display === 'plain' ? replies[replies.length - 1].text : whole,
        ),
      );
    }
  }

  const plain = summary('ten members streaming Markdown replies, shown as plain text', runs.plain);
  const markdown = summary(
    'ten members streaming Markdown replies, shown as Markdown',
    runs.markdown,
  );
  const ratio = markdown.perChunk / plain.perChunk;
  console.log(
    `[stream bench] Markdown against plain text: ${markdown.perChunk.toFixed(2)} against ${plain.perChunk.toFixed(2)} ms per chunk, ` +
      `x${ratio.toFixed(2)} (target x${TARGET_MARKDOWN_RATIO} ${verdict(ratio, TARGET_MARKDOWN_RATIO)}); ` +
      `${markdown.perChunk.toFixed(2)} ms per chunk (target ${TARGET_PER_CHUNK_MS} ms ${verdict(markdown.perChunk, TARGET_PER_CHUNK_MS)}; ` +
      `CPU x${(markdown.cpuPerChunk / plain.cpuPerChunk).toFixed(2)})`,
  );
  expect(runs.markdown.flatMap((r) => r.frames).length).toBeGreaterThan(100);
  await page.close();
});
