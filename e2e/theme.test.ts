// Every built screen and the dialogs that matter, in the light and the dark theme: the main
// texts keep a contrast of at least 4.5 against the opaque background behind them, and no
// text anywhere fades into its background.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { ADMIN_PHONE } from './support/env';
import { startStack, type Stack } from './support/stack';
import { checkScreen } from './support/themeCheck';
import { openSignedIn } from './support/ui';

let stack: Stack;
let session: { access_token: string; user: Record<string, unknown> };
let inviteCode: string;

beforeAll(async () => {
  stack = await startStack({ demo: true });
  session = await stack.server.signIn(ADMIN_PHONE);
  inviteCode = await stack.server.createInvite(session.access_token);
});
afterAll(async () => {
  await stack?.stop();
});

describe.each(['light', 'dark'])('%s theme', (theme) => {
  let page: Page;

  /** Opens `path` with the theme stored and, when `signedIn`, the administrator's session. */
  async function open(path: string, signedIn: boolean) {
    await page.goto(stack.url('/login'));
    await page.evaluate(
      ([t, token, user]) => {
        localStorage.clear();
        localStorage.setItem('orvanta-theme', t);
        if (token) {
          localStorage.setItem('orvanta_token', token);
          localStorage.setItem('orvanta_user', user);
        }
      },
      [theme, signedIn ? session.access_token : '', JSON.stringify(session.user)] as const,
    );
    await page.goto(stack.url(path));
  }

  beforeAll(async () => {
    page = await stack.browser.newPage();
  });
  afterAll(async () => {
    await page?.close();
  });

  it('sign-in screen and its slider check', async () => {
    await open('/login', false);
    await page.getByText('手机验证码登录').waitFor();
    await checkScreen(page, theme, 'sign-in');
    await page.getByPlaceholder('手机号').fill('13900000301');
    await page.getByRole('button', { name: '获取验证码' }).click();
    await page.getByTestId('captcha-hole').waitFor();
    await checkScreen(page, theme, 'slider check');
  });

  it('registration screen', async () => {
    await open(`/register?code=${encodeURIComponent(inviteCode)}`, false);
    await page.getByText('🎉 欢迎加入 Orvanta').waitFor();
    await checkScreen(page, theme, 'registration');
  });

  it('home screen: top bar, instance list, detail panel, editor, managed-instance dialog, user menu', async () => {
    await open('/', true);
    await page.locator('.instance-card').first().waitFor();
    await checkScreen(page, theme, 'home');
    await page.locator('.instance-card').first().click();
    await page.locator('.detail-name').waitFor();
    await checkScreen(page, theme, 'instance detail');

    await page.getByRole('button', { name: '添加自有实例' }).click();
    const drawer = page.locator('.ant-drawer', { hasText: '添加实例' });
    await drawer.waitFor();
    await checkScreen(page, theme, 'instance editor');
    await drawer.locator('.ant-drawer-close').click();
    // the drawer's root stays in place; its panel hides
    await drawer.locator('.ant-drawer-content-wrapper').waitFor({ state: 'hidden' });

    await page.getByRole('button', { name: '创建OrvantaClaw' }).click();
    const dialog = page.locator('.ant-modal', { hasText: '创建Orvanta实例' });
    await dialog.waitFor();
    await checkScreen(page, theme, 'managed-instance dialog');
    await dialog.locator('.ant-modal-close').click();
    await dialog.waitFor({ state: 'hidden' });

    await page.locator('.user-menu').hover();
    await page.locator('.ant-dropdown-menu-item', { hasText: '退出登录' }).waitFor();
    await checkScreen(page, theme, 'user menu');
  });

  it('model configurations and the configuration dialog', async () => {
    await open('/model-configs', true);
    await page.locator('.ant-table-row').first().waitFor();
    await checkScreen(page, theme, 'model configurations');
    await page.getByRole('button', { name: '添加配置' }).click();
    const dialog = page.locator('.ant-modal', { hasText: '添加配置' });
    await dialog.waitFor();
    await checkScreen(page, theme, 'configuration dialog');
  });

  it('groups screen with a group selected, and its create and add-member dialogs', async () => {
    await open('/groups', true);
    await page.getByRole('button', { name: /演示协作群/ }).click();
    await page.getByText(/^群组成员 \(\d+\)$/).waitFor();
    await checkScreen(page, theme, 'groups');
    await page.getByRole('button', { name: '创建群组' }).click();
    const create = page.getByRole('dialog', { name: '创建协作群' });
    await create.waitFor();
    await checkScreen(page, theme, 'create-group dialog');
    await create.getByRole('button', { name: '取消' }).click();
    await create.waitFor({ state: 'hidden' });
    await page.getByRole('button', { name: '添加成员' }).click();
    await page.getByRole('dialog', { name: '添加群成员' }).waitFor();
    await checkScreen(page, theme, 'add-member dialog');
  });

  it('quick builder form with a template chosen', async () => {
    await open('/quick-group', true);
    await page.getByText('软件开发团队', { exact: true }).click();
    await page.getByText('已选择模板，可进一步调整').waitFor();
    await checkScreen(page, theme, 'quick builder');
  });

  it('group chat screen with its history', async () => {
    await open('/groups', true);
    await page.getByRole('button', { name: /演示协作群/ }).click();
    await page.getByRole('button', { name: '进入群聊' }).click();
    await page.getByRole('heading', { name: '演示协作群' }).waitFor();
    await page.getByRole('button', { name: '实时连接已建立' }).waitFor({ timeout: 15_000 });
    await checkScreen(page, theme, 'group chat');
  });

  it('platform instances and route statistics', async () => {
    await open('/platform-instances', true);
    await page.locator('.ant-table').first().waitFor();
    await checkScreen(page, theme, 'platform instances');
    await open('/route-stats', true);
    await page.locator('canvas').first().waitFor();
    await checkScreen(page, theme, 'route statistics');
  });

  it('users and invitations, roles and permissions, files', async () => {
    await open('/users', true);
    await page.locator('.ant-table-row').first().waitFor();
    await checkScreen(page, theme, 'users');
    await open('/role-permissions', true);
    await page.locator('.ant-table-row').first().waitFor();
    await checkScreen(page, theme, 'roles');
    await open('/files', true);
    await page.getByText('在此处粘贴图片').waitFor();
    await checkScreen(page, theme, 'files');
  });

  it('instance conversation drawer', async () => {
    await open('/', true);
    await page.locator('.instance-card').first().click();
    await page.getByRole('button', { name: /开始对话/ }).click();
    await page.locator('.ant-drawer-section').getByLabel('消息').waitFor();
    await checkScreen(page, theme, 'instance conversation');
  });

  it('settings screen', async () => {
    await open('/settings', true);
    await page.getByText('导航菜单排序').waitFor();
    await checkScreen(page, theme, 'settings');
  });
});

