// The home workspace in Chromium against the local platform server and the host's serve mode.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { api, signIn, signInWithToken, startSignedIn } from './homeSteps';
import { freePort, sleep } from './support/processes';
import type { Stack } from './support/stack';

interface ServerInstance {
  id: string;
  name: string;
  group: string;
  status?: string;
}

let stack: Stack;
let page: Page;
let token: string;

const card = (name: string, on: Page = page): Locator =>
  on.locator('.instance-card', { has: on.locator('.instance-name', { hasText: name }) });

async function cardMenu(name: string, item: string) {
  await card(name).getByRole('button', { name: '更多操作' }).click();
  await page.locator('.ant-dropdown-menu-item', { hasText: item }).last().click();
}

async function chooseOption(field: Locator, option: string) {
  await field.click();
  await page
    .locator('.ant-select-dropdown:visible .ant-select-item-option', { hasText: option })
    .first()
    .click();
}

// A toast whose text starts with `text`: "已删除" must not match a "实例已删除" still on screen.
const toast = (text: string) =>
  page.locator('.ant-message-notice', {
    hasText: new RegExp(`^\\s*${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`),
  });

beforeAll(async () => {
  ({ stack, page, token } = await startSignedIn());
});

afterAll(async () => {
  await stack?.stop();
});

