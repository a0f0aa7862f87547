// Desktop notifications from the product's own window (WebKitGTK over WebDriver), shown by a
// notification service of the test's own on a session bus of its own: a mention from another
// client, a run waiting for the tester's verdict and a reply that streamed for more than 10 s,
// each while the window is hidden; none while it is in front or with 桌面通知 off; a click
// brings the window back on the notice's route. The cases share one window and run in order.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { By, Key, type WebDriver } from 'selenium-webdriver';
import { INPUT_PLACEHOLDER } from './chatSteps';
import { DEMO_GROUP, poll } from './demoGroup';
import { api } from './homeSteps';
import { ADMIN_PHONE } from './support/env';
import { holdStreams } from './support/gateway';
import { startNoticeService, type NoticeService, type ShownNotice } from './support/noticeService';
import { startPlatform, type PlatformServer } from './support/platform';
import { sleep } from './support/processes';
import { finiteAnimationsDone } from './support/textContrast';
import {
  byButton,
  byPlaceholder,
  byTestId,
  byText,
  inPage,
  openWindow,
  shown,
  type DrivenWindow,
} from './support/webkit';

interface Status {
  status?: string;
  stage?: string;
  step?: string;
}

let notices: NoticeService;
let server: PlatformServer;
let home: string;
let win: DrivenWindow;
let driver: WebDriver;
let token: string;
let mentionName: string;
let group: { id: string; name: string };
let windowId: string;

const chatPath = () => `/groups/${group.id}/chat`;
const xdotool = (...args: string[]) =>
  execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: win.display } })
    .toString()
    .trim();
const visibility = () => inPage(driver, () => document.visibilityState);

/** Hides the window (as minimising it does) or shows it again, and waits until the page knows. */
async function hideWindow(hidden: boolean): Promise<void> {
  xdotool(hidden ? 'windowunmap' : 'windowmap', '--sync', windowId);
  await poll(
    visibility,
    (v) => v === (hidden ? 'hidden' : 'visible'),
    'the page visibility',
    15_000,
  );
}

/** Moves the page to `path` without a reload, so that what it holds in memory stays. */
const goInPage = (path: string) =>
  inPage(
    driver,
    (to: string) => {
      history.pushState(null, '', to);
      dispatchEvent(new PopStateEvent('popstate'));
    },
    path,
  );

/** Writes a message through the API, as another client does; the server pushes it live. */
async function messageFromElsewhere(content: string): Promise<void> {
  await api(token, 'PUT', `/api/groups/${group.id}`, {
    messages: [
      {
        id: `elsewhere-${Date.now()}`,
        senderId: 'user',
        senderName: '另一台设备',
        content,
        timestamp: new Date().toISOString(),
      },
    ],
  });
  await poll(
    () => inPage(driver, (text: string) => document.body.innerText.includes(text), content),
    Boolean,
    'the message arrives in the window',
    15_000,
  );
}

/** Waits for a notice after the first `before` that `test` accepts. */
const noticeAfter = (before: number, test: (n: ShownNotice) => boolean, timeoutMs = 30_000) =>
  poll(
    async () => notices.shown().slice(before).find(test),
    Boolean,
    'the notice',
    timeoutMs,
  ) as Promise<ShownNotice>;

/** Nothing new within a second of what should have caused a notice. */
async function nothingNew(before: number): Promise<void> {
  await sleep(1_000);
  expect(notices.shown().slice(before)).toEqual([]);
}

async function openChat(): Promise<void> {
  await shown(driver, byText(DEMO_GROUP, 'h1'), 30_000);
  await shown(driver, By.css('button[data-connected="true"]'), 15_000);
}

beforeAll(async () => {
  notices = await startNoticeService();
  server = await startPlatform({ demo: true });
  home = mkdtempSync(join(tmpdir(), 'orvanta-notices-'));
  win = await openWindow(home, { DBUS_SESSION_BUS_ADDRESS: notices.address });
  driver = win.driver;
  const session = await server.signIn(ADMIN_PHONE);
  token = session.access_token;
  const user = session.user as { username: string; nickname?: string };
  mentionName = user.nickname || user.username;
  await driver.get('orvanta://app/login');
  await inPage(
    driver,
    (t: string, u: string) => {
      localStorage.setItem('orvanta_token', t);
      localStorage.setItem('orvanta_user', u);
    },
    token,
    JSON.stringify(user),
  );
  const groups = await api<{ id: string; name: string }[]>(token, 'GET', '/api/groups');
  group = groups.find((g) => g.name === DEMO_GROUP)!;
  await driver.get(`orvanta://app${chatPath()}`);
  await openChat();
  windowId = xdotool('search', '--onlyvisible', '--name', '^Orvanta$').split('\n')[0];
}, 300_000);

