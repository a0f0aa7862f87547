/* global process, console, performance, fetch, AbortController, TextDecoder, setTimeout, clearTimeout, URL */
// The platform server's extra time to the first chunk of a streamed group
// reply, against the demo gateway called directly in the same run.
//
//   node bench/chat_first_chunk.mjs [build-dir] [rounds] [streams] [client]   (build, 5, 50, native)
//
// client "native" (the default): the timed streams are opened by
// build/bench/first-chunk-client (plain sockets, a thread per stream, a fresh
// connection each), so that the figures measure the server, not a client
// sharing its two cores; "node" opens them with this process's fetch.
//
// Starts `orvanta-platform --demo` on free loopback ports with a data
// directory of its own, signs in as the seeded administrator, makes a group
// with one member bound to a seeded demo instance, then per round opens
// `streams` streams at once of each kind:
//   chat:    POST /api/chat/groups/{id}/chat/stream, until the first "content"
//            event, read on to the member's end;
//   gateway: POST {gateway}/v1/chat/completions (stream: true, model
//            "openclaw", the instance token), until the first chunk carrying
//            content (the gateway's opening chunk names the role only), read
//            on to [DONE].
// Prints medians and 95th percentiles of both, their differences (targets: at
// the median at most 2 ms for a single stream, 3 ms for concurrent ones; at the
// p95 at most 10 ms) and the streams that did not reach their end.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProcess } from './platform_process.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const BUILD_DIR = resolve(ROOT, process.argv[2] || 'build');
const ROUNDS = Number(process.argv[3] || 5);
const STREAMS = Number(process.argv[4] || 50);
const CLIENT = process.argv[5] || 'native';
const NATIVE_CLIENT = join(BUILD_DIR, 'bench', 'first-chunk-client');
const EXE = join(BUILD_DIR, 'server', 'orvanta-platform');
const ADMIN_PHONE = '13800000000';
const STREAM_LIMIT_MS = 60_000;
// The server's extra time allowed at the median (one stream alone, or many at
// once) and at the 95th percentile.
const TARGET_MS = STREAMS === 1 ? 2 : 3;
const TARGET_P95_MS = 10;

function startServer(dataDir) {
  const args = ['--listen', '127.0.0.1:0', '--gateway-listen', '127.0.0.1:0', '--data', dataDir];
  args.push('--admin-phone', ADMIN_PHONE, '--demo');
  // Every stream is the administrator's: room for all of them at once.
  args.push('--chat-requests-per-user', String(Math.max(16, STREAMS + 1)));
  return startProcess(EXE, args, (out) => {
    const api = /orvanta-platform listening on (http:\/\/\S+)/.exec(out);
    const gateway = /demo gateway listening on (http:\/\/\S+)/.exec(out);
    return api && gateway && { base: api[1], gateway: gateway[1] };
  });
}

async function call(base, method, path, body, token) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(base + path, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

async function signIn(base, dataDir) {
  await call(base, 'POST', '/api/auth/send-code', { phone: ADMIN_PHONE, type: 'login' });
  const outbox = readFileSync(join(dataDir, 'sms-outbox.jsonl'), 'utf8').trim().split('\n');
  const { code } = JSON.parse(outbox[outbox.length - 1]);
  return (await call(base, 'POST', '/api/auth/login-by-phone', { phone: ADMIN_PHONE, code }))
    .access_token;
}

// A group of one tester bound to the seeded tester instance (a member that
// acts, so its requests go through the instance's gateway).
async function makeGroup(base, token) {
  const instances = await call(base, 'GET', '/api/instances', undefined, token);
  const instance = instances.find((i) => i.name === '测试工程师助手') ?? instances[0];
  if (!instance) throw new Error('no seeded demo instance');
  const member = {
    id: 'bench-tester',
    instance_id: String(instance.id),
    role: 'tester',
    roleName: '测试工程师',
    roleIcon: '🧪',
    name: '测试工程师',
    nickname: instance.name,
    instanceName: instance.name,
    is_active: true,
    system_prompt: '你是团队中的测试工程师，请从测试工程师的角度回答问题。',
  };
  const body = {
    name: '首块延迟压测群',
    description: '基准测试',
    members: [member],
    chat_mode: 'turn-based',
  };
  const group = await call(base, 'POST', '/api/groups', body, token);
  return { groupId: String(group.id), memberId: member.id, instanceToken: instance.token };
}

// Reads a streamed answer to its end. `firstSeen(text)` says whether the text
// read so far holds the first piece of content; its time is taken then.
// Resolves { first, complete }: ms to that piece, and whether `endSeen(text)`
// held when the stream ended.
async function timeStream(url, init, firstSeen, endSeen) {
  const started = performance.now();
  const controller = new AbortController();
  const limit = setTimeout(() => controller.abort(), STREAM_LIMIT_MS);
  let first = null;
  let text = '';
  try {
    const response = await fetch(url, { ...init, signal: controller.signal });
    if (!response.ok || !response.body) return { first, complete: false, status: response.status };
    const decoder = new TextDecoder();
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      text += decoder.decode(value, { stream: true });
      if (first === null && firstSeen(text)) first = performance.now() - started;
    }
    return { first, complete: first !== null && endSeen(text) };
  } catch (error) {
    return { first, complete: false, error: String(error) };
  } finally {
    clearTimeout(limit);
  }
}

function chatStream(base, token, group) {
  const init = {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({
      message: '@测试工程师 请给出本次发布的测试计划',
      member_ids: [group.memberId],
    }),
  };
  return timeStream(
    `${base}/api/chat/groups/${group.groupId}/chat/stream`,
    init,
    (text) => /^event: content\r?\ndata: .*\r?\n/m.test(text),
    (text) => /^event: member_done\r?$/m.test(text) && !/^event: error\r?$/m.test(text),
  );
}

