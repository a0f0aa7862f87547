// One end-to-end environment: platform server, host serve mode and Chromium.
import { launchBrowser, type Browser } from './browser';
import { startHost, type ServedInterface } from './host';
import { startPlatform, type PlatformServer, type PlatformOptions } from './platform';
import { freePort } from './processes';

export interface Stack {
  server: PlatformServer;
  host: ServedInterface;
  browser: Browser;
  /** The served interface's address for `path`. */
  url: (path: string) => string;
  stop: () => Promise<void>;
}

export async function startStack(
  options: Omit<PlatformOptions, 'allowOrigins'> = {},
): Promise<Stack> {
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  const server = await startPlatform({ ...options, allowOrigins: [origin] });
  let host: ServedInterface | null = null;
  try {
    host = await startHost(port);
    const browser = await launchBrowser();
    const served = host;
    return {
      server,
      host: served,
      browser,
      url: (path) => served.url + path,
      stop: async () => {
        await browser.close();
        await served.stop();
        await server.stop();
      },
    };
  } catch (error) {
    await host?.stop();
    await server.stop();
    throw error;
  }
}
