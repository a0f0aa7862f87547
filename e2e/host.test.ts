// The desktop host in a real window under Xvfb, driven through the small test
// interface of e2e/host-fixture (built into orvanta-fixture-host), which reports
// what it sees from inside the page as "[page] name: value" lines.
import {
  execFileSync,
  spawn,
  spawnSync,
  type ChildProcess,
  type SpawnSyncReturns,
} from 'node:child_process';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
} from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BUILD_DIR, HOST_BIN } from './support/env';
import { startNoticeService, type NoticeService } from './support/noticeService';
import { sleep, stopProcess } from './support/processes';
import { startXvfb, type VirtualDisplay } from './support/xvfb';

const FIXTURE_BIN = join(BUILD_DIR, 'orvanta-fixture-host');
// The platform origin the fixture host's policy is built with (ORVANTA_FIXTURE_BASE_URL).
const FIXTURE_PLATFORM_PORT = 18731;

interface Run {
  page: Map<string, string>;
  lines: string[];
  output: string;
  /** Exit status when the host ended by itself before being stopped. */
  exitCode: number | null;
}

let display: VirtualDisplay;
let platform: Server;
let scratch: string;
let notices: NoticeService;

/** The session bus of the test's own notification service, or one that is not there. */
const sessionBus = (bus: boolean) => ({
  DBUS_SESSION_BUS_ADDRESS: bus ? notices.address : `unix:path=${join(scratch, 'no-bus')}`,
});

function profile(name: string) {
  const home = join(scratch, name);
  return {
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_STATE_HOME: join(home, 'state'),
    XDG_DOWNLOAD_DIR: join(home, 'Downloads'),
    // The one-window-per-user channel lives here: each profile is its own user.
    XDG_RUNTIME_DIR: join(home, 'run'),
  };
}

function hostEnv(extra: Record<string, string>): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    DISPLAY: display.display,
    ORVANTA_REPORT_PAGE: '1',
    ...extra,
  };
  delete env.WAYLAND_DISPLAY;
  return env;
}

/**
 * Runs a host until a page line satisfies `until` (by default the fixture's
 * "done"), then closes it. `during` runs while the window is open.
 */
async function runHost(
  bin: string,
  env: Record<string, string>,
  until: (page: Map<string, string>, lines: string[]) => boolean = (page) => page.has('done'),
  during?: (proc: ChildProcess, lines: string[], output: () => string) => Promise<void>,
): Promise<Run> {
  const proc = spawn(bin, [], { env: hostEnv(env), stdio: ['ignore', 'pipe', 'pipe'] });
  const page = new Map<string, string>();
  const lines: string[] = [];
  let output = '';
  let pending = '';
  proc.stdout.on('data', (chunk: Buffer) => {
    output += chunk.toString();
    pending += chunk.toString();
    const parts = pending.split('\n');
    pending = parts.pop()!;
    for (const line of parts) {
      const m = line.match(/^\[page\] ([^:]+): (.*)$/);
      if (!m) continue;
      lines.push(`${m[1]}: ${m[2]}`);
      page.set(m[1], m[2]);
    }
  });
  proc.stderr.on('data', (chunk: Buffer) => {
    output += chunk.toString();
  });
  try {
    const deadline = Date.now() + 60_000;
    while (!until(page, lines)) {
      if (proc.exitCode !== null) throw new Error(`host exited (${proc.exitCode}):\n${output}`);
      if (Date.now() > deadline) throw new Error(`host did not report in time:\n${output}`);
      await sleep(100);
    }
    if (during) await during(proc, lines, () => output);
  } finally {
    await stopProcess(proc);
  }
  return { page, lines, output, exitCode: proc.exitCode };
}

const json = (run: Run, name: string): unknown => JSON.parse(run.page.get(name) ?? 'null');

