// Every screen, signed out and signed in, at the window's minimum size: axe-core finds no
// serious or critical failure (colour contrast aside), and each screen has one main landmark
// and a level-one heading.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { api } from './homeSteps';
import { axeFindings } from './support/axe';
import { ADMIN_PHONE } from './support/env';
import { startStack, type Stack } from './support/stack';
import { openSignedIn, openSignedOut } from './support/ui';

let stack: Stack;
let page: Page;
let session: { access_token: string; user: Record<string, unknown> };
let inviteCode: string;
let groupId: string;

beforeAll(async () => {
  stack = await startStack({ demo: true });
  session = await stack.server.signIn(ADMIN_PHONE);
  inviteCode = await stack.server.createInvite(session.access_token);
  const groups = await api<{ id: string; name: string }[]>(
    session.access_token,
    'GET',
    '/api/groups',
  );
  groupId = groups.find((g) => g.name === '演示协作群')!.id;
  page = await stack.browser.newPage();
  await page.setViewportSize({ width: 800, height: 600 });
});
afterAll(async () => {
  await stack?.stop();
});

interface Screen {
  name: string;
  path: () => string;
  signedIn: boolean;
  /** Waits until the screen shows its content (and opens what the case is about). */
  ready: (page: Page) => Promise<unknown>;
}

const SCREENS: Screen[] = [
  {
    name: 'sign-in',
    path: () => '/login',
    signedIn: false,
    ready: (p) => p.getByText('手机验证码登录').waitFor(),
  },
  {
    name: 'registration',
    path: () => `/register?code=${encodeURIComponent(inviteCode)}`,
    signedIn: false,
    ready: (p) => p.getByText('🎉 欢迎加入 Orvanta').waitFor(),
  },
  {
    name: 'home',
    path: () => '/',
    signedIn: true,
    ready: (p) => p.locator('.instance-card').first().waitFor(),
  },
  {
    name: 'home with an instance selected',
    path: () => '/',
    signedIn: true,
    ready: async (p) => {
      await p.locator('.instance-card').first().click();
      await p.locator('.detail-name').waitFor();
    },
  },
  {
    name: 'settings',
    path: () => '/settings',
    signedIn: true,
    ready: (p) => p.getByText('导航菜单排序').waitFor(),
  },
  {
    name: 'model configurations',
    path: () => '/model-configs',
    signedIn: true,
    ready: (p) => p.locator('.ant-table-row').first().waitFor(),
  },
  {
    name: 'groups with a group selected',
    path: () => `/groups/${groupId}`,
    signedIn: true,
    ready: (p) => p.getByText(/^群组成员 \(\d+\)$/).waitFor(),
  },
  {
    name: 'group chat',
    path: () => `/groups/${groupId}/chat`,
    signedIn: true,
    ready: (p) => p.getByRole('button', { name: '实时连接已建立' }).waitFor({ timeout: 15_000 }),
  },
  {
    name: 'quick builder',
    path: () => '/quick-group',
    signedIn: true,
    ready: (p) => p.getByText('软件开发团队', { exact: true }).waitFor(),
  },
  {
    name: 'route statistics',
    path: () => '/route-stats',
    signedIn: true,
    ready: (p) => p.locator('canvas').first().waitFor(),
  },
  {
    name: 'platform instances',
    path: () => '/platform-instances',
    signedIn: true,
    ready: (p) => p.locator('.ant-table').first().waitFor(),
  },
  {
    name: 'users',
    path: () => '/users',
    signedIn: true,
    ready: (p) => p.locator('.ant-table-row').first().waitFor(),
  },
  {
    name: 'roles and permissions',
    path: () => '/role-permissions',
    signedIn: true,
    ready: (p) => p.locator('.ant-table-row').first().waitFor(),
  },
  {
    name: 'files',
    path: () => '/files',
    signedIn: true,
    ready: (p) => p.getByText('在此处粘贴图片').waitFor(),
  },
];

describe('accessibility of every screen at 800 × 600', () => {
  it.each(SCREENS)('$name', async (screen) => {
    if (screen.signedIn) await openSignedIn(page, stack.host.url, screen.path(), session);
    else await openSignedOut(page, stack.host.url, screen.path());
    await screen.ready(page);
    expect(await axeFindings(page)).toEqual([]);
    expect(await page.locator('main').count(), 'main landmarks').toBe(1);
    expect(await page.locator('h1').count(), 'level-one headings').toBe(1);
  });
});
