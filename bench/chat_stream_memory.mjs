/* global process, console, setTimeout, Buffer */
// Memory the platform server holds per open chat stream, in a group of 200 stored messages
// against an empty group, each in a server of its own started for the run.
//
//   node bench/chat_stream_memory.mjs [build-dir] [streams] [rounds]   (build, 400, 1)
//
// A stub model gateway on loopback (an instance of each user points at it) answers every call
// with its first chunk and then holds the stream open. Per server: 25 users (a user has at
// most 16 chat requests in progress), each with a group of one member bound to the stub; a
// warm-up of a few streams; then `streams` streams opened at once, waited for until each has
// shown its first content, and the server's resident memory (VmRSS) read before and while they
// are open. Prints the growth per stream for both groups (target: at most 64 KB per stream in
// the group of 200 messages) and releases the streams.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProcess } from './platform_process.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const BUILD_DIR = resolve(ROOT, process.argv[2] || 'build');
const STREAMS = Number(process.argv[3] || 400);
const ROUNDS = Number(process.argv[4] || 1);
const EXE = join(BUILD_DIR, 'server', 'orvanta-platform');
const PER_USER = 16;
const HISTORY = 200;
const TARGET_KB = 64;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const agent = new http.Agent({ keepAlive: false, maxSockets: Infinity });

/** The stub gateway: first chunk at once, the rest when released. */
function startStub() {
  const held = [];
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      const chunk = { choices: [{ index: 0, delta: { content: '收到，' } }] };
      res.write(`data: ${JSON.stringify(chunk)}\n\n`);
      held.push(res);
    });
  });
  const release = () => {
    for (const res of held.splice(0)) res.end('data: [DONE]\n\n');
  };
  return new Promise((r) =>
    server.listen(0, '127.0.0.1', () => r({ server, port: server.address().port, held, release })),
  );
}

function request(base, method, path, body, token) {
  const payload = body === undefined ? undefined : JSON.stringify(body);
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  if (payload !== undefined) headers['Content-Length'] = Buffer.byteLength(payload);
  return new Promise((resolvePromise, reject) => {
    const req = http.request(`${base}${path}`, { method, headers, agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString();
        if (res.statusCode >= 300)
          reject(new Error(`${method} ${path}: ${res.statusCode} ${text}`));
        else resolvePromise(text ? JSON.parse(text) : null);
      });
    });
    req.on('error', reject);
    req.end(payload);
  });
}

/** Opens a reply stream; resolves once its first content arrived, with what ends it. */
function openStream(base, user) {
  const payload = JSON.stringify({ message: '大家怎么看这个方案？', member_ids: ['bench-member'] });
  const headers = {
    'Content-Type': 'application/json',
    'Content-Length': Buffer.byteLength(payload),
    Authorization: `Bearer ${user.token}`,
  };
  return new Promise((resolvePromise, reject) => {
    const path = `/api/chat/groups/${user.group}/chat/stream`;
    const req = http.request(`${base}${path}`, { method: 'POST', headers, agent }, (res) => {
      let text = '';
      const ended = new Promise((r) => res.on('end', r));
      res.on('data', (c) => {
        text += c;
        if (text.includes('event: content')) resolvePromise({ ended });
      });
      res.on('end', () => reject(new Error(`stream ended early: ${text.slice(0, 300)}`)));
    });
    req.on('error', reject);
    req.end(payload);
  });
}

const rssKb = (pid) =>
  Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

function history(prefix) {
  const start = Date.now() - HISTORY * 60_000;
  return Array.from({ length: HISTORY }, (_, i) => ({
    id: `${prefix}-${i}`,
    senderId: i % 4 === 0 ? 'user' : 'bench-member',
    senderName: i % 4 === 0 ? '我' : '测试工程师',
    content: `第 ${i} 条：${'回归范围包括导出、引用回复和表情反应，发现的问题会附上复现步骤。'.repeat(1 + (i % 5))}`,
    timestamp: new Date(start + i * 60_000).toISOString(),
  }));
}

