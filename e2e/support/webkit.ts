// The product's own window under Xvfb, driven over WebDriver: WebKitWebDriver starts the real
// `orvanta` executable with --automation and drives the window's own web view (same scheme,
// policy, bridge and navigation rules as in a normal start).
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  By,
  Capabilities,
  until,
  WebDriver,
  type Locator,
  type WebElement,
} from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http';
import { HOST_BIN } from './env';
import type { PageRunner } from './textContrast';
import { freePort, sleep, stopProcess } from './processes';
import { startXvfb, type VirtualDisplay } from './xvfb';

export const WEBDRIVER = '/usr/bin/WebKitWebDriver';

export interface DrivenWindow {
  driver: WebDriver;
  /** The private X display the window is on (DISPLAY). */
  display: string;
  /** Where the host saves downloads (its XDG_DOWNLOAD_DIR). */
  downloads: string;
  /** What the driver and the host it started have printed so far. */
  output: () => string;
  stop: () => Promise<void>;
}

interface SessionFactory {
  createSession(executor: Executor, capabilities: Capabilities): WebDriver;
}

/** Waits until the driver answers its status request. */
async function untilReady(url: string, output: () => string): Promise<void> {
  for (const deadline = Date.now() + 30_000; ; await sleep(100)) {
    try {
      const answer = await fetch(`${url}/status`);
      if (answer.ok) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not start:\n${output()}`);
  }
}

/**
 * Starts a private display, the driver, and through it the host with a fresh profile under
 * `home` (website data, configuration, downloads and the one-window channel all there), with
 * `extraEnv` added to the host's environment.
 */
export async function openWindow(
  home: string,
  extraEnv: Record<string, string> = {},
): Promise<DrivenWindow> {
  const display: VirtualDisplay = await startXvfb();
  const downloads = join(home, 'Downloads');
  mkdirSync(downloads, { recursive: true });
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    DISPLAY: display.display,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_STATE_HOME: join(home, 'state'),
    XDG_DOWNLOAD_DIR: downloads,
    XDG_RUNTIME_DIR: join(home, 'run'),
    // Policy violations and page errors are printed as "[page] …" lines.
    ORVANTA_REPORT_PAGE: '1',
    ...extraEnv,
  };
  delete env.WAYLAND_DISPLAY;
  const port = await freePort();
  const proc = spawn(WEBDRIVER, [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  proc.stdout.on('data', (chunk: Buffer) => (out += chunk.toString()));
  proc.stderr.on('data', (chunk: Buffer) => (out += chunk.toString()));
  const output = () => out;
  const url = `http://127.0.0.1:${port}`;
  let driver: WebDriver | undefined;
  try {
    await untilReady(url, output);
    const capabilities = new Capabilities({
      'webkitgtk:browserOptions': { binary: HOST_BIN, args: ['--automation'] },
    });
    const factory = WebDriver as unknown as SessionFactory;
    driver = factory.createSession(new Executor(new HttpClient(url)), capabilities);
    await driver.getSession();
  } catch (error) {
    await stopProcess(proc);
    await display.stop();
    throw new Error(`${String(error)}\n${out}`);
  }
  const session = driver;
  return {
    driver: session,
    display: display.display,
    downloads,
    output,
    stop: async () => {
      await session.quit().catch(() => undefined);
      await stopProcess(proc);
      await display.stop();
    },
  };
}

/** Runs `fn` in the page with `args` and answers its (awaited) result. */
export function inPage<A extends unknown[], R>(
  driver: WebDriver,
  fn: (...args: A) => R | Promise<R>,
  ...args: A
): Promise<R> {
  return driver.executeScript<R>(`return (${fn.toString()}).apply(null, arguments);`, ...args);
}

/** An XPath literal for any text (quotes included). */
function literal(text: string): string {
  if (!text.includes("'")) return `'${text}'`;
  return `concat(${text
    .split("'")
    .map((part) => `'${part}'`)
    .join(`, "'", `)})`;
}

/** The innermost elements of `tag` whose own text contains `text`. */
export const byText = (text: string, tag = '*'): Locator =>
  By.xpath(`//${tag}[text()[contains(., ${literal(text)})]]`);

/** A button whose text, spaces left out, contains `name` (the toolkit spaces two-character labels). */
export const byButton = (name: string, within: 'page' | 'element' = 'page'): Locator =>
  By.xpath(
    `${within === 'element' ? '.' : ''}//button[contains(translate(normalize-space(.), ' ', ''), ${literal(name.replaceAll(' ', ''))})]`,
  );

export const byPlaceholder = (text: string): Locator =>
  By.css(`[placeholder=${JSON.stringify(text)}]`);

export const byTestId = (id: string): Locator => By.css(`[data-testid=${JSON.stringify(id)}]`);

/** Waits until an element of `locator` is shown; answers it. */
export async function shown(
  driver: WebDriver,
  locator: Locator,
  timeoutMs = 15_000,
): Promise<WebElement> {
  const element = await driver.wait(until.elementLocated(locator), timeoutMs);
  await driver.wait(until.elementIsVisible(element), timeoutMs);
  return element;
}

/** The theme and contrast measures' view of the window. */
export const pageRunner = (driver: WebDriver): PageRunner => ({
  evaluate: (fn, arg) => inPage(driver, fn, arg),
  waitForFunction: (fn) => driver.wait(() => inPage(driver, fn), 15_000),
});
