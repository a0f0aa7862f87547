// The instance hub page at /hub/ in Chromium against the platform server, and the home screen's
// "实例导航" leading there.
import { request as httpRequest } from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { api, signInWithToken } from './homeSteps';
import { PLATFORM_HOST, PLATFORM_ORIGIN, PLATFORM_PORT } from './support/env';
import { startStack, type Stack } from './support/stack';
import { belowContrast, measureTexts } from './support/textContrast';

const ALICE = '13900000021';
const BOB = '13900000022';
const HUB = `${PLATFORM_ORIGIN}/hub/`;
// A name that would run script if the page put it in as markup.
const TRAP = '<img src=x onerror="window.__hubInjected=1">';

let stack: Stack;
let clock = 0;
let aliceToken: string;
let bobToken: string;

/** Moves the server's clock a minute on, so that a phone may be sent a new code. */
function nextMinute() {
  clock += 61;
  stack.server.setClockOffset(clock);
}

/** Signs in on the hub page with the phone and the code the server sent it. */
async function hubSignIn(page: Page, phone: string) {
  nextMinute();
  await page.goto(HUB);
  await page.getByPlaceholder('手机号').fill(phone);
  const before = stack.server.codeCount(phone);
  await page.getByRole('button', { name: '获取验证码' }).click();
  const code = await stack.server.waitForCode(phone, before);
  await page.getByPlaceholder('验证码').fill(code);
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByRole('button', { name: '退出登录' }).waitFor();
}

/** A request with headers a browser cannot set (Host); resolves with status and body. */
function rawRequest(
  path: string,
  headers: Record<string, string>,
): Promise<{ status: number; body: string }> {
  return new Promise((resolve, reject) => {
    const req = httpRequest(
      { host: PLATFORM_HOST, port: PLATFORM_PORT, path, method: 'GET', headers },
      (res) => {
        let body = '';
        res.setEncoding('utf8');
        res.on('data', (chunk: string) => (body += chunk));
        res.on('end', () => resolve({ status: res.statusCode ?? 0, body }));
      },
    );
    req.on('error', reject);
    req.end();
  });
}

const OWN_HOST = `${PLATFORM_HOST}:${PLATFORM_PORT}`;

/** Every text on the page reads at 4.5:1 or better, in the light and in the dark theme. */
async function expectReadableInBothThemes(page: Page, label: string) {
  for (const colorScheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme });
    const texts = await measureTexts(page, 'body', '[disabled]');
    expect(texts.length, `${label}, ${colorScheme}`).toBeGreaterThan(0);
    expect(belowContrast(texts, 4.5), `${label}, ${colorScheme}`).toEqual([]);
  }
  await page.emulateMedia({ colorScheme: null });
}

beforeAll(async () => {
  stack = await startStack({ testClock: true });
  aliceToken = await stack.server.tokenFor(ALICE);
  bobToken = await stack.server.tokenFor(BOB);
  await api(aliceToken, 'POST', '/api/instances', {
    name: '甲的实例',
    host: '10.0.0.2',
    port: 19000,
    token: 'a&b',
  });
  await api(aliceToken, 'POST', '/api/instances', { name: TRAP, host: '10.0.0.3', port: 19001 });
  await api(bobToken, 'POST', '/api/instances', {
    name: '乙的实例',
    host: '10.0.0.4',
    port: 19002,
  });
});

afterAll(async () => {
  await stack?.stop();
});

describe('instance hub', () => {
  let page: Page;
  let cookie: string;

  it('signs in with phone and code and lists the own instances only, as text', async () => {
    page = await stack.browser.newPage();
    await hubSignIn(page, ALICE);
    const own = page.locator('#own li');
    await expect.poll(() => own.count()).toBe(2);
    const mine = own.filter({ hasText: '甲的实例' });
    expect(await mine.getByRole('link', { name: '打开控制台' }).getAttribute('href')).toBe(
      'http://10.0.0.2:19000/?token=a%26b',
    );
    await own.filter({ hasText: TRAP }).waitFor();
    expect(
      await page.evaluate(() => (window as { __hubInjected?: number }).__hubInjected),
    ).toBeUndefined();
    expect(await page.locator('main').innerText()).not.toContain('乙的实例');
    await expectReadableInBothThemes(page, 'instance list');

    const cookies = await stack.browser.context.cookies(HUB);
    const session = cookies.find((c) => c.name === 'orvanta_hub');
    expect(session).toMatchObject({ httpOnly: true, sameSite: 'Strict', path: '/hub' });
    cookie = session!.value;
    expect(stack.browser.violations).toEqual([]);
  });

  it('signs out, and the old cookie is refused from then on', async () => {
    const list = await rawRequest('/hub/api/instances', {
      Host: OWN_HOST,
      Cookie: `orvanta_hub=${cookie}`,
    });
    expect(list.status).toBe(200);
    await page.getByRole('button', { name: '退出登录' }).click();
    await page.getByPlaceholder('手机号').waitFor();
    const after = await rawRequest('/hub/api/instances', {
      Host: OWN_HOST,
      Cookie: `orvanta_hub=${cookie}`,
    });
    expect(after.status).toBe(401);
    await page.reload();
    await page.getByPlaceholder('手机号').waitFor();
    expect(await page.locator('#own li').count()).toBe(0);
    await expectReadableInBothThemes(page, 'sign-in form');
  });

  it('refuses a foreign Host name', async () => {
    for (const host of [
      'evil.example',
      `evil.example:${PLATFORM_PORT}`,
      `localhost.evil.example:${PLATFORM_PORT}`,
    ]) {
      const refused = await rawRequest('/hub/', { Host: host });
      expect(refused.status, host).toBe(421);
    }
    expect((await rawRequest('/hub/', { Host: OWN_HOST })).status).toBe(200);
  });

  it('is where the home screen\'s "实例导航" leads', async () => {
    const home = await stack.browser.newPage();
    await signInWithToken(home, stack.url('/'), bobToken);
    const opened = stack.browser.context.waitForEvent('page');
    await home.getByRole('button', { name: /实例导航/ }).click();
    const hub = await opened;
    await hub.getByRole('heading', { name: '实例导航' }).waitFor();
    expect(hub.url()).toBe(HUB);
  });
});
