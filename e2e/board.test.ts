// The project board in Chromium against the local platform server with the demo seed: a
// project started from the board runs from stage to stage by itself, passes testing and
// acceptance, and leaves deliverables that can be viewed and exported through the page's
// real download path. The cases run in order on one server.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { openChat } from './chatSteps';
import { api, startSignedIn } from './homeSteps';
import { sleep } from './support/processes';
import type { Stack } from './support/stack';

interface Group {
  id: string;
  name: string;
  members: { id: string; name: string; roleName: string }[];
}

interface Status {
  status?: string;
  stage?: string;
  /** "waiting_gate" once the stage's work is in and a person must decide. */
  step?: string;
  completed_stages?: string[];
}

const GROUP_NAME = '演示协作群';

let stack: Stack;
let page: Page;
let token: string;
let group: Group;
let downloads: string;

const board = (): Locator => page.getByTestId('project-board');
const status = () => api<Status>(token, 'GET', `/api/workflows/groups/${group.id}/status`);
const successToast = (text: string): Locator =>
  page.locator('.ant-message-notice .ant-message-success').filter({ hasText: text });

/** Closes the board if it is open and opens it again, which loads everything anew. */
async function reopenBoard(): Promise<void> {
  if (await board().isVisible()) {
    await page.keyboard.press('Escape');
    await board().waitFor({ state: 'hidden' });
  }
  await page.getByRole('button', { name: /项目看板/ }).click();
  await expect.poll(() => board().getAttribute('data-layout')).not.toBe('loading');
}

/**
 * Waits until a message of `sender` is drawn in the chat. The list draws only the rows near its
 * view, so it is scrolled from the bottom up, and round again, until the row is drawn.
 */
async function untilDrawn(sender: string): Promise<void> {
  const list = page.getByTestId('message-list');
  const drawn = page.getByTestId('message-sender').filter({ hasText: sender });
  await expect
    .poll(
      async () => {
        if ((await drawn.count()) > 0) return true;
        await list.evaluate((el) => {
          el.scrollTop =
            el.scrollTop <= 0 ? el.scrollHeight : Math.max(0, el.scrollTop - el.clientHeight / 2);
        });
        return (await drawn.count()) > 0;
      },
      { timeout: 30_000 },
    )
    .toBe(true);
}

/** Waits, asking the server, until the run stands at `stage` waiting for a person's decision. */
async function untilGate(stage: string, timeoutMs = 90_000): Promise<Status> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const last = await status();
    if (last.status === 'running' && last.stage === stage && last.step === 'waiting_gate')
      return last;
    if (Date.now() > deadline)
      throw new Error(`the run did not reach ${stage}: ${JSON.stringify(last)}`);
    await sleep(500);
  }
}

/** Presses `button` in the board and saves the download it starts; answers the saved path. */
async function download(button: Locator, expectedName: string): Promise<string> {
  const started = page.waitForEvent('download');
  await button.click();
  const file = await started;
  expect(file.suggestedFilename()).toBe(expectedName);
  const path = join(downloads, expectedName);
  await file.saveAs(path);
  await successToast('导出成功').last().waitFor();
  return path;
}

beforeAll(async () => {
  ({ stack, page, token } = await startSignedIn());
  downloads = mkdtempSync(join(tmpdir(), 'orvanta-board-'));
  group = (await api<Group[]>(token, 'GET', '/api/groups')).find((g) => g.name === GROUP_NAME)!;
  await openChat(page, stack.url(`/groups/${group.id}/chat`), GROUP_NAME);
});

afterAll(async () => {
  await stack?.stop();
  if (downloads) rmSync(downloads, { recursive: true, force: true });
});