/** Polls `done` until it holds or `timeoutMs` has passed; tells which. */
async function waitUntil(done: () => boolean, timeoutMs = 15_000): Promise<boolean> {
  for (const deadline = Date.now() + timeoutMs; !done(); await sleep(50)) {
    if (Date.now() > deadline) return false;
  }
  return true;
}

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'orvanta-host-'));
  display = await startXvfb();
  notices = await startNoticeService();
  // Stands in for the platform server at the origin the fixture's policy allows.
  platform = createServer((req, res) => {
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
    res.end(`pong ${req.url}`);
  });
  await new Promise<void>((resolve, reject) => {
    platform.once('error', reject);
    platform.listen(FIXTURE_PLATFORM_PORT, '127.0.0.1', resolve);
  });
});

afterAll(async () => {
  await notices?.stop();
  await new Promise((resolve) => platform?.close(resolve));
  await display?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

describe('desktop host with the fixture interface', () => {
  let first: Run;
  let openLog: string;

  // Website data (it holds the session token) from an earlier, more open install.
  const dataDir = () => join(profile('main').XDG_DATA_HOME, 'com.tessaly.orvanta');

  beforeAll(async () => {
    openLog = join(scratch, 'opened.txt');
    mkdirSync(dataDir(), { recursive: true });
    chmodSync(dataDir(), 0o755);
    first = await runHost(FIXTURE_BIN, {
      ...profile('main'),
      ORVANTA_OPEN_EXTERNAL_LOG: openLog,
      ORVANTA_FIXTURE_PAGE: `?platform=http://127.0.0.1:${FIXTURE_PLATFORM_PORT}&download=会议 记录.md`,
    });
  });

  it('round-trips bridge calls and rejects an unknown command', () => {
    expect(json(first, 'echo')).toEqual({ resolved: { echo: { text: '你好', n: 2 } } });
    expect(json(first, 'unknown')).toEqual({ rejected: 'Command no_such_command not found' });
  });

  it('runs the embedded scripts and blocks inline and injected ones', () => {
    expect(first.page.get('module-script')).toBe('ran');
    expect(first.page.get('inline-script')).toBe('blocked');
    expect(first.page.get('injected-script')).toBe('blocked');
    expect(first.lines.filter((l) => l.startsWith('csp-violation: script-src')).length).toBe(2);
  });

  it('serves its own files and lets the page reach the platform origin', () => {
    expect(json(first, 'models')).toEqual({
      type: 'application/json',
      body: { providers: [{ id: 'fixture' }] },
    });
    expect(json(first, 'platform-fetch')).toEqual({ status: 200, body: 'pong /ping' });
  });

  it('opens checked addresses externally, including target="_blank" link clicks', async () => {
    expect((json(first, 'open-ftp') as { rejected: string }).rejected).toContain(
      'validation error',
    );
    expect(json(first, 'open-https')).toEqual({ resolved: null });
    for (let i = 0; i < 50 && !readFileSync(openLog, 'utf8').includes('from-link'); i++)
      await sleep(100);
    expect(readFileSync(openLog, 'utf8').split('\n').filter(Boolean).sort()).toEqual([
      'https://example.com/direct',
      'https://example.com/from-link',
      'https://example.com/navigated',
    ]);
  });

  it('keeps the window on the app: refused navigations, web addresses opened externally', () => {
    expect(first.page.get('after-navigation')).toBe('stayed');
    expect(readFileSync(openLog, 'utf8')).not.toContain('ftp:');
  });

  it('keeps its website data directory private (0700)', () => {
    expect(statSync(dataDir()).mode & 0o777).toBe(0o700);
  });

  it('answers the bridge only in the top frame', () => {
    expect(first.page.get('frame-ipc')).toBe('rejected IPC is not available to this page');
    expect(json(first, 'echo')).toEqual({ resolved: { echo: { text: '你好', n: 2 } } });
  });

  it('saves a blob download under its name in the download directory', () => {
    const dir = profile('main').XDG_DOWNLOAD_DIR;
    expect(readdirSync(dir)).toEqual(['会议 记录.md']);
    expect(readFileSync(join(dir, '会议 记录.md'), 'utf8')).toBe('downloaded by the page\n');
  });

  it('answers the configuration and HTTP commands with their own rejection texts', () => {
    expect(json(first, 'http-no-url')).toEqual({
      rejected: 'command http_request missing required key url',
    });
    const headers = json(first, 'http-headers-object') as { rejected: string };
    expect(headers.rejected).toMatch(/^invalid args `headers` for command `http_request`: .+/);
    const config = json(first, 'read-config') as { resolved: unknown };
    expect(typeof config.resolved).toBe('object');
    expect(config.resolved).not.toBeNull();
  });
});

describe('desktop host across restarts', () => {
  it('keeps localStorage and never overwrites an earlier download', async () => {
    const env = { ...profile('restart'), ORVANTA_FIXTURE_PAGE: '?download=report.txt' };
    const before = await runHost(FIXTURE_BIN, env);
    const after = await runHost(FIXTURE_BIN, env);
    expect(Number(after.page.get('visits'))).toBe(Number(before.page.get('visits')) + 1);
    const dir = env.XDG_DOWNLOAD_DIR;
    for (let i = 0; i < 50 && readdirSync(dir).length < 2; i++) await sleep(100);
    expect(readdirSync(dir).sort()).toEqual(['report (1).txt', 'report.txt']);
  });
});

describe('desktop host window', () => {
  const xdotool = (...args: string[]) =>
    execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display } }).toString();
  const windowOf = (pid: number) =>
    xdotool('search', '--sync', '--onlyvisible', '--pid', String(pid), '--name', '^Orvanta$')
      .trim()
      .split('\n')[0];

  it('edit shortcuts act inside the page and Ctrl+Q quits with status 0', async () => {
    const run = await runHost(FIXTURE_BIN, profile('keys'), undefined, async (proc, lines) => {
      // Each step changes the field once: the next one starts when the page has reported it.
      const reported = (n: number) =>
        waitUntil(() => lines.filter((l) => l.startsWith('field: ')).length >= n);
      xdotool('windowfocus', '--sync', windowOf(proc.pid!));
      xdotool('type', '--delay', '20', 'abc');
      let changes = 3;
      await reported(changes);
      const steps = [
        ['ctrl+a', 'ctrl+c', 'End', 'ctrl+v'],
        ['ctrl+z'],
        ['ctrl+shift+z'],
        ['ctrl+a', 'ctrl+x'],
      ];
      for (const keys of steps) {
        xdotool('key', ...keys);
        await reported(++changes);
      }
      xdotool('key', 'ctrl+q');
      for (let i = 0; i < 50 && proc.exitCode === null; i++) await sleep(100);
    });
    const values = run.lines
      .filter((l) => l.startsWith('field: '))
      .map((l) => l.slice('field: '.length));
    expect(values).toEqual(['a', 'ab', 'abc', 'abcabc', 'abc', 'abcabc', '']);
    expect(run.exitCode).toBe(0);
  });

  it('zooms with the keys of the view menu and opens at the kept zoom the next time', async () => {
    const env = profile('zoom');
    const widths = (lines: string[]) =>
      lines.filter((l) => l.startsWith('viewport-width: ')).map((l) => Number(l.slice(16)));
    // Each key press ends in a width other than the one before: the next press waits for it.
    const press = async (proc: ChildProcess, lines: string[], steps: string[]) => {
      xdotool('windowfocus', '--sync', windowOf(proc.pid!));
      for (const key of steps) {
        const seen = widths(lines).length;
        xdotool('key', key);
        await waitUntil(() => widths(lines).length > seen);
      }
    };
    const first = await runHost(FIXTURE_BIN, env, undefined, (proc, lines) =>
      press(proc, lines, ['ctrl+equal', 'ctrl+equal']),
    );
    const second = await runHost(FIXTURE_BIN, env, undefined, (proc, lines) =>
      press(proc, lines, ['ctrl+0', 'ctrl+minus', 'ctrl+KP_Add']),
    );
    // The window is 1400 pixels wide: the zoom is that over the page's width.
    const zooms = (run: Run) => widths(run.lines).map((w) => Math.round((1400 / w) * 100) / 100);
    expect(zooms(first)).toEqual([1, 1.1, 1.25]);
    expect(zooms(second)).toEqual([1.25, 1, 0.9, 1]);
    // Kept in the host's state directory, not in the website data.
    expect(
      readFileSync(join(env.XDG_STATE_HOME, 'com.tessaly.orvanta', 'view-state'), 'utf8'),
    ).toBe('zoom=1\n');
  });

  it('opens at 1400 x 900 and refuses a size below 800 x 600', async () => {
    const sizes: string[] = [];
    await runHost(FIXTURE_BIN, profile('window'), undefined, async (proc) => {
      const id = windowOf(proc.pid!);
      const size = () => xdotool('getwindowgeometry', id).match(/Geometry: (\d+x\d+)/)![1];
      sizes.push(size());
      // Each request ends in a size other than the one before; the window settles there.
      for (const [w, h, settles] of [
        ['400', '300', '800x600'],
        ['1000', '500', '1000x600'],
        ['900', '700', '900x700'],
      ]) {
        xdotool('windowsize', id, w, h);
        await waitUntil(() => size() === settles);
        sizes.push(size());
      }
    });
    expect(sizes).toEqual(['1400x900', '800x600', '1000x600', '900x700']);
  });

  it.each([{ bus: false }, { bus: true }])(
    'carries the application id and the product icon, starts without the HTTP library, and a second start brings the window to the front instead of opening another (session bus: $bus)',
    async ({ bus }) => {
      const env = { ...profile(bus ? 'single-bus' : 'single'), ...sessionBus(bus) };
      let second: SpawnSyncReturns<string> | undefined;
      let presented = false;
      let windows: string[] = [];
      await runHost(FIXTURE_BIN, env, undefined, async (proc, _lines, output) => {
        const id = windowOf(proc.pid!);
        const wmClass = execFileSync('xprop', ['-id', id, 'WM_CLASS'], {
          env: hostEnv({}),
        }).toString();
        expect(wmClass).toContain('"com.tessaly.orvanta", "com.tessaly.orvanta"');
        // A build tree's window has no installed icon to find by name: it takes the rendered ones,
        // once the page has loaded.
        const icon = () =>
          execFileSync(
            'xprop',
            ['-id', id, '-f', '_NET_WM_ICON', '32c', ' $0 $1', '_NET_WM_ICON'],
            {
              env: hostEnv({}),
            },
          )
            .toString()
            .trim();
        await waitUntil(() => icon() === '_NET_WM_ICON(CARDINAL) 256 256', 30_000);
        expect(icon()).toBe('_NET_WM_ICON(CARDINAL) 256 256');
        // The HTTP library is opened by the first HTTP request, not at start.
        const libraries = readFileSync(`/proc/${proc.pid}/maps`, 'utf8');
        expect(libraries).toContain('libwebkit2gtk');
        expect(libraries).not.toContain('libcurl');
        second = spawnSync(FIXTURE_BIN, [], {
          env: hostEnv(env),
          encoding: 'utf8',
          timeout: 60_000,
        });
        presented = await waitUntil(() => output().includes('another start asked for the window'));
        windows = xdotool('search', '--onlyvisible', '--name', '^Orvanta$').trim().split('\n');
      });
      expect(second?.status).toBe(0);
      expect(second?.stdout).toContain('Orvanta is already running');
      expect(presented).toBe(true);
      expect(windows).toHaveLength(1);
    },
  );

  it('without a display prints a fatal line and exits non-zero', () => {
    const env = hostEnv(profile('nodisplay'));
    delete env.DISPLAY;
    let status = 0;
    let stderr = '';
    try {
      execFileSync(FIXTURE_BIN, [], { env, stdio: ['ignore', 'pipe', 'pipe'], timeout: 20_000 });
    } catch (error) {
      const e = error as { status: number; stderr: Buffer };
      status = e.status;
      stderr = e.stderr.toString();
    }
    expect(status).not.toBe(0);
    expect(stderr).toMatch(/^fatal: Orvanta could not be run: .+/m);
  });
});

