// The instance workspace's screens in Chromium against the local platform server with the demo
// seed: a conversation with one instance kept in its sessions, the managed instances with stop
// and start, and the route statistics with their charts. The cases run in order on one server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { api, startSignedIn } from './homeSteps';
import { sleep } from './support/processes';
import type { Stack } from './support/stack';

interface Instance {
  id: string;
  name: string;
}

interface ManagedInstance {
  id: string | number;
  name: string;
  status: string;
}

let stack: Stack;
let page: Page;
let token: string;

const successToast = (text: string): Locator =>
  page.locator('.ant-message-notice .ant-message-success').filter({ hasText: text });
const drawer = (): Locator => page.locator('.ant-drawer-section');
const sessionRows = (): Locator => drawer().locator('[role="listitem"]');

/** Waits until the managed instance `name` has `status` on the server. */
async function untilManaged(name: string, status: string): Promise<void> {
  const deadline = Date.now() + 30_000;
  for (;;) {
    const list = await api<ManagedInstance[]>(token, 'GET', '/api/platform-instances');
    const found = list.find((p) => p.name === name);
    if (found?.status === status) return;
    if (Date.now() > deadline)
      throw new Error(`${name} is ${found?.status ?? 'missing'}, not ${status}`);
    await sleep(300);
  }
}

beforeAll(async () => {
  ({ stack, page, token } = await startSignedIn());
});

afterAll(async () => {
  await stack?.stop();
});

describe('instance conversation', () => {
  const TITLE = '端到端对话';

  it('talks to a seeded instance, shows the Markdown reply, and keeps the renamed session', async () => {
    const instances = await api<Instance[]>(token, 'GET', '/api/instances');
    const target = instances.find((i) => i.name === '架构师助手')!;
    await page.locator('.instance-card').filter({ hasText: target.name }).first().click();
    await page.getByRole('button', { name: /开始对话/ }).click();
    await drawer().waitFor();

    await drawer().getByLabel('消息').fill('请给出系统的模块划分');
    await drawer().getByRole('button', { name: /发送/ }).click();
    // The reply is drawn from its Markdown: the numbered steps become a list.
    const reply = drawer().locator('.conversation-messages ol li');
    await reply.first().waitFor({ timeout: 30_000 });
    expect(await reply.count()).toBeGreaterThan(1);
    await expect.poll(() => sessionRows().count()).toBe(1);

    await sessionRows().first().getByLabel('重命名').click();
    await drawer().getByLabel('对话标题').fill(TITLE);
    await drawer().getByLabel('对话标题').press('Enter');
    await sessionRows().filter({ hasText: TITLE }).waitFor();

    // After a reload the session and both messages are still there.
    await page.reload();
    await page.locator('.instance-card').filter({ hasText: target.name }).first().click();
    await page.getByRole('button', { name: /开始对话/ }).click();
    await sessionRows().filter({ hasText: TITLE }).click();
    await drawer()
      .locator('.conversation-messages')
      .getByText('请给出系统的模块划分', { exact: true })
      .waitFor();
    await drawer().locator('.conversation-messages ol li').first().waitFor();

    await sessionRows().filter({ hasText: TITLE }).getByLabel('删除').click();
    await page
      .locator('.ant-popconfirm')
      .getByRole('button', { name: /确\s*定|OK|删除/ })
      .click();
    await successToast('对话已删除').waitFor();
    await expect.poll(() => sessionRows().count()).toBe(0);
    const stored = await api<unknown[]>(token, 'GET', `/api/chat-sessions/instance/${target.id}`);
    expect(stored).toEqual([]);
  });
});

describe('platform instances', () => {
  const NAME = 'e2e-托管实例';

  it('stops and starts a managed instance, and its status follows', async () => {
    const configs = await api<{ id: string | number; name: string }[]>(
      token,
      'GET',
      '/api/model-configs',
    );
    const shared = configs.find((c) => c.name === '平台演示模型')!;
    await api(token, 'POST', '/api/platform-instances', {
      name: NAME,
      model_provider: 'shared',
      model_config_id: shared.id,
    });
    await untilManaged(NAME, 'running');

    await page.goto(stack.url('/platform-instances'));
    const row = page.locator('.ant-table-row').filter({ hasText: NAME });
    await row.getByText('运行中').waitFor();
    await row.getByRole('button', { name: /停止/ }).click();
    await successToast('实例已停止').waitFor();
    await untilManaged(NAME, 'stopped');
    await row.getByText('已停止').waitFor();

    await row.getByRole('button', { name: /启动/ }).click();
    await successToast('实例已启动').waitFor();
    await untilManaged(NAME, 'running');
    await row.getByText('运行中').waitFor();
  });
});

describe('route statistics', () => {
  it('draws both charts for the super administrator and reloads the figures for another period', async () => {
    const requests: string[] = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/route-stats/')) requests.push(r.url());
    });
    await page.goto(stack.url('/route-stats'));
    const canvases = page.locator('canvas');
    await expect.poll(() => canvases.count(), { timeout: 15_000 }).toBeGreaterThanOrEqual(2);
    // A drawn chart leaves pixels that are not transparent; the charts animate in.
    const painted = () =>
      canvases.evaluateAll(
        (list) =>
          list.filter((canvas) => {
            const c = canvas as HTMLCanvasElement;
            const data = c.getContext('2d')?.getImageData(0, 0, c.width, c.height).data ?? [];
            let opaque = 0;
            for (let i = 3; i < data.length; i += 4) if (data[i] > 0) opaque++;
            return opaque > 1000;
          }).length,
      );
    await expect.poll(painted, { timeout: 10_000 }).toBeGreaterThanOrEqual(2);

    const before = requests.length;
    await page.getByLabel('统计周期').click();
    await page
      .locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option')
      .filter({ hasText: '最近 30 天' })
      .click();
    await expect
      .poll(() => requests.slice(before).filter((u) => u.includes('days=30')).length)
      .toBeGreaterThanOrEqual(2);
  });
});