describe('project board', () => {
  it('starts a project whose stages then advance by themselves up to testing', async () => {
    await reopenBoard();
    expect(await board().getAttribute('data-layout')).toBe('start');
    await board().getByText('启动您的项目').waitFor();
    await board()
      .getByRole('button', { name: /启动项目/ })
      .click();
    const dialog = page.getByRole('dialog', { name: /启动项目工作流/ });
    await dialog
      .getByRole('textbox')
      .fill('开发一个团队待办清单网站，支持登录、任务分配和到期提醒');
    await dialog.getByRole('button', { name: '启动' }).click();
    await successToast('工作流已启动：').waitFor();

    // The first stage's member is addressed by a message in the user's name, and every later
    // stage is called by the server itself until the tester's verdict is needed.
    const product = group.members.find((m) => m.roleName === '产品经理')!;
    await page
      .locator('[data-message-id]')
      .filter({ hasText: `@${product.name}` })
      .first()
      .waitFor({ timeout: 15_000 });
    const atTesting = await untilGate('testing');
    expect(atTesting.completed_stages).toEqual(
      expect.arrayContaining(['requirements', 'design', 'development']),
    );
    // The board stayed open the whole time and followed the run: the tester's verdict can be
    // given as soon as the server waits for it, without closing and reopening the board.
    await board().getByRole('button', { name: '测试通过' }).waitFor({ timeout: 10_000 });
    await board().getByText('3/5', { exact: true }).waitFor();
    expect(
      await board()
        .getByText(/如果长时间无响应，可以重置工作流重新开始/)
        .count(),
    ).toBe(0);
    // The hand-offs reached the open chat over the live channel, without a reload.
    for (const role of ['架构师', '测试工程师']) {
      const member = group.members.find((m) => m.roleName === role)!;
      await untilDrawn(member.name);
    }

    await reopenBoard();
    expect(await board().getAttribute('data-layout')).toBe('running');
    await board().getByText('测试阶段操作').waitFor();
    expect(await board().locator('[data-stage="requirements"]').getAttribute('data-state')).toBe(
      'completed',
    );
    await board().getByText('执行日志').waitFor();
  });

  it('passes testing, accepts the delivery and shows the project completed', async () => {
    await board().getByRole('button', { name: '测试通过' }).click();
    await untilGate('user_acceptance', 15_000);
    await board()
      .getByText('请验收交付物。如果通过则项目结项，如果发现问题则返回测试工程师分析。')
      .waitFor();
    await board().getByRole('button', { name: '验收通过，结项' }).click();
    await board().getByText('🎉 项目已完成').waitFor({ timeout: 15_000 });
    expect(await board().getAttribute('data-layout')).toBe('completed');
    expect((await status()).status).toBe('completed');
  });

  it('shows a deliverable and exports the ZIP and the Markdown through the download path', async () => {
    await board()
      .getByRole('tab', { name: /产出物/ })
      .click();
    const rows = board().locator('[data-deliverable]');
    await rows.first().waitFor();
    const count = await rows.count();
    expect(count).toBeGreaterThan(2);

    // The requirements document opens in the viewer with its full text.
    await rows.filter({ hasText: 'REQ-001' }).first().click();
    const viewer = page
      .locator('.ant-modal')
      .filter({ has: page.getByTestId('deliverable-content') });
    const content = await viewer.getByTestId('deliverable-content').innerText();
    expect(content.length).toBeGreaterThan(100);
    expect(content).toMatch(/^#/m);
    await viewer.locator('.ant-modal-footer').getByRole('button', { name: '关闭' }).click();
    await viewer.waitFor({ state: 'hidden' });

    const zip = await download(
      board()
        .getByRole('button', { name: /导出 ZIP/ })
        .first(),
      `deliverables_${group.id}.zip`,
    );
    const listing = execFileSync('unzip', ['-Z1', zip], { encoding: 'utf8' }).trim().split('\n');
    expect(listing).toContain('README.md');
    expect(listing.length).toBe(count + 1);

    const markdown = await download(
      board()
        .getByRole('button', { name: /导出 Markdown/ })
        .first(),
      `deliverables_${group.id}.md`,
    );
    const text = readFileSync(markdown, 'utf8');
    expect(text).toContain('REQ-001');
    expect(text).toContain(
      content
        .split('\n')
        .find((line) => line.trim().length > 10)!
        .trim(),
    );
  });

  it('starts the finished project again from the board with 重新开始项目, and the open board follows it to its end', async () => {
    await board().getByRole('button', { name: '重新开始项目' }).click();
    await successToast('工作流已重置，请重新启动项目').waitFor();
    const dialog = page.getByRole('dialog', { name: /启动项目工作流/ });
    await dialog.getByRole('textbox').fill('开发一个读书笔记小程序');
    await dialog.getByRole('button', { name: '启动' }).click();
    await successToast('工作流已启动：').last().waitFor();
    await untilGate('testing');
    await board().getByRole('button', { name: '测试通过' }).click();
    await board().getByRole('button', { name: '验收通过，结项' }).click();
    await board().getByText('🎉 项目已完成').waitFor({ timeout: 15_000 });
    expect((await status()).status).toBe('completed');
  });

  it('starts a finished project again from the group settings with 重新开始项目', async () => {
    await page.keyboard.press('Escape');
    await board().waitFor({ state: 'hidden' });
    await page.getByRole('button', { name: '群组设置' }).click();
    const settings = page.getByRole('dialog', { name: '群组设置' });
    await settings.getByText('已完成', { exact: true }).waitFor();
    await settings.getByRole('button', { name: '重新开始项目' }).click();
    await successToast('工作流已重置，请重新启动项目').waitFor();
    // The board opens on its start layout with the start dialog.
    const dialog = page.getByRole('dialog', { name: /启动项目工作流/ });
    await dialog.getByRole('textbox').waitFor();
    expect((await status()).status).toBe('idle');
    await dialog.getByRole('button', { name: '取消' }).click();
    await board().getByText('启动您的项目').waitFor();
  });

  it('opens the chat from "启动项目 & 进入" on the groups screen with the start dialog open', async () => {
    await page.goto(stack.url(`/groups/${group.id}`));
    await page.getByRole('button', { name: /启动项目 & 进入/ }).click();
    await page.waitForURL(`**/groups/${group.id}/chat`);
    const dialog = page.getByRole('dialog', { name: /启动项目工作流/ });
    await dialog.getByRole('textbox').fill('开发一个家庭记账网站');
    await dialog.getByRole('button', { name: '启动' }).click();
    await successToast('工作流已启动：').last().waitFor();
    expect((await status()).status).toBe('running');
  });
});
