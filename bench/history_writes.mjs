/* global process, console, performance, Buffer */
// Group writes against the length of the group's history, on loopback.
//
//   node bench/history_writes.mjs [build-dir] [samples]   (build, 200)
//
// Starts `orvanta-platform` with a data directory of its own, signs in, and
// grows one group to 2,000 messages and another to 50,000 with PUTs of 200 new
// messages each (timing those PUTs at 0, 25,000 and 50,000 messages of
// history). Then, alternating between the two groups so that both see the same
// machine, times `samples` PUTs of each kind, one at a time over one kept-alive
// connection, as the chat screen writes them:
//   one message:  a message added at the end (the body carries only it);
//   11 messages:  a user message with ten reply placeholders;
//   known message: a stored message's text changed (the baseline: flat).
// Prints the medians and the targets: one message at 50k at most 1.2 times the
// same at 2k and at most 1 ms; 11 messages at 50k at most 3 ms.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProcess } from './platform_process.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const BUILD_DIR = resolve(ROOT, process.argv[2] || 'build');
const SAMPLES = Number(process.argv[3] || 200);
const EXE = join(BUILD_DIR, 'server', 'orvanta-platform');
const PHONE = '13900008888';
const BATCH = 200;
const SMALL = 2_000;
const LARGE = 50_000;

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });

function startServer(dataDir) {
  return startProcess(EXE, ['--listen', '127.0.0.1:0', '--data', dataDir], (out) => {
    const api = /orvanta-platform listening on http:\/\/([\d.]+):(\d+)/.exec(out);
    return api && { host: api[1], port: Number(api[2]) };
  });
}

let server = null;
let token = '';

// One request over the kept-alive connection; resolves { ms, body }.
function call(method, path, body) {
  const payload = body === undefined ? undefined : JSON.stringify(body);
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  if (payload !== undefined) headers['Content-Length'] = Buffer.byteLength(payload);
  return new Promise((resolvePromise, reject) => {
    const started = performance.now();
    const req = http.request(
      { host: server.host, port: server.port, method, path, headers, agent },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const ms = performance.now() - started;
          const text = Buffer.concat(chunks).toString();
          if (res.statusCode >= 300)
            reject(new Error(`${method} ${path}: ${res.statusCode} ${text}`));
          else resolvePromise({ ms, body: text ? JSON.parse(text) : null });
        });
      },
    );
    req.on('error', reject);
    req.end(payload);
  });
}

async function signIn(dataDir) {
  await call('POST', '/api/auth/send-code', { phone: PHONE, type: 'login' });
  const outbox = readFileSync(join(dataDir, 'sms-outbox.jsonl'), 'utf8').trim().split('\n');
  const { code } = JSON.parse(outbox[outbox.length - 1]);
  token = (await call('POST', '/api/auth/login-by-phone', { phone: PHONE, code })).body
    .access_token;
}

// Messages numbered per group, one second apart, each newer than the last.
function makeGroupLog(id) {
  let next = 0;
  const start = Date.UTC(2026, 0, 1);
  const message = (n, extra = {}) => ({
    id: `g${id}-m${n}`,
    senderId: n % 2 ? 'user' : 'member-1',
    senderName: n % 2 ? '我' : '成员',
    content: `第 ${n} 条消息：${'内容'.repeat(40)}`,
    timestamp: new Date(start + n * 1000).toISOString(),
    ...extra,
  });
  return {
    id,
    count: () => next,
    take(count) {
      const out = [];
      for (let i = 0; i < count; i++) out.push(message(next++));
      return out;
    },
    edited: (n) => message(n, { content: `改过的第 ${n} 条 ${performance.now()}` }),
  };
}

const put = (log, messages) => call('PUT', `/api/groups/${log.id}`, { messages });

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
}

const fmt = (ms) => `${ms.toFixed(3)} ms`;

// Grows `log` to `target` messages; returns the PUT times by history length.
async function grow(log, target) {
  const times = new Map();
  while (log.count() < target) {
    const at = log.count();
    const { ms } = await put(log, log.take(Math.min(BATCH, target - at)));
    times.set(at, ms);
  }
  return times;
}

// The three batch times from `at` on.
const around = (times, at) => [0, 1, 2].map((k) => times.get(at + k * BATCH)).filter(Boolean);

async function main() {
  if (!existsSync(EXE)) throw new Error(`missing ${EXE} (build first)`);
  const dataDir = mkdtempSync(join(tmpdir(), 'orvanta-history-writes-'));
  try {
    server = await startServer(dataDir);
    await signIn(dataDir);
    const groups = [];
    for (const name of ['小群', '大群']) {
      const g = await call('POST', '/api/groups', { name, chat_mode: 'free' });
      groups.push(makeGroupLog(g.body.id));
    }
    const [small, large] = groups;
    await grow(small, SMALL);
    const growth = await grow(large, LARGE + 3 * BATCH);

    const kinds = {
      one: (log) => put(log, log.take(1)),
      eleven: (log) => put(log, log.take(11)),
      known: (log) => put(log, [log.edited(log.count() - 5)]),
    };
    const figures = {};
    for (const [kind, run] of Object.entries(kinds)) {
      const out = { small: [], large: [] };
      for (let i = 0; i < SAMPLES; i++) {
        out.small.push((await run(small)).ms);
        out.large.push((await run(large)).ms);
      }
      figures[kind] = { small: median(out.small), large: median(out.large) };
    }

    console.log(`group writes by history length, ${SAMPLES} PUTs of each kind, medians`);
    console.log(
      `PUT of ${BATCH} new messages at history 0 / 25k / 50k: ` +
        [0, 25_000, LARGE].map((at) => fmt(median(around(growth, at)))).join(' / '),
    );
    for (const [kind, label] of [
      ['known', 'PUT changing a known message'],
      ['one', 'PUT adding one message'],
      ['eleven', 'PUT adding 11 messages'],
    ]) {
      const f = figures[kind];
      console.log(
        `${label.padEnd(30)} 2k ${fmt(f.small)}   50k ${fmt(f.large)}   ` +
          `ratio ${(f.large / f.small).toFixed(2)}`,
      );
    }
    const one = figures.one;
    const ok = (cond) => (cond ? 'met' : 'NOT MET');
    console.log(
      `target: one message at 50k <= 1.2x 2k: ${(one.large / one.small).toFixed(2)}x ` +
        `${ok(one.large <= 1.2 * one.small)}; <= 1 ms: ${fmt(one.large)} ${ok(one.large <= 1)}`,
    );
    console.log(
      `target: 11 messages at 50k <= 3 ms: ${fmt(figures.eleven.large)} ` +
        `${ok(figures.eleven.large <= 3)}`,
    );
  } finally {
    agent.destroy();
    server?.child.removeAllListeners('exit');
    server?.child.kill();
    rmSync(dataDir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