describe('fonts', () => {
  it('draws digits and CJK with text fonts named in the stack, never with a colour emoji font', async () => {
    const page = await stack.browser.newPage();
    await openSignedIn(page, stack.host.url, '/', session);
    await page.locator('.instance-card').first().click();
    await page.locator('.detail-name').waitFor();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    // plain elements of the list, and the toolkit's own text in the top bar and the detail panel
    for (const selector of [
      '.instance-address',
      '.online-count',
      '.detail-name + .ant-typography',
    ]) {
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
      const { text, stackText } = await page.evaluate((sel) => {
        const el = document.querySelector(sel)!;
        return { text: el.textContent ?? '', stackText: getComputedStyle(el).fontFamily };
      }, selector);
      expect(text, selector).toMatch(/\d/);
      const named = stackText.split(',').map((f) => f.trim().replace(/^["']|["']$/g, ''));
      const firstEmoji = named.findIndex((f) => /emoji/i.test(f));
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      const drawn = fonts.map((f) => f.familyName);
      expect(drawn.length, selector).toBeGreaterThan(0);
      // A font the stack does not name was the browser's own pick for a generic family, which
      // is how digits ended up in the colour emoji font.
      const unnamed = drawn.filter((f) => {
        const at = named.indexOf(f);
        return at < 0 || (firstEmoji >= 0 && at > firstEmoji) || /emoji/i.test(f);
      });
      expect(unnamed, `${selector} "${text}" drawn with ${drawn.join(', ')}`).toEqual([]);
    }
    await cdp.detach();
    await page.close();
  });
});