describe('home workspace', () => {
  it('shows the seeded demo instances online, grouped, with the online count', async () => {
    const seeded = await api<ServerInstance[]>(token, 'GET', '/api/instances');
    expect(seeded.length).toBeGreaterThan(0);
    const total = seeded.length;
    await page.locator('.online-count', { hasText: `在线: ${total}/${total}` }).waitFor({
      timeout: 30_000,
    });
    const byGroup = new Map<string, number>();
    for (const i of seeded) byGroup.set(i.group, (byGroup.get(i.group) ?? 0) + 1);
    for (const [group, count] of byGroup) {
      await expect(
        page.locator('.section-title', { hasText: `${group} (${count})` }).count(),
      ).resolves.toBe(1);
    }
    for (const i of seeded) {
      await expect(card(i.name).locator('.status-tag', { hasText: '在线' }).count()).resolves.toBe(
        1,
      );
    }
  });

  it('adds an own instance at a closed port, which goes offline on the next timer tick', async () => {
    const closedPort = await freePort();
    const ticksBefore = stack.browser.requests.filter((u) =>
      u.endsWith('/check-all-status'),
    ).length;
    await page.getByRole('button', { name: '添加自有实例' }).click();
    const drawer = page.locator('.ant-drawer', { hasText: '添加实例' });
    await drawer.getByLabel('实例名称').fill('e2e-closed');
    await drawer.getByLabel('服务器地址').fill('127.0.0.1');
    await drawer.getByLabel('端口').fill(String(closedPort));
    await drawer.getByRole('button', { name: /保\s*存/ }).click();
    await toast('实例已添加').waitFor();
    await card('e2e-closed').waitFor();
    await expect
      .poll(() => stack.browser.requests.filter((u) => u.endsWith('/check-all-status')).length, {
        timeout: 25_000,
        interval: 250,
      })
      .toBeGreaterThan(ticksBefore);
    await card('e2e-closed').locator('.status-tag', { hasText: '离线' }).waitFor();
    const count = await page.locator('.online-count').innerText();
    const [online, total] = count.replace('在线: ', '').split('/').map(Number);
    expect(total - online).toBe(1);
  });

  it('diagnoses the unreachable instance and shows the failed checks', async () => {
    await cardMenu('e2e-closed', '诊断修复');
    const dialog = page.locator('.ant-modal', { hasText: '实例诊断结果' });
    await dialog.getByText('发现的问题:').waitFor({ timeout: 30_000 });
    await dialog.locator('.ant-tag', { hasText: '连接 ✗' }).waitFor();
    await dialog
      .locator('.ant-modal-footer')
      .getByRole('button', { name: /关\s*闭/ })
      .click();
  });

  it('renames the instance and the card and the detail header change at once', async () => {
    await card('e2e-closed').click();
    await page.locator('.detail-name', { hasText: 'e2e-closed' }).waitFor();
    await cardMenu('e2e-closed', '编辑');
    const drawer = page.locator('.ant-drawer', { hasText: '编辑实例' });
    await drawer.getByLabel('实例名称').fill('e2e-renamed');
    await drawer.getByRole('button', { name: /保\s*存/ }).click();
    await toast('实例已更新').waitFor();
    await card('e2e-renamed').waitFor();
    await page.locator('.detail-name', { hasText: 'e2e-renamed' }).waitFor();
  });

  it('deletes the instance', async () => {
    await cardMenu('e2e-renamed', '删除');
    await toast('实例已删除').waitFor();
    await card('e2e-renamed').waitFor({ state: 'detached' });
    await page.getByText('选择一个实例开始操作').waitFor();
  });

  it('adds, edits, shares, unshares and deletes a model configuration', async () => {
    await page.getByRole('button', { name: '模型配置' }).click();
    await page.getByText('模型配置管理').waitFor();
    const row = (name: string) => page.locator('.ant-table-row', { hasText: name });

    const addConfig = async (name: string) => {
      await page.getByRole('button', { name: '添加配置' }).click();
      const dialog = page.locator('.ant-modal', { hasText: '添加配置' });
      await dialog.getByLabel('配置名称').fill(name);
      await dialog.getByLabel('API Key').fill('sk-e2e-test-key');
      await dialog.getByRole('button', { name: /保\s*存/ }).click();
      await toast('配置已添加').last().waitFor();
      await row(name).waitFor();
    };

    await addConfig('e2e-config');
    await row('e2e-config').getByRole('button', { name: '编辑' }).click();
    const editDialog = page.locator('.ant-modal', { hasText: '编辑配置' });
    await editDialog.getByLabel('配置名称').fill('e2e-config-2');
    await editDialog.getByRole('button', { name: /保\s*存/ }).click();
    await toast('配置已更新').waitFor();
    await row('e2e-config-2').waitFor();

    await row('e2e-config-2')
      .getByRole('button', { name: /(^|\s)共\s*享$/ })
      .click();
    await toast('已共享给其他用户').waitFor();
    await row('e2e-config-2').locator('.ant-tag', { hasText: '已共享' }).waitFor();
    await row('e2e-config-2').getByRole('button', { name: '取消共享' }).click();
    await toast('已取消共享').waitFor();
    await row('e2e-config-2').locator('.ant-tag', { hasText: '私有' }).waitFor();

    await row('e2e-config-2').getByRole('button', { name: '删除' }).click();
    await page
      .locator('.ant-popconfirm')
      .getByRole('button', { name: /确\s*定|OK/ })
      .click();
    await toast('已删除').waitFor();
    await row('e2e-config-2').waitFor({ state: 'detached' });

    // Kept for the next steps: bound to an instance and shared for a managed instance.
    await addConfig('e2e-bind');
    await row('e2e-bind')
      .getByRole('button', { name: /(^|\s)共\s*享$/ })
      .click();
    await row('e2e-bind').locator('.ant-tag', { hasText: '已共享' }).waitFor();
    await page.getByRole('button', { name: /返\s*回/ }).click();
    await page.locator('.online-count').waitFor();
  });

  it('binds the configuration to an instance and shows its models on the detail panel', async () => {
    const [first] = await api<ServerInstance[]>(token, 'GET', '/api/instances');
    await cardMenu(first.name, '编辑');
    const drawer = page.locator('.ant-drawer', { hasText: '编辑实例' });
    await chooseOption(drawer.getByLabel('绑定模型配置'), 'e2e-bind (openai)');
    await drawer.getByRole('button', { name: /保\s*存/ }).click();
    await toast('实例已更新').last().waitFor();
    await card(first.name).click();
    const models = page.locator('.models-card');
    await models.getByText('可用模型 (e2e-bind)').waitFor();
    await models.locator('.ant-tag', { hasText: 'gpt-4o (默认)' }).waitFor();
    await models.locator('.ant-tag', { hasText: 'gpt-4-turbo' }).waitFor();
  });

  it('requests a managed instance with a shared configuration, which reaches "running"', async () => {
    await page.getByRole('button', { name: '创建OrvantaClaw' }).click();
    const dialog = page.locator('.ant-modal', { hasText: '创建Orvanta实例' });
    await dialog.getByLabel('实例名称').fill('e2e-managed');
    await chooseOption(dialog.getByLabel('模型来源'), '共享的模型');
    await chooseOption(dialog.getByLabel('选择共享模型'), 'e2e-bind (openai)');
    await dialog.getByRole('button', { name: '创建实例' }).click();
    await toast('Orvanta实例创建中').waitFor();
    let status = '';
    for (let i = 0; i < 60 && status !== 'running'; i++) {
      const list = await api<{ name: string; status: string }[]>(
        token,
        'GET',
        '/api/platform-instances',
      );
      status = list.find((p) => p.name === 'e2e-managed')?.status ?? '';
      if (status !== 'running') await sleep(500);
    }
    expect(status).toBe('running');
  });

  it('a "user" sees neither route statistics nor role permissions', async () => {
    await page.locator('.user-menu').hover();
    await page.locator('.ant-dropdown-menu-item', { hasText: '退出登录' }).click();
    await page.getByPlaceholder('手机号').waitFor();
    await signIn(page, stack.server, stack.url('/'), '13900000017');
    const nav = page.getByRole('navigation', { name: '主导航' });
    await nav.getByRole('button', { name: '协作群' }).waitFor();
    const labels = await nav.getByRole('button').allInnerTexts();
    expect(labels.map((l) => l.replace(/\s/g, ''))).toEqual([
      '协作群',
      '模型配置',
      '设置',
      '平台实例',
      '文件管理',
    ]);
  });

  it('lays out a long list without overlap and reaches its last card by scrolling', async () => {
    const owner = await stack.server.tokenFor('13900000018');
    const port = await freePort();
    for (let i = 0; i < 30; i++) {
      // Every other card has a long address, which must stay on one line to fit its row.
      const long = i % 2 === 1;
      await api(owner, 'POST', '/api/instances', {
        name: `long-${String(i).padStart(2, '0')}`,
        host: '127.0.0.1',
        port,
        connection_mode: long ? 'url' : 'host-port',
        instance_url: long ? `http://127.0.0.1:${port}/${'很长的路径/'.repeat(12)}` : undefined,
        group: i < 15 ? '甲组' : '乙组',
        tasks: [],
        resource: '',
        model_config_ids: [],
      });
    }
    const longPage = await stack.browser.newPage();
    try {
      await signInWithToken(longPage, stack.url(''), owner);
      const list = longPage.locator('.instance-list[data-count="30"]');
      await list.waitFor();
      const boxes = async () =>
        longPage.locator('.instance-card').evaluateAll((cards) =>
          cards.map((c) => {
            const r = c.getBoundingClientRect();
            return {
              name: c.querySelector('.instance-name')!.textContent,
              top: r.top,
              height: r.height,
            };
          }),
        );
      const first = await boxes();
      expect(first.length).toBeLessThan(30);
      for (const box of first) expect(box.height).toBe(96);
      expect(first[1].top - first[0].top).toBe(104);
      const title = (await longPage
        .locator('.section-title', { hasText: '甲组 (15)' })
        .boundingBox())!;
      expect(first[0].top - title.y).toBe(30);

      await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
      const last = card('long-29', longPage);
      await last.waitFor();
      expect(await last.isVisible()).toBe(true);
      const listBox = (await list.boundingBox())!;
      const lastBox = (await last.boundingBox())!;
      expect(lastBox.y + lastBox.height).toBeLessThanOrEqual(listBox.y + listBox.height);
      await last.click();
      await longPage.locator('.detail-name', { hasText: 'long-29' }).waitFor();
    } finally {
      await longPage.close();
    }
  });

  it('raised no policy violation', () => {
    expect(stack.browser.violations).toEqual([]);
  });
});
