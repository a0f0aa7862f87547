// Sign-in, the slider check and registration against the local platform
// server, served by the host with its real content security policy.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { ADMIN_PHONE, PLATFORM_ORIGIN } from './support/env';
import { startStack, type Stack } from './support/stack';
import { codeThroughScreen, errorToasts, openSignedOut, submitSignIn } from './support/ui';

describe('sign-in and registration', () => {
  let stack: Stack;
  let page: Page;

  beforeAll(async () => {
    stack = await startStack();
  });
  afterAll(async () => {
    await stack?.stop();
  });
  afterEach(async () => {
    await page?.close();
    expect(stack.browser.violations).toEqual([]);
  });

  const origin = () => stack.host.url;

  it('opening /settings signed out shows the sign-in screen at that address', async () => {
    page = await stack.browser.newPage();
    await openSignedOut(page, origin(), '/settings');
    await page.getByText('手机验证码登录').waitFor();
    expect(new URL(page.url()).pathname).toBe('/settings');
    const served = await page.request.get(`${origin()}/settings`);
    expect(served.headers()['content-security-policy']).toMatch(/script-src 'self'[^;]*'sha256-/);
  });

  it('the policy watch itself reports a blocked inline script', async () => {
    page = await stack.browser.newPage();
    await openSignedOut(page, origin(), '/login');
    await page.getByText('手机验证码登录').waitFor();
    await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true';
      document.body.appendChild(script);
    });
    await expect.poll(() => stack.browser.violations.length).toBeGreaterThan(0);
    expect(
      await page.evaluate(() => (window as { __inlineRan?: boolean }).__inlineRan),
    ).toBeUndefined();
    stack.browser.violations.length = 0;
  });

  it('slider check, code from the outbox, sign-in: "登录成功" and then settings without navigation', async () => {
    const phone = '13900000101';
    page = await stack.browser.newPage();
    await openSignedOut(page, origin(), '/settings');
    const code = await codeThroughScreen(page, stack.server, phone);
    await submitSignIn(page, code);
    await page.getByText('登录成功').waitFor();
    await page.getByText('导航菜单排序').waitFor();
    expect(new URL(page.url()).pathname).toBe('/settings');
  });

  it('a wrong code shows exactly one error toast', async () => {
    const phone = '13900000102';
    page = await stack.browser.newPage();
    await openSignedOut(page, origin(), '/');
    const code = await codeThroughScreen(page, stack.server, phone);
    const wrong = code === '000000' ? '111111' : '000000';
    await submitSignIn(page, wrong);
    await page.locator('.ant-message-error').first().waitFor();
    await page.waitForTimeout(1000);
    expect(await errorToasts(page)).toHaveLength(1);
    await expect(page.getByText('手机验证码登录').isVisible()).resolves.toBe(true);
  });

  it('/register?code=… with a fresh invitation registers, signs in, and a reload keeps the session', async () => {
    const admin = await stack.server.tokenFor(ADMIN_PHONE);
    const invite = await stack.server.createInvite(admin);
    const phone = '13900000103';
    page = await stack.browser.newPage();
    await openSignedOut(page, origin(), `/register?code=${encodeURIComponent(invite)}`);
    await page.getByText('🎉 欢迎加入 Orvanta').waitFor();
    const code = await codeThroughScreen(page, stack.server, phone);
    const sent = stack.server.outbox().filter((m) => m.phone === phone);
    expect(sent.at(-1)?.type).toBe('register');
    await page.getByPlaceholder('验证码').fill(code);
    await page.getByPlaceholder('昵称（可选）').fill('新同事');
    await page.getByRole('button', { name: '注册' }).click();
    await page.getByText('注册成功！').waitFor();
    await page.waitForURL((url) => url.pathname === '/');
    const signedIn = async () => {
      await page.waitForLoadState('networkidle');
      return {
        token: await page.evaluate(() => localStorage.getItem('orvanta_token')),
        signInShown: await page.getByText('手机验证码登录').isVisible(),
      };
    };
    let state = await signedIn();
    expect(state.token).toBeTruthy();
    expect(state.signInShown).toBe(false);
    await page.reload();
    state = await signedIn();
    expect(state.token).toBeTruthy();
    expect(state.signInShown).toBe(false);
  });

  it('/register alone shows "缺少邀请码" and asks the server nothing', async () => {
    page = await stack.browser.newPage();
    await openSignedOut(page, origin(), '/login');
    const seen = stack.browser.requests.length;
    await page.goto(`${origin()}/register`);
    await page.getByText('❌ 缺少邀请码').waitFor();
    await page.waitForLoadState('networkidle');
    const toServer = stack.browser.requests
      .slice(seen)
      .filter((url) => url.startsWith(PLATFORM_ORIGIN));
    expect(toServer).toEqual([]);
  });
});