describe('desktop host notifications', () => {
  const NOTICE = { title: '研发群', body: '甲 的回复已完成', route: '/groups/7/chat' };
  const page = (notice: object) => `?notify=${encodeURIComponent(JSON.stringify(notice))}`;
  const shownBefore = () => notices.shown().length;

  it('shows one on the session bus; clicking it brings the window forward on its route', async () => {
    const before = shownBefore();
    const run = await runHost(
      FIXTURE_BIN,
      { ...profile('notices'), ...sessionBus(true), ORVANTA_FIXTURE_PAGE: page(NOTICE) },
      undefined,
      async (_proc, lines) => {
        await waitUntil(() => notices.shown().length > before);
        notices.click(notices.shown()[before].id);
        await waitUntil(() => lines.some((l) => l.startsWith('opened-route: ')));
      },
    );
    expect(json(run, 'notify')).toEqual({ resolved: null });
    expect(notices.shown().slice(before)).toEqual([
      {
        id: expect.any(Number),
        app: 'Orvanta',
        summary: '研发群',
        body: '甲 的回复已完成',
        actions: ['default', ''],
      },
    ]);
    expect(run.page.get('opened-route')).toBe('/groups/7/chat');
    expect(run.output).toContain('a notification was clicked: the window opens its route');
  });

  it.each([
    {
      name: 'a route of another origin',
      bus: true,
      notice: { ...NOTICE, route: '//example.com/x' },
      answer: {
        rejected: 'invalid args `route` for command `notify`: a route begins with a single "/"',
      },
    },
    {
      name: 'no session bus',
      bus: false,
      notice: NOTICE,
      answer: { resolved: null },
    },
  ])('with $name shows nothing and the window stays', async ({ bus, notice, answer }) => {
    const before = shownBefore();
    const run = await runHost(FIXTURE_BIN, {
      ...profile(bus ? 'notice-refused' : 'notice-no-bus'),
      ...sessionBus(bus),
      ORVANTA_FIXTURE_PAGE: page(notice),
    });
    expect(json(run, 'notify')).toEqual(answer);
    await sleep(500);
    expect(notices.shown()).toHaveLength(before);
    if (!bus) expect(run.output).toContain('no session bus: desktop notifications are not shown');
  });
});

