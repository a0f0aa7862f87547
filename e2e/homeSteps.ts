// Steps shared by the home screen's end-to-end test and its load bench.
import type { Page } from 'playwright-core';
import { ADMIN_PHONE, PLATFORM_ORIGIN } from './support/env';
import type { PlatformServer } from './support/platform';
import { startStack, type Stack } from './support/stack';
import { requestCode } from './support/ui';

/** Calls the platform server as `token`'s user; resolves with the parsed answer. */
export async function api<T = unknown>(
  token: string,
  method: string,
  path: string,
  body?: unknown,
): Promise<T> {
  const response = await fetch(PLATFORM_ORIGIN + path, {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return (text ? JSON.parse(text) : null) as T;
}

/** Signs in through the sign-in screen and waits for the home screen's top bar. */
export async function signIn(page: Page, server: PlatformServer, url: string, phone: string) {
  await page.goto(url);
  const before = server.outbox().filter((e) => e.phone === phone).length;
  await requestCode(page, phone);
  const code = await server.waitForCode(phone, before);
  await page.getByPlaceholder('验证码').fill(code);
  await page.getByRole('button', { name: '登录 / 注册' }).click();
  await page.locator('.online-count').waitFor();
}

/** Puts `token`'s session into the page's storage; the page is left on the sign-in screen. */
export async function storeSession(page: Page, url: string, token: string) {
  const user = await api(token, 'GET', '/api/auth/me');
  await page.goto(`${url}/login`);
  await page.evaluate(
    ([t, u]) => {
      localStorage.setItem('orvanta_token', t);
      localStorage.setItem('orvanta_user', u);
    },
    [token, JSON.stringify(user)] as const,
  );
}

/** Opens a session in the page from a token, without the sign-in screen. */
export async function signInWithToken(page: Page, url: string, token: string) {
  await storeSession(page, url, token);
  await page.goto(url);
  await page.locator('.online-count').waitFor();
}

/** A demo stack with a page signed in as the administrator, and that session's token. */
export async function startSignedIn(
  options: { testClock?: boolean } = {},
): Promise<{ stack: Stack; page: Page; token: string }> {
  const stack = await startStack({ demo: true, ...options });
  const page = await stack.browser.newPage();
  await signIn(page, stack.server, stack.url('/'), ADMIN_PHONE);
  const token = (await page.evaluate(() => localStorage.getItem('orvanta_token')))!;
  return { stack, page, token };
}