async function seedUser(base, dataDir, n, stubPort, withHistory) {
  const phone = `1390000${String(n).padStart(4, '0')}`;
  await request(base, 'POST', '/api/auth/send-code', { phone, type: 'login' });
  const outbox = readFileSync(join(dataDir, 'sms-outbox.jsonl'), 'utf8').trim().split('\n');
  const { code } = outbox.map((l) => JSON.parse(l)).findLast((e) => e.phone === phone);
  const { access_token: token } = await request(base, 'POST', '/api/auth/login-by-phone', {
    phone,
    code,
  });
  const instance = await request(
    base,
    'POST',
    '/api/instances',
    {
      name: `桩实例-${n}`,
      host: '127.0.0.1',
      port: stubPort,
      connection_mode: 'host-port',
      token: 'stub',
      group: '默认',
      tasks: [],
      resource: '',
      model_config_ids: [],
    },
    token,
  );
  const member = {
    id: 'bench-member',
    instance_id: String(instance.id),
    role: 'tester',
    roleName: '测试工程师',
    roleIcon: '🧪',
    name: '测试工程师',
    is_active: true,
  };
  const group = await request(
    base,
    'POST',
    '/api/groups',
    { name: `内存压测群-${n}`, chat_mode: 'turn-based', members: [member] },
    token,
  );
  if (withHistory) {
    await request(base, 'PUT', `/api/groups/${group.id}`, { messages: history(`u${n}`) }, token);
  }
  return { token, group: group.id };
}

/** One server: the memory growth per open stream, in KB. */
async function measure(stub, withHistory) {
  const dataDir = mkdtempSync(join(tmpdir(), 'orvanta-stream-memory-'));
  const args = ['--listen', '127.0.0.1:0', '--data', dataDir, '--auth-rate', '100000'];
  // Every stream comes from one address: room for all of them at once.
  args.push('--max-connections', '4000', '--anonymous-connections', '4000');
  args.push('--anonymous-per-address', '4000');
  const server = await startProcess(EXE, args, (out) => {
    const api = /orvanta-platform listening on (http:\/\/\S+)/.exec(out);
    return api && { base: api[1] };
  });
  try {
    const users = [];
    const count = Math.ceil(STREAMS / PER_USER);
    for (let n = 0; n < count; n++) {
      users.push(await seedUser(server.base, dataDir, n, stub.port, withHistory));
    }
    const open = async (k) => {
      const streams = await Promise.all(
        Array.from({ length: k }, (_, i) => openStream(server.base, users[i % users.length])),
      );
      return async () => {
        stub.release();
        await Promise.all(streams.map((s) => s.ended));
      };
    };
    // Warm-up: the server's threads, pools and caches come up before the first reading.
    await (
      await open(Math.min(PER_USER * 2, STREAMS))
    )();
    await sleep(300);
    const before = rssKb(server.child.pid);
    const close = await open(STREAMS);
    await sleep(300);
    const during = rssKb(server.child.pid);
    await close();
    return { before, during, perStream: (during - before) / STREAMS };
  } finally {
    server.child.removeAllListeners('exit');
    server.child.kill();
    rmSync(dataDir, { recursive: true, force: true });
  }
}

async function main() {
  if (!existsSync(EXE)) throw new Error(`missing ${EXE} (build first)`);
  const stub = await startStub();
  try {
    console.log(`memory per open chat stream, ${STREAMS} streams, a server per group kind`);
    for (let round = 1; round <= ROUNDS; round++) {
      const empty = await measure(stub, false);
      const full = await measure(stub, true);
      const mb = (kb) => `${(kb / 1024).toFixed(1)} MB`;
      for (const [label, m] of [
        ['empty group', empty],
        [`group of ${HISTORY} messages`, full],
      ]) {
        console.log(
          `round ${round}, ${label.padEnd(22)} RSS ${mb(m.before)} -> ${mb(m.during)}: ` +
            `${m.perStream.toFixed(1)} KB per stream`,
        );
      }
      const ok = full.perStream <= TARGET_KB ? 'met' : 'NOT met';
      console.log(
        `round ${round}: ${full.perStream.toFixed(1)} KB per stream with history, ` +
          `${(full.perStream - empty.perStream).toFixed(1)} KB over the empty group ` +
          `(target <= ${TARGET_KB} KB per stream: ${ok})`,
      );
    }
  } finally {
    stub.release();
    stub.server.close();
    agent.destroy();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
