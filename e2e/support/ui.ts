// Driving the sign-in and registration screens.
import type { Page } from 'playwright-core';

/** Drags the slider check's piece onto the hole (waits out the loading state). */
export async function solveCaptcha(page: Page, offset = 0): Promise<void> {
  const hole = page.getByTestId('captcha-hole');
  const piece = page.getByTestId('captcha-piece');
  await hole.waitFor();
  const holeBox = (await hole.boundingBox())!;
  const pieceBox = (await piece.boundingBox())!;
  const startX = pieceBox.x + pieceBox.width / 2;
  const y = pieceBox.y + pieceBox.height / 2;
  await page.mouse.move(startX, y);
  await page.mouse.down();
  await page.mouse.move(startX + (holeBox.x - pieceBox.x) + offset, y, { steps: 12 });
  await page.mouse.up();
}

/** Phone field, "获取验证码", the slider check; resolves once "验证码已发送" shows. */
export async function requestCode(page: Page, phone: string): Promise<void> {
  await page.getByPlaceholder('手机号').fill(phone);
  await page.getByRole('button', { name: '获取验证码' }).click();
  await solveCaptcha(page);
  await page.getByText('验证码已发送').waitFor();
}

/** Requests a code on the screen and reads it from the server's outbox. */
export async function codeThroughScreen(
  page: Page,
  server: {
    codeCount: (phone: string) => number;
    waitForCode: (phone: string, after?: number) => Promise<string>;
  },
  phone: string,
): Promise<string> {
  const before = server.codeCount(phone);
  await requestCode(page, phone);
  return server.waitForCode(phone, before);
}

/** Enters the code and presses "登录 / 注册". */
export async function submitSignIn(page: Page, code: string): Promise<void> {
  await page.getByPlaceholder('验证码').fill(code);
  await page.getByRole('button', { name: '登录 / 注册' }).click();
}

/** The texts of the error toasts currently shown. */
export function errorToasts(page: Page): Promise<string[]> {
  return page.locator('.ant-message-notice .ant-message-error').allInnerTexts();
}

/** Opens `url` signed in as the given session (storage written before the interface starts). */
export async function openSignedIn(
  page: Page,
  origin: string,
  path: string,
  session: { access_token: string; user: unknown },
): Promise<void> {
  await page.goto(`${origin}/login`);
  await page.evaluate(
    ([token, user]) => {
      localStorage.setItem('orvanta_token', token);
      localStorage.setItem('orvanta_user', user);
    },
    [session.access_token, JSON.stringify(session.user)] as const,
  );
  await page.goto(origin + path);
}

/** Opens `url` with empty storage. */
export async function openSignedOut(page: Page, origin: string, path: string): Promise<void> {
  await page.goto(`${origin}/login`);
  await page.evaluate(() => localStorage.clear());
  await page.goto(origin + path);
}