describe('desktop host serve mode', () => {
  it('serves the same answers with the policy header on HTML only', async () => {
    const proc = spawn(FIXTURE_BIN, ['--serve', '--port', '0'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    try {
      const url = await new Promise<string>((resolve, reject) => {
        let out = '';
        proc.stdout.on('data', (c: Buffer) => {
          out += c.toString();
          const m = out.match(/Serving the interface on (http:\/\/127\.0\.0\.1:\d+\/)/);
          if (m) resolve(m[1]);
        });
        proc.on('exit', (code) => reject(new Error(`exited ${code}: ${out}`)));
      });
      const page = await fetch(`${url}groups/3/chat`);
      expect(page.headers.get('content-type')).toBe('text/html; charset=utf-8');
      expect(page.headers.get('content-security-policy')).toMatch(
        /^default-src 'self'; .*script-src 'self' 'unsafe-inline'( 'sha256-[A-Za-z0-9+/]{43}='){2}; connect-src 'self' http:\/\/127\.0\.0\.1:18731 ws:\/\/127\.0\.0\.1:18731 /,
      );
      const models = await fetch(`${url}models.json`);
      expect(models.headers.get('content-type')).toBe('application/json');
      expect(models.headers.get('content-security-policy')).toBeNull();
    } finally {
      await stopProcess(proc);
    }
  });
});

describe('desktop host with the built interface', () => {
  it.skipIf(!existsSync(HOST_BIN))(
    'reaches the sign-in screen with no policy violation',
    async () => {
      const run = await runHost(HOST_BIN, profile('real'), (page) =>
        (page.get('text') ?? '').includes('登录'),
      );
      expect(
        run.lines.filter((l) => l.startsWith('csp-violation') || l.startsWith('page-error')),
      ).toEqual([]);
      expect(run.page.get('title')).toBe('Orvanta - 智能体协同平台');
    },
  );
});
