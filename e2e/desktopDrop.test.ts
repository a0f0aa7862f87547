// Files dragged from another application onto the product's own window (WebKitGTK under Xvfb):
// a real X drag-and-drop from a small drag source of the test's own, the pointer moved by
// xdotool. A file dropped on the group chat's composer attaches there; one dropped elsewhere does
// nothing, and the window stays where it was.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { By, type WebDriver } from 'selenium-webdriver';
import { INPUT_PLACEHOLDER } from './chatSteps';
import { DEMO_GROUP, poll } from './demoGroup';
import { api } from './homeSteps';
import { ADMIN_PHONE, DRAG_SOURCE_BIN } from './support/env';
import { startPlatform, type PlatformServer } from './support/platform';
import { sleep, stopProcess } from './support/processes';
import {
  byPlaceholder,
  byTestId,
  byText,
  inPage,
  openWindow,
  shown,
  type DrivenWindow,
} from './support/webkit';

let server: PlatformServer;
let home: string;
let win: DrivenWindow;
let driver: WebDriver;
let chatUrl: string;

const xdotool = (...args: string[]) =>
  execFileSync('xdotool', args, {
    encoding: 'utf8',
    env: { ...process.env, DISPLAY: win.display },
  }).trim();

/** Starts the drag source offering `files`; resolves once its window is up. */
function startDragSource(files: string[]): Promise<ChildProcess> {
  return new Promise((resolve, reject) => {
    const proc = spawn(DRAG_SOURCE_BIN, files, {
      env: { ...process.env, DISPLAY: win.display },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    proc.stdout!.on('data', (chunk: Buffer) => {
      if (chunk.toString().includes('ready')) resolve(proc);
    });
    proc.on('error', reject);
    proc.on('exit', (code) => reject(new Error(`the drag source exited (${code})`)));
  });
}

/** The screen point of the page's CSS point (x, y): the view fills the window below its menu bar. */
async function screenPoint(x: number, y: number): Promise<[number, number]> {
  const id = xdotool('search', '--onlyvisible', '--class', 'com.tessaly.orvanta').split('\n')[0];
  const geometry = Object.fromEntries(
    xdotool('getwindowgeometry', '--shell', id)
      .split('\n')
      .map((line) => line.split('=')),
  );
  const inner = await inPage(driver, () => window.innerHeight);
  const top = Number(geometry.Y) + Number(geometry.HEIGHT) - inner;
  return [Math.round(Number(geometry.X) + x), Math.round(top + y)];
}

/** xdotool's words for moving the pointer to (x, y), then pausing `pause` seconds. */
const moveTo = (x: number, y: number, pause = 0.05) => [
  'mousemove',
  String(Math.round(x)),
  String(Math.round(y)),
  'sleep',
  String(pause),
];

/**
 * Drags `files` from the drag source (at the screen's corner) to the page's point (x, y), in
 * small steps as a hand would: the drag starts past the toolkit's threshold, and the window sees
 * the pointer move over it before the button is let go.
 */
async function dragFiles(files: string[], x: number, y: number): Promise<void> {
  const source = await startDragSource(files);
  try {
    const [tx, ty] = await screenPoint(x, y);
    const path = Array.from({ length: 12 }, (_, i) =>
      moveTo(100 + ((tx - 100) * (i + 1)) / 12, 100 + ((ty - 100) * (i + 1)) / 12),
    );
    xdotool(
      ...moveTo(100, 100),
      ...['mousedown', '1'],
      ...moveTo(115, 115, 0.2),
      ...path.flat(),
      ...moveTo(tx + 1, ty, 0.3),
      ...moveTo(tx, ty, 0.3),
      ...['mouseup', '1', 'sleep', '0.5'],
    );
  } finally {
    await stopProcess(source);
  }
}

const handedOver = () =>
  (win.output().match(/drop: \d+ file\(s\) handed to the page/g) ?? []).length;

beforeAll(async () => {
  server = await startPlatform({ demo: true });
  home = mkdtempSync(join(tmpdir(), 'orvanta-drop-'));
  win = await openWindow(home);
  driver = win.driver;
  const session = await server.signIn(ADMIN_PHONE);
  await driver.get('orvanta://app/login');
  await inPage(
    driver,
    (token: string, user: string) => {
      localStorage.setItem('orvanta_token', token);
      localStorage.setItem('orvanta_user', user);
    },
    session.access_token,
    JSON.stringify(session.user),
  );
  const groups = await api<{ id: string; name: string }[]>(
    session.access_token,
    'GET',
    '/api/groups',
  );
  chatUrl = `orvanta://app/groups/${groups.find((g) => g.name === DEMO_GROUP)!.id}/chat`;
  await driver.get(chatUrl);
  await shown(driver, byText(DEMO_GROUP, 'h1'), 30_000);
  await shown(driver, byPlaceholder(INPUT_PLACEHOLDER));
}, 300_000);

afterAll(async () => {
  await win?.stop();
  await server?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

describe('files dragged onto the window from the desktop', () => {
  it('attach in the group chat composer as the upload button does', async () => {
    const notes = join(home, '周报.md');
    writeFileSync(notes, '# 本周完成\n- 登录页\n');
    const box = await (await shown(driver, byPlaceholder(INPUT_PLACEHOLDER))).getRect();
    await dragFiles([notes], box.x + box.width / 2, box.y + box.height / 2);
    await shown(driver, byText('文件 周报.md 已上传'));
    const tags = await poll(
      async () =>
        Promise.all(
          (await driver.findElements(By.css('[data-testid="chat-composer"] .ant-tag'))).map((t) =>
            t.getText(),
          ),
        ),
      (texts) => texts.length > 0,
      'the attachment',
      15_000,
    );
    expect(tags.map((t) => t.trim())).toEqual(['周报.md']);
  });

  it('do nothing and never navigate when dropped where nothing takes files', async () => {
    const before = handedOver();
    const other = join(home, 'plan.md');
    writeFileSync(other, 'plan');
    const heading = await (await shown(driver, byText(DEMO_GROUP, 'h1'))).getRect();
    await dragFiles([other], heading.x + heading.width / 2, heading.y + heading.height / 2);
    // The host took the drop and handed it to the page, which had no use for it.
    await poll(
      async () => handedOver(),
      (n) => n > before,
      'the drop handed to the page',
      15_000,
    );
    await sleep(1000);
    expect(await driver.getCurrentUrl()).toBe(chatUrl);
    expect(await driver.findElements(byText('plan.md'))).toEqual([]);
    const tags = await driver.findElements(By.css('[data-testid="chat-composer"] .ant-tag'));
    expect(tags).toHaveLength(1);
    expect(win.output()).not.toMatch(/navigation refused/);
    expect(await driver.findElements(byTestId('chat-composer'))).toHaveLength(1);
  });
});
