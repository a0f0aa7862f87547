/* global process, console, performance, document, URL, Buffer */
// Initial load of the sign-in screen against a baseline page built by the same
// toolchain in the same run (one antd form with two inputs and a button).
//
//   node bench/ui_load.mjs [runs]
//
// Each run is a pair: the sign-in screen, then the baseline, loaded back to back
// (15 runs unless told: on a busy two-core machine single pairs vary by a
// third, and the median of fewer does not resolve a target of 1.10). Prints the bytes of script and style fetched (raw,
// gzip, brotli, computed here): all of them, and those asked for before the form
// was interactive, since a page may load more after its first screen. Then each
// pair's times from navigation start to the form being interactive, their ratio,
// and the medians.
import { createServer } from 'node:http';
import { mkdirSync, readFileSync, rmSync, writeFileSync, existsSync, statSync } from 'node:fs';
import { extname, join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, gzipSync } from 'node:zlib';
import { build } from 'vite';
import react from '@vitejs/plugin-react';
import { chromium } from 'playwright-core';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.argv[2] || 15);
const TARGET = 1.1;
const WORK = join(ROOT, 'bench', `.work-${process.pid}`);
const CHROMIUM_ARGS = JSON.parse(
  readFileSync(join(ROOT, 'e2e', 'support', 'chromium-args.json'), 'utf8'),
);

const BASELINE_HTML = `<!doctype html>
<html lang="zh-CN"><head><meta charset="UTF-8" /><title>baseline</title></head>
<body><div id="root"></div><script type="module" src="/main.tsx"></script></body></html>`;

const BASELINE_MAIN = `import { createRoot } from 'react-dom/client';
import { Button, ConfigProvider, Form, Input } from 'antd';
import zhCN from 'antd/locale/zh_CN';

function Page() {
  return (
    <ConfigProvider locale={zhCN}>
      <div style={{ width: 420, margin: '80px auto' }}>
        <Form layout="vertical" autoComplete="off">
          <Form.Item name="phone" rules={[{ required: true }]}>
            <Input placeholder="手机号" size="large" />
          </Form.Item>
          <Form.Item name="code" rules={[{ required: true }]}>
            <Input placeholder="验证码" size="large" />
          </Form.Item>
          <Button type="primary" htmlType="submit" block size="large">登录</Button>
        </Form>
      </div>
    </ConfigProvider>
  );
}

createRoot(document.getElementById('root')).render(<Page />);
`;

async function buildApp(outDir) {
  await build({
    configFile: join(ROOT, 'vite.config.ts'),
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true },
  });
}

async function buildBaseline(srcDir, outDir) {
  mkdirSync(srcDir, { recursive: true });
  writeFileSync(join(srcDir, 'index.html'), BASELINE_HTML);
  writeFileSync(join(srcDir, 'main.tsx'), BASELINE_MAIN);
  await build({
    configFile: false,
    root: srcDir,
    logLevel: 'warn',
    plugins: [react()],
    build: {
      outDir,
      emptyOutDir: true,
      modulePreload: { polyfill: false },
      chunkSizeWarningLimit: 5000,
    },
  });
}

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
};

/** A static server with the single-page fallback, uncompressed, as the host serves. */
function serve(dir) {
  return new Promise((resolvePromise) => {
    const server = createServer((req, res) => {
      const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      let file = join(dir, path);
      if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory())
        file = join(dir, 'index.html');
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream' });
      res.end(readFileSync(file));
    });
    server.listen(0, '127.0.0.1', () => resolvePromise(server));
  });
}

