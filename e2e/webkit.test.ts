// The main flows in the product's own window (WebKitGTK), driven over WebDriver against the local
// platform server with its demo seed: sign-in through the slider check, a streamed "@全体" reply,
// a message from another client arriving live, a project run on the board and its ZIP saved by
// the host, a file upload with its thumbnail, and the dark theme. The cases share one window and
// run in order: each starts where the one before left the window.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { By, Key, Origin, type Locator, type WebDriver } from 'selenium-webdriver';
import {
  INPUT_PLACEHOLDER,
  installChatLog,
  finalText,
  replies,
  sendEnded,
  textsOf,
  THINKING_PLACEHOLDER,
  type ChatLog,
} from './chatSteps';
import { DEMO_GROUP, poll, type DemoMember } from './demoGroup';
import { api } from './homeSteps';
import { MARKDOWN_SHAPE, PLAIN_SHAPE, hostileMessage, replyShape } from './hostileReply';
import { ADMIN_PHONE } from './support/env';
import { holdStreams } from './support/gateway';
import { startPlatform, type PlatformServer } from './support/platform';
import { finiteAnimationsDone } from './support/textContrast';
import { checkScreen } from './support/themeCheck';
import {
  byButton,
  byPlaceholder,
  byTestId,
  byText,
  inPage,
  openWindow,
  pageRunner,
  shown,
  type DrivenWindow,
} from './support/webkit';

interface Status {
  status?: string;
  stage?: string;
  step?: string;
}

let server: PlatformServer;
let home: string;
let win: DrivenWindow;
let driver: WebDriver;
let token: string;
let group: { id: string; members: DemoMember[] };

const click = async (locator: Locator) => (await shown(driver, locator)).click();
const readLog = () =>
  inPage(driver, () => (globalThis as unknown as { __chatLog: ChatLog }).__chatLog);
const untilLog = (test: (log: ChatLog) => boolean, what: string, timeoutMs = 60_000) =>
  poll(readLog, test, what, timeoutMs);
const status = () => api<Status>(token, 'GET', `/api/workflows/groups/${group.id}/status`);
const untilGate = (stage: string, timeoutMs = 90_000) =>
  poll(
    status,
    (s) => s.status === 'running' && s.stage === stage && s.step === 'waiting_gate',
    `run at ${stage}`,
    timeoutMs,
  );
const board = () => shown(driver, byTestId('project-board'));

/** Presses a button of the project board once the board shows it and has come to rest. */
async function pressOnBoard(name: string): Promise<void> {
  const panel = await board();
  const button = await driver.wait(async () => {
    const [found] = await panel.findElements(byButton(name, 'element'));
    return found && (await found.isDisplayed()) ? found : null;
  }, 15_000);
  if (!button) throw new Error(`the board shows no ${name} button`);
  await driver.wait(() => inPage(driver, finiteAnimationsDone), 15_000);
  await button.click();
}