afterAll(async () => {
  await holdStreams(false).catch(() => undefined);
  await win?.stop();
  await server?.stop();
  await notices?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

describe('desktop notifications of the product window', () => {
  let last: ShownNotice;

  it('a mention from another client: none while the window is in front, one while it is hidden', async () => {
    let before = notices.shown().length;
    await messageFromElsewhere(`@${mentionName} 窗口在前台时看到的消息`);
    await nothingNew(before);

    await hideWindow(true);
    before = notices.shown().length;
    await messageFromElsewhere(`@${mentionName} 请看一下方案`);
    const notice = await noticeAfter(before, () => true);
    expect(notice).toMatchObject({
      app: 'Orvanta',
      summary: `另一台设备 在 ${DEMO_GROUP} 中提到了你`,
      body: `@${mentionName} 请看一下方案`,
      actions: ['default', ''],
    });
    last = notice;
  });

  it('a reply that streamed for more than 10 s', async () => {
    await hideWindow(false);
    const input = await shown(driver, byPlaceholder(INPUT_PLACEHOLDER));
    await input.sendKeys('@全');
    await (
      await shown(
        driver,
        By.xpath(
          `//*[@role='listbox'][@aria-label='选择成员']//*[@role='option'][contains(., '全体')]`,
        ),
      )
    ).click();
    const before = notices.shown().length;
    await holdStreams(true);
    await input.sendKeys('请用一句话说明你的分工', Key.ENTER);
    await hideWindow(true);
    await sleep(11_000);
    await holdStreams(false);
    const notice = await noticeAfter(before, (n) => n.body.endsWith(' 的回复已完成'), 60_000);
    expect(notice.summary).toBe(DEMO_GROUP);
  });

  it('a run that comes to the tester’s verdict', async () => {
    // Started from the board, which also hands the first stage to its member.
    await hideWindow(false);
    await (await shown(driver, byButton('项目看板'))).click();
    const board = await shown(driver, byTestId('project-board'));
    await driver.wait(() => inPage(driver, finiteAnimationsDone), 15_000);
    await (await board.findElement(byButton('启动项目', 'element'))).click();
    const dialog = await shown(
      driver,
      By.xpath(`//*[@role='dialog'][.//*[contains(., '启动项目工作流')]]`),
    );
    await (await dialog.findElement(By.css('textarea'))).sendKeys('开发一个团队待办清单网站');
    await (
      await dialog.findElement(By.xpath(`.//button[translate(normalize-space(.), ' ', '')='启动']`))
    ).click();
    await shown(driver, byText('工作流已启动：'));
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await hideWindow(true);
    const before = notices.shown().length;
    await poll(
      () => api<Status>(token, 'GET', `/api/workflows/groups/${group.id}/status`),
      (s) => s.status === 'running' && s.stage === 'testing' && s.step === 'waiting_gate',
      'the run at the testing gate',
      150_000,
    );
    const notice = await noticeAfter(before, (n) => n.body === '测试结果等待你的确认', 15_000);
    expect(notice.summary).toBe(DEMO_GROUP);
  }, 200_000);

  it('a click on a notice brings the hidden window back on its route', async () => {
    await goInPage('/settings');
    await poll(
      () => driver.getCurrentUrl(),
      (url) => url.endsWith('/settings'),
      'the settings',
    );
    notices.click(last.id);
    await poll(visibility, (v) => v === 'visible', 'the window shown again', 15_000);
    await poll(
      () => driver.getCurrentUrl(),
      (url) => url.endsWith(chatPath()),
      'the chat route',
    );
    await openChat();
    expect(win.output()).toContain('a notification was clicked: the window opens its route');
  });

  it('with 桌面通知 turned off, a mention while hidden shows nothing', async () => {
    await goInPage('/settings');
    await (await shown(driver, By.css('[aria-labelledby="desktop-notices-label"]'))).click();
    await shown(driver, byText('设置已保存'));
    await goInPage(chatPath());
    await openChat();
    await hideWindow(true);
    const before = notices.shown().length;
    await messageFromElsewhere(`@${mentionName} 关掉通知之后的消息`);
    await nothingNew(before);
  });
});