function gatewayStream(gateway, group) {
  const init = {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${group.instanceToken}` },
    body: JSON.stringify({
      model: 'openclaw',
      stream: true,
      messages: [
        { role: 'system', content: '你是团队中的测试工程师，请从测试工程师的角度回答问题。' },
        { role: 'user', content: '请给出本次发布的测试计划' },
      ],
    }),
  };
  return timeStream(
    `${gateway}/v1/chat/completions`,
    init,
    (text) => /^data: .*"content":"[^"].*\r?\n/m.test(text),
    (text) => text.includes('data: [DONE]'),
  );
}

// The rounds run by the native client: per stream a line "kind round ms complete".
function runNative(server, token, group) {
  const gatewayPort = new URL(server.gateway).port;
  const apiPort = new URL(server.base).port;
  const args = [apiPort, token, group.groupId, group.memberId, gatewayPort, group.instanceToken];
  const child = spawn(NATIVE_CLIENT, [...args, String(ROUNDS), String(STREAMS)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.on('data', (data) => (out += data));
  return new Promise((resolvePromise, reject) => {
    child.on('exit', (code) => {
      if (code !== 0) return reject(new Error(`first-chunk-client exited (${code})`));
      const rounds = Array.from({ length: ROUNDS }, () => ({ chat: [], gateway: [] }));
      for (const line of out.trim().split('\n')) {
        const [kind, round, ms, complete] = line.split(' ');
        const first = Number(ms) < 0 ? null : Number(ms);
        rounds[Number(round)][kind].push({ first, complete: complete === '1' });
      }
      resolvePromise(rounds);
    });
  });
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  const at = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[at];
}

function summary(results) {
  const times = results
    .filter((r) => r.first !== null)
    .map((r) => r.first)
    .sort((a, b) => a - b);
  return {
    median: percentile(times, 50),
    p95: percentile(times, 95),
    lost: results.filter((r) => !r.complete),
    count: results.length,
  };
}

async function main() {
  if (!existsSync(EXE)) throw new Error(`missing ${EXE} (build orvanta-platform first)`);
  const dataDir = mkdtempSync(join(tmpdir(), 'orvanta-bench-chat-'));
  let server = null;
  try {
    server = await startServer(join(dataDir, 'data'));
    const token = await signIn(server.base, join(dataDir, 'data'));
    const group = await makeGroup(server.base, token);
    // One stream of each kind first, so that neither side pays for a cold start.
    await Promise.all([
      chatStream(server.base, token, group),
      gatewayStream(server.gateway, group),
    ]);

    const chat = [];
    const direct = [];
    const roundDifferences = [];
    const batch = (open) => Promise.all(Array.from({ length: STREAMS }, open));
    if (CLIENT === 'native') {
      if (!existsSync(NATIVE_CLIENT))
        throw new Error(`missing ${NATIVE_CLIENT} (build first-chunk-client)`);
      for (const round of await runNative(server, token, group)) {
        chat.push(...round.chat);
        direct.push(...round.gateway);
        roundDifferences.push(summary(round.chat).median - summary(round.gateway).median);
      }
    }
    for (let round = 0; CLIENT !== 'native' && round < ROUNDS; round += 1) {
      let roundChat = [];
      let roundDirect = [];
      // Alternate which kind goes first, so that neither always meets a warmer machine.
      const kinds = [
        async () => (roundDirect = await batch(() => gatewayStream(server.gateway, group))),
        async () => (roundChat = await batch(() => chatStream(server.base, token, group))),
      ];
      if (round % 2) kinds.reverse();
      for (const run of kinds) await run();
      chat.push(...roundChat);
      direct.push(...roundDirect);
      roundDifferences.push(summary(roundChat).median - summary(roundDirect).median);
    }

    const c = summary(chat);
    const d = summary(direct);
    const fmt = (ms) => (Number.isFinite(ms) ? `${ms.toFixed(1)} ms` : 'n/a');
    console.log(
      `first content chunk, ${ROUNDS} rounds of ${STREAMS} concurrent streams each (${CLIENT} client)`,
    );
    console.log(
      `  gateway directly : median ${fmt(d.median)}, p95 ${fmt(d.p95)}  (${d.count} streams)`,
    );
    console.log(
      `  group chat stream: median ${fmt(c.median)}, p95 ${fmt(c.p95)}  (${c.count} streams)`,
    );
    const extra = c.median - d.median;
    const extraP95 = c.p95 - d.p95;
    console.log(`  server's extra time at the median: ${fmt(extra)} (target <= ${TARGET_MS} ms)`);
    console.log(
      `  server's extra time at the p95: ${fmt(extraP95)} (target <= ${TARGET_P95_MS} ms)`,
    );
    console.log(`  per round: ${roundDifferences.map(fmt).join(', ')}`);
    console.log(`  streams lost: chat ${c.lost.length}, gateway ${d.lost.length}`);
    for (const r of [...c.lost, ...d.lost].slice(0, 5)) console.log('   ', JSON.stringify(r));
    const met = extra <= TARGET_MS && extraP95 <= TARGET_P95_MS;
    if (c.lost.length || d.lost.length || !met) process.exitCode = 1;
  } finally {
    if (server) {
      server.child.removeAllListeners('exit');
      const exited = new Promise((r) => server.child.once('exit', r));
      server.child.kill('SIGTERM');
      await exited;
    }
    rmSync(dataDir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
