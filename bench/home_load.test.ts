// Home screen load in Chromium: 500 instances in 20 groups against 10, in the same run.
// Prints the time from navigation to an interactive list, the time of one status refresh
// that changes every status (from its request, so the server's status check counts, to the
// list showing the new statuses), their growth ratio, and the search box's per-keystroke time
// for keystrokes that change the list.
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { api, signInWithToken } from '../e2e/homeSteps';
import { freePort } from '../e2e/support/processes';
import { startStack, type Stack } from '../e2e/support/stack';

const LARGE = 500;
const SMALL = 10;
const GROUPS = 20;
const RUNS = 3;

let stack: Stack;

async function seedUser(phone: string, count: number): Promise<{ token: string; ids: string[] }> {
  const token = await stack.server.tokenFor(phone);
  const port = await freePort(); // nothing listens there: every probe finds it closed
  const ids: string[] = [];
  for (let i = 0; i < count; i++) {
    const group = `组${String(i % GROUPS).padStart(2, '0')}`;
    const created = await api<{ id: string }>(token, 'POST', '/api/instances', {
      name: `实例-${String(i).padStart(4, '0')}`,
      host: '127.0.0.1',
      port,
      connection_mode: 'host-port',
      group,
      tasks: [],
      resource: '',
      model_config_ids: [],
    });
    ids.push(created.id);
  }
  return { token, ids };
}

/** Marks every instance online so that the next probe turns each one offline. */
async function markOnline(token: string, ids: string[]) {
  for (const id of ids) await api(token, 'PUT', `/api/instances/${id}/status?status=online`);
}

const settled = (page: Page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));

async function loadTime(page: Page, url: string, count: number): Promise<number> {
  await page.goto('about:blank');
  const start = Date.now();
  await page.goto(url);
  // Interactive: the list holds every instance and its first cards are drawn (the list draws
  // only the cards near its visible part).
  await page.waitForFunction(
    (n) =>
      (document.querySelector('.instance-list') as HTMLElement | null)?.dataset.count ===
        String(n) && document.querySelector('.instance-card') !== null,
    count,
    { polling: 'raf', timeout: 120_000 },
  );
  await settled(page);
  return Date.now() - start;
}

/**
 * Time from the status request leaving the page to the list showing the new statuses, for the
 * refresh that the screen's own timer runs: the server's status check and the page's update.
 */
async function refreshTime(page: Page, token: string, ids: string[]): Promise<number> {
  await markOnline(token, ids);
  await page.reload();
  const total = ids.length;
  await page.waitForFunction(
    (n) => document.querySelector('.online-count')?.textContent === `在线: ${n}/${n}`,
    total,
    { timeout: 120_000 },
  );
  return page.evaluate(
    (n) =>
      new Promise<number>((resolve) => {
        const target = `在线: 0/${n}`;
        const observer = new MutationObserver(() => {
          if (document.querySelector('.online-count')?.textContent !== target) return;
          const shown = performance.now();
          observer.disconnect();
          requestAnimationFrame(() =>
            setTimeout(() => {
              const entries = performance
                .getEntriesByType('resource')
                .filter((e) => e.name.endsWith('/check-all-status'));
              const asked = (entries.at(-1) as PerformanceResourceTiming).startTime;
              resolve(Math.max(shown, performance.now()) - asked);
            }, 0),
          );
        });
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      }),
    total,
  );
}

interface KeyTimes {
  /** From the press to the next frame: how long the input takes to show the key. */
  echo: number[];
  /**
   * From the press to the list's last change for that key: when the result is on screen.
   * Only keys that changed the list count.
   */
  list: number[];
}

/** Per keystroke (ASCII keys, which raise key events). */
async function keystrokeTimes(page: Page, text: string): Promise<KeyTimes> {
  const input = page.getByPlaceholder('搜索实例...');
  await input.click();
  await page.evaluate(() => {
    const w = window as unknown as { keys: KeyTimes; lastChange: number };
    w.keys = { echo: [], list: [] };
    w.lastChange = -1;
    new MutationObserver(() => (w.lastChange = performance.now())).observe(
      document.querySelector('.instance-list')!,
      { subtree: true, childList: true, characterData: true, attributes: true },
    );
    document.addEventListener(
      'keydown',
      () => {
        const start = performance.now();
        requestAnimationFrame(() => setTimeout(() => w.keys.echo.push(performance.now() - start)));
        // The next key comes 150 ms later; by then this key's list update has long finished.
        setTimeout(() => {
          if (w.lastChange >= start) w.keys.list.push(w.lastChange - start);
        }, 140);
      },
      true,
    );
  });
  // Narrow the list key by key, then widen it again: unmounting and mounting cards both count.
  // Every key of `text` changes which instances match.
  const keys = [...text, ...[...text].map(() => 'Backspace')];
  for (const key of keys) {
    await page.keyboard.press(key);
    await page.waitForTimeout(150);
  }
  await settled(page);
  return page.evaluate(() => (window as unknown as { keys: KeyTimes }).keys);
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

beforeAll(async () => {
  stack = await startStack();
});

afterAll(async () => {
  await stack?.stop();
});

it('home screen at 500 instances against 10', async () => {
  const small = await seedUser('13700000010', SMALL);
  const large = await seedUser('13700000500', LARGE);
  const figures: Record<string, { load: number; refresh: number }> = {};

  for (const [label, user, count] of [
    ['10', small, SMALL],
    ['500', large, LARGE],
  ] as const) {
    const page = await stack.browser.newPage();
    await signInWithToken(page, stack.url(''), user.token);
    const loads: number[] = [];
    for (let i = 0; i < RUNS; i++) loads.push(await loadTime(page, stack.url('/'), count));
    const refreshes: number[] = [];
    for (let i = 0; i < RUNS; i++) refreshes.push(await refreshTime(page, user.token, user.ids));
    figures[label] = { load: median(loads), refresh: median(refreshes) };
    console.log(
      `[home bench] ${label} instances: load ${loads.join('/')} ms, refresh ${refreshes.map((r) => r.toFixed(1)).join('/')} ms`,
    );

    if (count === LARGE) {
      // Names run from 实例-0000 to 实例-0499: "1" drops the names without a 1, "12" and "123"
      // narrow further, and each Backspace widens again.
      const keys = await keystrokeTimes(page, '123');
      for (const [what, times] of [
        ['input shows the key', keys.echo],
        ['list shows the result', keys.list],
      ] as const) {
        const worst = Math.max(...times);
        console.log(
          `[home bench] search at ${LARGE}, ${what}: ${times.map((k) => k.toFixed(1)).join(', ')} ms (median ${median(times).toFixed(1)}, worst ${worst.toFixed(1)} ms; target 50 ms ${worst < 50 ? 'met' : 'NOT met'})`,
        );
      }
      expect(keys.echo.length).toBe(6);
      expect(keys.list.length).toBe(6);
    }
    await page.close();
  }

  const loadRatio = figures['500'].load / figures['10'].load;
  const refreshRatio = figures['500'].refresh / figures['10'].refresh;
  console.log(
    `[home bench] growth for ${LARGE / SMALL}x instances: load x${loadRatio.toFixed(2)}, refresh x${refreshRatio.toFixed(2)}`,
  );
  expect(loadRatio).toBeLessThan(LARGE / SMALL);
});
