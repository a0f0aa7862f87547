// Opening a screen in Chromium, against the real platform server and the host's serve mode:
// from navigation to the chat's first message and to the home screen's first card, against
// the sign-in screen's time to interactive (its form filled in and its button enabled) in
// the same run, each in the page's own clock (which starts at navigation). The three are
// loaded in turn, so that they see the same machine; the figures are medians.
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { api } from '../e2e/homeSteps';
import { freePort } from '../e2e/support/processes';
import { startStack, type Stack } from '../e2e/support/stack';
import { enterSession, LIST, median } from './chatPage';
import { seedGroup } from './chatSeed';

const RUNS = Number(process.env.SCREEN_OPEN_RUNS || 9);
const TARGET = 1.6;

let stack: Stack;

beforeAll(async () => {
  stack = await startStack();
});

afterAll(async () => {
  await stack?.stop();
});

/** Navigates to `path` and resolves with the page's time when `selector` first shows. */
async function timeTo(page: Page, path: string, selector: string): Promise<number> {
  await page.goto('about:blank');
  await page.goto(stack.url(path), { waitUntil: 'commit' });
  const shown = await page.waitForFunction(
    (s) => (document.querySelector(s) ? performance.now() : 0),
    selector,
    { polling: 'raf', timeout: 60_000 },
  );
  return Math.round(await shown.jsonValue());
}

/** The sign-in form is interactive: both fields and an enabled submit button. */
async function signInInteractive(page: Page): Promise<number> {
  await page.goto('about:blank');
  await page.goto(stack.url('/login'), { waitUntil: 'commit' });
  const ready = await page.waitForFunction(
    () => {
      const inputs = document.querySelectorAll('input');
      const button = document.querySelector('button[type="submit"]') as HTMLButtonElement | null;
      return inputs.length >= 2 && button && !button.disabled ? performance.now() : 0;
    },
    undefined,
    { polling: 'raf', timeout: 60_000 },
  );
  return Math.round(await ready.jsonValue());
}

it('chat and home screens open against the sign-in screen', async () => {
  const token = await stack.server.tokenFor('13700000601');
  const port = await freePort();
  for (let i = 0; i < 10; i++) {
    await api(token, 'POST', '/api/instances', {
      name: `实例-${i}`,
      host: '127.0.0.1',
      port,
      connection_mode: 'host-port',
      group: '默认',
      tasks: [],
      resource: '',
      model_config_ids: [],
    });
  }
  const group = await seedGroup(token, '打开速度群', 200);

  const signedOut = await stack.browser.newPage();
  const signedIn = await stack.browser.newPage();
  await enterSession(signedIn, stack.url(''), token);
  const chatPath = `/groups/${group.id}/chat`;
  const times = { signIn: [] as number[], chat: [] as number[], home: [] as number[] };
  // One warm-up of each, then the timed rounds.
  for (let i = 0; i <= RUNS; i++) {
    const signIn = await signInInteractive(signedOut);
    const chat = await timeTo(signedIn, chatPath, `${LIST} [data-message-id]`);
    const home = await timeTo(signedIn, '/', '.instance-card');
    if (i === 0) continue;
    times.signIn.push(signIn);
    times.chat.push(chat);
    times.home.push(home);
  }
  const base = median(times.signIn);
  console.log(`[screen bench] sign-in interactive ${times.signIn.join('/')} ms, median ${base}`);
  for (const [label, list] of [
    ['chat, first message', times.chat],
    ['home, first card', times.home],
  ] as const) {
    const m = median(list);
    const ratio = m / base;
    console.log(
      `[screen bench] ${label}: ${list.join('/')} ms, median ${m} ms, ${ratio.toFixed(2)}x sign-in (target <= ${TARGET}: ${ratio <= TARGET ? 'met' : 'NOT met'})`,
    );
  }
  expect(times.chat.length).toBe(RUNS);
});