/** A PNG of one colour. */
function solidPng(width: number, height: number, [r, g, b]: number[]): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const framed = Buffer.alloc(body.length + 8);
    framed.writeUInt32BE(data.length, 0);
    body.copy(framed, 4);
    framed.writeUInt32BE(crc32(body), body.length + 4);
    return framed;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits per channel, RGB
  const row = Buffer.from([0, ...Array.from({ length: width }, () => [r, g, b]).flat()]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  const signature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
  return Buffer.concat([
    signature,
    chunk('IHDR', header),
    chunk('IDAT', pixels),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** Opens an address of the application inside the window. */
const open = (path: string) => driver.get(`orvanta://app${path}`);

/** Opens the demo group's chat and waits until its live channel is up. */
async function openChat(): Promise<void> {
  await open(`/groups/${group.id}/chat`);
  await shown(driver, byText(DEMO_GROUP, 'h1'));
  await shown(driver, By.css('button[data-connected="true"]'), 15_000);
}

beforeAll(async () => {
  server = await startPlatform({ demo: true });
  home = mkdtempSync(join(tmpdir(), 'orvanta-webkit-'));
  win = await openWindow(home);
  driver = win.driver;
}, 300_000);

afterAll(async () => {
  await win?.stop();
  await server?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

describe('the product window over WebDriver', () => {
  it('signs in through the slider check and the code sent by SMS', async () => {
    await shown(driver, byText('手机验证码登录'), 30_000);
    await (await shown(driver, byPlaceholder('手机号'))).sendKeys(ADMIN_PHONE);
    const before = server.codeCount(ADMIN_PHONE);
    await click(byButton('获取验证码'));
    const hole = await shown(driver, byTestId('captcha-hole'));
    const piece = await shown(driver, byTestId('captcha-piece'));
    const distance = Math.round((await hole.getRect()).x - (await piece.getRect()).x);
    await driver
      .actions({ async: true })
      .move({ origin: piece })
      .press()
      .move({ origin: Origin.POINTER, x: Math.round(distance / 2), y: 0, duration: 150 })
      .move({ origin: Origin.POINTER, x: distance - Math.round(distance / 2), y: 0, duration: 150 })
      .release()
      .perform();
    await shown(driver, byText('验证码已发送'));
    const code = await server.waitForCode(ADMIN_PHONE, before);
    await (await shown(driver, byPlaceholder('验证码'))).sendKeys(code);
    await click(byButton('登录 / 注册'));
    await shown(driver, By.css('.online-count'), 30_000);
    token = (await inPage(driver, () => localStorage.getItem('orvanta_token')))!;
    expect(token).toBeTruthy();
    // The session drives the product's own page, bridge included, not a web view of its own.
    expect(await driver.getCurrentUrl()).toMatch(/^orvanta:\/\/app\//);
    expect(
      await inPage(driver, () => typeof (globalThis as { __orvantaIpc?: unknown }).__orvantaIpc),
    ).toBe('object');
    const groups = await api<{ id: string; name: string; members: DemoMember[] }[]>(
      token,
      'GET',
      '/api/groups',
    );
    group = groups.find((g) => g.name === DEMO_GROUP)!;
  });

  it('streams the "@全体" reply into the demo group: a reply is seen growing before it is complete', async () => {
    await openChat();
    const mode = await shown(
      driver,
      By.xpath(`//button[normalize-space(.)='轮流' or normalize-space(.)='自由']`),
    );
    if ((await mode.getText()).trim() !== '轮流') {
      await mode.click();
      await shown(driver, byText('已切换到轮流发言模式'));
    }
    await inPage(driver, installChatLog);

    const input = await shown(driver, byPlaceholder(INPUT_PLACEHOLDER));
    await input.sendKeys('@全');
    await click(
      By.xpath(
        `//*[@role='listbox'][@aria-label='选择成员']//*[@role='option'][contains(., '全体')]`,
      ),
    );
    expect(await input.getAttribute('value')).toBe('@全体 ');
    // The rest of the line makes each reply longer (it is quoted back), so it streams in more pieces.
    // The gateway holds each reply half-way until the first one is seen drawn in part: a buffered
    // stream would draw nothing before its end, and fail here.
    await holdStreams(true);
    try {
      await input.sendKeys(
        '请各位依次说明自己负责的部分，需要哪些输入，交付什么结果，以及多久能完成',
        Key.ENTER,
      );
      await untilLog(
        (l) =>
          replies(l).some((a) =>
            textsOf(l, a.id).some((t) => t.length > 0 && t !== THINKING_PLACEHOLDER),
          ),
        'a reply is drawn half-way',
      );
    } finally {
      await holdStreams(false);
    }

    const log = await untilLog(
      (l) => sendEnded(l) && replies(l).length >= group.members.length,
      'every member answers',
    );
    for (const answer of replies(log)) {
      const text = finalText(log, answer.id);
      expect(text, answer.sender).not.toBe(THINKING_PLACEHOLDER);
      expect(text.startsWith('❌'), `${answer.sender}: ${text}`).toBe(false);
    }
    // Two drawn texts of one reply, each a longer beginning of its final text.
    const grown = replies(log).filter((answer) => {
      const final = finalText(log, answer.id);
      const partial = textsOf(log, answer.id).filter(
        (t) =>
          t !== THINKING_PLACEHOLDER &&
          t.length > 0 &&
          t.length < final.length &&
          final.startsWith(t),
      );
      return new Set(partial).size >= 2;
    });
    expect(grown.length, JSON.stringify(log.texts).slice(0, 3000)).toBeGreaterThan(0);
  });

  it('shows a message written by another client live, without a reload', async () => {
    if (!(await driver.getCurrentUrl()).endsWith(`/groups/${group.id}/chat`)) await openChat();
    await inPage(driver, () => {
      (globalThis as unknown as { sameDocument: boolean }).sameDocument = true;
    });
    await inPage(driver, installChatLog);
    // Written through the API, outside the window: the server pushes it to the window's channel.
    const content = '从另一台设备发来的消息';
    await api(token, 'PUT', `/api/groups/${group.id}`, {
      messages: [
        {
          id: `elsewhere-${Date.now()}`,
          senderId: 'user',
          content,
          timestamp: new Date().toISOString(),
        },
      ],
    });
    await untilLog(
      (l) => l.appeared.some((a) => finalText(l, a.id) === content),
      'the message arrives',
      15_000,
    );
    expect(
      await inPage(
        driver,
        () => (globalThis as unknown as { sameDocument?: boolean }).sameDocument,
      ),
    ).toBe(true);
  });

  it('runs a project from the board through testing and acceptance, and the host saves its ZIP export', async () => {
    await openChat();
    await click(byButton('项目看板'));
    await poll(
      async () => (await board()).getAttribute('data-layout'),
      (l) => l === 'start',
      'the start layout',
    );
    await pressOnBoard('启动项目');
    const dialog = await shown(
      driver,
      By.xpath(`//*[@role='dialog'][.//*[contains(., '启动项目工作流')]]`),
    );
    await (
      await dialog.findElement(By.css('textarea'))
    ).sendKeys('开发一个团队待办清单网站，支持登录、任务分配和到期提醒');
    await (
      await dialog.findElement(By.xpath(`.//button[translate(normalize-space(.), ' ', '')='启动']`))
    ).click();
    await shown(driver, byText('工作流已启动：'));
    await untilGate('testing');

    // Opened again, the board loads the run as it stands.
    const opened = await board();
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(
      () =>
        opened.isDisplayed().then(
          (shown) => !shown,
          () => true,
        ),
      15_000,
    );
    await click(byButton('项目看板'));
    await pressOnBoard('测试通过');
    await untilGate('user_acceptance', 15_000);
    await pressOnBoard('验收通过，结项');
    await shown(driver, byText('🎉 项目已完成'), 15_000);
    expect((await status()).status).toBe('completed');

    await click(By.xpath(`//*[@role='tab'][contains(., '产出物')]`));
    const rows = await poll(
      () => driver.findElements(By.css('[data-deliverable]')),
      (list) => list.length > 2,
      'the deliverables',
    );
    await pressOnBoard('导出 ZIP');
    const saved = join(win.downloads, `deliverables_${group.id}.zip`);
    await poll(
      async () => win.output().includes(`download saved: ${saved}`),
      Boolean,
      'the host saved the download',
      30_000,
    );
    const entries = execFileSync('unzip', ['-Z1', saved], { encoding: 'utf8' }).trim().split('\n');
    expect(entries).toContain('README.md');
    expect(entries).toHaveLength(rows.length + 1);
  });

  it('uploads a file on the files screen and shows its thumbnail', async () => {
    const picture = join(home, 'site-photo.png');
    writeFileSync(picture, solidPng(64, 48, [42, 111, 219]));
    await open('/files');
    await shown(driver, byText('在此处粘贴图片'));
    await driver.findElement(By.css('input[type="file"]')).sendKeys(picture);
    await shown(driver, byText('文件上传成功'));
    await shown(driver, byText('site-photo.png'));
    // The thumbnail is the uploaded picture itself, not the one-pixel stand-in for a failed load.
    const size = await poll(
      () =>
        inPage(driver, () => {
          const image = document.querySelector<HTMLImageElement>('.ant-listy-item img');
          return image && image.complete ? `${image.naturalWidth}x${image.naturalHeight}` : '';
        }),
      (s) => s === '64x48',
      'the thumbnail',
      30_000,
    );
    expect(size).toBe('64x48');
  });

  it('draws the group chat in the dark theme with readable texts', async () => {
    await inPage(driver, () => localStorage.setItem('orvanta-theme', 'dark'));
    await openChat();
    await checkScreen(pageRunner(driver), 'dark', 'group chat');
  });

  it('shows a hostile reply as plain text, then as inert Markdown', async () => {
    const message = hostileMessage(group.members[0].id);
    await api(token, 'PUT', `/api/groups/${group.id}`, { messages: [message] });
    const bubble = By.css(`[data-message-id="${message.id}"] [data-testid="message-content"]`);
    await openChat();
    await shown(driver, bubble);
    expect(await inPage(driver, replyShape, message.id)).toMatchObject(PLAIN_SHAPE);

    await inPage(driver, () => localStorage.setItem('orvanta-message-display', 'markdown'));
    await openChat();
    await shown(driver, By.css(`[data-message-id="${message.id}"] table`));
    await shown(driver, By.css(`[data-message-id="${message.id}"] pre [class^="hljs-"]`));
    const shape = await inPage(driver, replyShape, message.id);
    expect(shape).toMatchObject(MARKDOWN_SHAPE);
    expect(shape.text).toContain('<script>window.__pwned = 1</script>');
    await inPage(driver, () => localStorage.removeItem('orvanta-message-display'));
  });

  it('raised no policy violation and no page error', () => {
    const reported = win
      .output()
      .split('\n')
      .filter((l) => /^\[page\] (csp-violation|page-error|page-rejection)/.test(l));
    expect(reported).toEqual([]);
  });
});
