// The window at its minimum size, 800 × 600: the home screen's navigation folds what does not fit
// into "更多", tables keep their column titles on one line, and the chat's member panel folds
// (by itself below 1000 pixels, and by its button).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { INPUT_PLACEHOLDER } from './chatSteps';
import { api } from './homeSteps';
import { ADMIN_PHONE } from './support/env';
import { startStack, type Stack } from './support/stack';
import { openSignedIn } from './support/ui';

const ALL_ENTRIES = ['协作群', '模型配置', '设置', '路由统计', '平台实例', '文件管理', '角色权限'];

let stack: Stack;
let page: Page;
let session: { access_token: string; user: Record<string, unknown> };
let groupId: string;

beforeAll(async () => {
  stack = await startStack({ demo: true });
  session = await stack.server.signIn(ADMIN_PHONE);
  const groups = await api<{ id: string; name: string }[]>(
    session.access_token,
    'GET',
    '/api/groups',
  );
  groupId = groups.find((g) => g.name === '演示协作群')!.id;
  page = await stack.browser.newPage();
});
afterAll(async () => {
  await stack?.stop();
});

const nav = () => page.getByRole('navigation', { name: '主导航' });
const more = () => nav().getByRole('button', { name: '更多' });

/** The entries drawn in the bar, each wholly inside the navigation and the window. */
async function entriesInBar(): Promise<string[]> {
  await nav().getByRole('button').first().waitFor();
  return page.evaluate(() => {
    const bar = document.querySelector('nav[aria-label="主导航"]')!;
    const box = bar.getBoundingClientRect();
    return Array.from(bar.querySelectorAll('button'), (button) => {
      const r = button.getBoundingClientRect();
      const inside =
        r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.right <= window.innerWidth;
      return `${button.innerText.replace(/\s/g, '')}${inside ? '' : ' (clipped)'}`;
    });
  });
}

describe('home screen navigation', () => {
  it('at 800 × 600 shows what fits and folds the rest, in order, into "更多"; a wider window unfolds it', async () => {
    await page.setViewportSize({ width: 800, height: 600 });
    await openSignedIn(page, stack.host.url, '/', session);
    await page.locator('.instance-card').first().waitFor();
    const shown = await entriesInBar();
    expect(shown.at(-1)).toBe('更多');
    await more().click();
    const menu = page.locator('.ant-dropdown:not(.ant-dropdown-hidden) .ant-dropdown-menu');
    const folded = (await menu.getByRole('menuitem').allInnerTexts()).map((t) =>
      t.replace(/\s/g, ''),
    );
    expect([...shown.slice(0, -1), ...folded]).toEqual(ALL_ENTRIES);
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(
      800,
    );

    await menu.getByRole('menuitem', { name: '角色权限' }).click();
    await page.waitForURL(/\/role-permissions$/);

    await page.goto(stack.url('/'));
    await page.locator('.instance-card').first().waitFor();
    await page.setViewportSize({ width: 1920, height: 900 });
    await expect.poll(entriesInBar).toEqual(ALL_ENTRIES);
  });
});

describe('tables at 800 × 600 keep every column title on one line, uncut', () => {
  it.each(['/model-configs', '/users', '/role-permissions', '/platform-instances'])(
    '%s',
    async (path) => {
      await page.setViewportSize({ width: 800, height: 600 });
      await openSignedIn(page, stack.host.url, path, session);
      await page.locator('.ant-table-thead th').first().waitFor();
      const titles = await page.evaluate(() =>
        Array.from(document.querySelectorAll<HTMLElement>('.ant-table-thead th'))
          .filter((th) => th.innerText.trim() !== '')
          .map((th) => {
            const range = document.createRange();
            range.selectNodeContents(th);
            const lines = new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top)))
              .size;
            return { title: th.innerText.trim(), lines, cut: th.scrollWidth > th.clientWidth + 1 };
          }),
      );
      expect(titles.length).toBeGreaterThan(2);
      expect(titles.filter((t) => t.lines !== 1 || t.cut)).toEqual([]);
    },
  );
});

describe('group chat member panel', () => {
  const memberRows = () => page.getByTestId('member-row');
  const unfold = () => page.getByRole('button', { name: '展开成员列表' });
  const fold = () => page.getByRole('button', { name: '收起成员列表' });

  async function openChat(width: number) {
    await page.setViewportSize({ width, height: 600 });
    await openSignedIn(page, stack.host.url, `/groups/${groupId}/chat`, session);
    await page.getByPlaceholder(INPUT_PLACEHOLDER).waitFor();
  }

  it('below 1000 pixels starts folded, and its buttons open and fold it again', async () => {
    await openChat(800);
    await unfold().waitFor();
    expect(await memberRows().count()).toBe(0);
    await unfold().click();
    await memberRows().first().waitFor();
    await fold().click();
    await unfold().waitFor();
    expect(await memberRows().count()).toBe(0);
  });

  it('open in a wide window; folds by itself when the window narrows below 1000 pixels, opens again past it', async () => {
    await openChat(1280);
    await memberRows().first().waitFor();
    const width = await page
      .locator('aside', { has: memberRows().first() })
      .evaluate((a) => a.getBoundingClientRect().width);
    expect(width).toBe(320);
    await page.setViewportSize({ width: 999, height: 600 });
    await unfold().waitFor();
    await page.setViewportSize({ width: 1000, height: 600 });
    await memberRows().first().waitFor();
  });
});