/** One cold load: bytes of script and style, and ms to an interactive form. */
async function measure(browser, url) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const bodies = [];
  page.on('response', async (response) => {
    const type = response.request().resourceType();
    if (type === 'script' || type === 'stylesheet') {
      const url = response.url();
      bodies.push(
        response.body().then(
          (body) => ({ url, body }),
          () => ({ url, body: Buffer.alloc(0) }),
        ),
      );
    }
  });
  await page.goto(url, { waitUntil: 'commit' });
  const ms = await page.waitForFunction(
    () => {
      const inputs = document.querySelectorAll('input');
      const button = document.querySelector('button[type="submit"]');
      if (inputs.length < 2 || !button || button.disabled) return false;
      return performance.now();
    },
    undefined,
    { polling: 'raf', timeout: 30_000 },
  );
  const interactive = await ms.jsonValue();
  // What was asked for by then: the first screen's own load, not what loads after it.
  const early = new Set(
    await page.evaluate(
      (by) =>
        performance
          .getEntriesByType('resource')
          .filter((e) => e.startTime <= by)
          .map((e) => e.name),
      interactive,
    ),
  );
  await page.waitForLoadState('networkidle');
  const fetched = await Promise.all(bodies);
  await context.close();
  const sizes = (list) => {
    const sum = (f) => list.reduce((n, { body }) => n + f(body), 0);
    return {
      raw: sum((b) => b.length),
      gzip: sum((b) => gzipSync(b, { level: 9 }).length),
      brotli: sum((b) => brotliCompressSync(b).length),
    };
  };
  return {
    interactive,
    ...sizes(fetched),
    early: sizes(fetched.filter(({ url }) => early.has(url))),
  };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;

async function main() {
  mkdirSync(WORK, { recursive: true });
  try {
    const appOut = join(WORK, 'app');
    const baseOut = join(WORK, 'baseline-dist');
    await buildApp(appOut);
    await buildBaseline(join(WORK, 'baseline-src'), baseOut);
    const appServer = await serve(appOut);
    const baseServer = await serve(baseOut);
    const appUrl = `http://127.0.0.1:${appServer.address().port}/login`;
    const baseUrl = `http://127.0.0.1:${baseServer.address().port}/`;
    const browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: CHROMIUM_ARGS,
    });
    const results = { app: [], baseline: [] };
    try {
      // one warm-up each, then alternate so both see the same machine load
      await measure(browser, appUrl);
      await measure(browser, baseUrl);
      for (let i = 0; i < RUNS; i++) {
        results.app.push(await measure(browser, appUrl));
        results.baseline.push(await measure(browser, baseUrl));
      }
    } finally {
      await browser.close();
      appServer.close();
      baseServer.close();
    }
    const summary = {};
    for (const [name, runs] of Object.entries(results)) {
      summary[name] = {
        interactive: median(runs.map((r) => r.interactive)),
        raw: runs[0].raw,
        gzip: runs[0].gzip,
        brotli: runs[0].brotli,
        early: runs[0].early,
      };
      const s = summary[name];
      console.log(
        `${name.padEnd(9)} interactive ${s.interactive.toFixed(0).padStart(5)} ms (median of ${runs.length})  ` +
          `script+style ${kb(s.raw)} raw, ${kb(s.gzip)} gzip, ${kb(s.brotli)} brotli; ` +
          `asked for before interactive ${kb(s.early.raw)} raw, ${kb(s.early.gzip)} gzip, ${kb(s.early.brotli)} brotli`,
      );
    }
    // Each pair ran back to back, so its ratio is less exposed to load drifting during the run.
    const ratios = results.app.map((r, i) => r.interactive / results.baseline[i].interactive);
    results.app.forEach((r, i) => {
      const base = results.baseline[i].interactive;
      console.log(
        `pair ${i + 1}: sign-in ${r.interactive.toFixed(0)} ms, baseline ${base.toFixed(0)} ms, ratio ${ratios[i].toFixed(2)}`,
      );
    });
    const ratio = summary.app.interactive / summary.baseline.interactive;
    const paired = median(ratios);
    console.log(
      `ratio of the medians (sign-in / baseline, time to interactive): ${ratio.toFixed(2)}`,
    );
    console.log(
      `median of ${ratios.length} paired ratios: ${paired.toFixed(2)}  (target <= ${TARGET}: ${paired <= TARGET ? 'met' : 'NOT met'})`,
    );
  } finally {
    rmSync(WORK, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
