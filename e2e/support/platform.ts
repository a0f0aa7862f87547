// The local platform server, started on the origin the interface is built for.
import { existsSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ADMIN_PHONE, PLATFORM_HOST, PLATFORM_ORIGIN, PLATFORM_PORT, SERVER_BIN } from './env';
import { portIsFree, sleep, startProcess, type Started } from './processes';

export interface OutboxEntry {
  phone: string;
  code: string;
  type: string;
}

export interface PlatformServer {
  origin: string;
  dataDir: string;
  stop: () => Promise<void>;
  /** Stops the server process and starts it again at once, on the same data directory and port. */
  restart: () => Promise<void>;
  /** Stops the server process and leaves it stopped; `resume` starts it again. */
  halt: () => Promise<void>;
  /** Starts the halted server again on the same data directory and port. */
  resume: () => Promise<void>;
  /** Every text message the server has "sent" so far. */
  outbox: () => OutboxEntry[];
  /** How many codes `phone` has received so far. */
  codeCount: (phone: string) => number;
  /** Waits for a code to `phone` beyond the first `after` messages to it. */
  waitForCode: (phone: string, after?: number, timeoutMs?: number) => Promise<string>;
  /** A signed-in session token for `phone`, obtained through the server's API. */
  tokenFor: (phone: string) => Promise<string>;
  /** The whole sign-in answer (`access_token`, `user`) for `phone`. */
  signIn: (phone: string) => Promise<{ access_token: string; user: Record<string, unknown> }>;
  /** Creates an invitation as `token`'s user; resolves with its code. */
  createInvite: (token: string, role?: string) => Promise<string>;
  /** With `testClock`: moves the server's clock `seconds` ahead of real time (absolute). */
  setClockOffset: (seconds: number) => void;
}

export interface PlatformOptions {
  /** Browser origins allowed by CORS (the host's serve address). */
  allowOrigins?: string[];
  demo?: boolean;
  /** How long to wait for port 8731 while another run holds it. */
  portWaitMs?: number;
  /** Start the server with a clock the test can move forward (`setClockOffset`). */
  testClock?: boolean;
}

async function postJson(path: string, body: unknown, token?: string): Promise<unknown> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(PLATFORM_ORIGIN + path, {
    method: 'POST',
    headers,
    body: JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`POST ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

/**
 * Starts the server once port 8731 is free. Another engineer's run may hold the port; wait for
 * it, then retry a start that lost the race for it.
 */
async function listen(args: string[], portWaitMs: number): Promise<Started> {
  const deadline = Date.now() + portWaitMs;
  for (;;) {
    if (await portIsFree(PLATFORM_PORT)) {
      try {
        return await startProcess(SERVER_BIN, args, /orvanta-platform listening on http:\/\/\S+/);
      } catch (error) {
        if (Date.now() > deadline) throw error;
      }
    }
    if (Date.now() > deadline) throw new Error(`port ${PLATFORM_PORT} stayed busy`);
    await sleep(1_000);
  }
}

export async function startPlatform(options: PlatformOptions = {}): Promise<PlatformServer> {
  if (!existsSync(SERVER_BIN)) throw new Error(`platform server not built: ${SERVER_BIN}`);
  const dataDir = mkdtempSync(join(tmpdir(), 'orvanta-e2e-data-'));
  const args = [
    '--listen',
    `${PLATFORM_HOST}:${PLATFORM_PORT}`,
    '--data',
    dataDir,
    '--admin-phone',
    ADMIN_PHONE,
  ];
  for (const origin of options.allowOrigins ?? []) args.push('--allow-origin', origin);
  // Demo stacks let a test hold the gateway's streamed replies half-way (POST /test/hold).
  if (options.demo) args.push('--demo', '--gateway-test-controls');
  // The clock file lives outside the data directory, which the server keeps private.
  const clockDir = options.testClock ? mkdtempSync(join(tmpdir(), 'orvanta-e2e-clock-')) : null;
  const clockFile = clockDir ? join(clockDir, 'offset') : '';
  const setClockOffset = (seconds: number) => {
    if (!clockFile) throw new Error('the server was started without a test clock');
    writeFileSync(`${clockFile}.tmp`, String(seconds));
    renameSync(`${clockFile}.tmp`, clockFile);
  };
  if (clockDir) {
    setClockOffset(0);
    args.push('--test-clock-file', clockFile);
  }

  let server = await listen(args, options.portWaitMs ?? 240_000);
  const outboxFile = join(dataDir, 'sms-outbox.jsonl');

  const outbox = (): OutboxEntry[] => {
    if (!existsSync(outboxFile)) return [];
    return readFileSync(outboxFile, 'utf8')
      .split('\n')
      .filter((line) => line.trim())
      .map((line) => JSON.parse(line) as OutboxEntry);
  };
  const codesTo = (phone: string) => outbox().filter((entry) => entry.phone === phone);
  const codeCount = (phone: string) => codesTo(phone).length;

  const waitForCode = async (phone: string, after = 0, timeoutMs = 10_000): Promise<string> => {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const mine = codesTo(phone);
      if (mine.length > after) return mine[mine.length - 1].code;
      if (Date.now() > until) throw new Error(`no code for ${phone} in the outbox`);
      await sleep(100);
    }
  };

  const signIn = async (phone: string) => {
    const before = codesTo(phone).length;
    await postJson('/api/auth/send-code', { phone, type: 'login' });
    const code = await waitForCode(phone, before);
    return (await postJson('/api/auth/login-by-phone', { phone, code })) as {
      access_token: string;
      user: Record<string, unknown>;
    };
  };
  const tokenFor = async (phone: string) => (await signIn(phone)).access_token;

  const createInvite = async (token: string, role = 'user'): Promise<string> => {
    const result = (await postJson(
      `/api/users/invite?role=${role}&expires_hours=24`,
      undefined,
      token,
    )) as {
      invite_code: string;
    };
    return result.invite_code;
  };

  return {
    origin: PLATFORM_ORIGIN,
    dataDir,
    outbox,
    codeCount,
    waitForCode,
    tokenFor,
    signIn,
    createInvite,
    setClockOffset,
    restart: async () => {
      await server.stop();
      // The port was ours a moment ago: another holder now is not worth a long wait.
      server = await listen(args, 10_000);
    },
    halt: () => server.stop(),
    resume: async () => {
      // Another run may have taken the port while this server was down; wait for it as at start.
      server = await listen(args, options.portWaitMs ?? 240_000);
    },
    stop: async () => {
      await server.stop();
      rmSync(dataDir, { recursive: true, force: true });
      if (clockDir) rmSync(clockDir, { recursive: true, force: true });
    },
  };
}
