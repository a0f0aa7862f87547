// A desktop notification service of the tests' own (orvanta-notice-service) on a session bus of
// its own (dbus-run-session): hosts started with its `address` show their notifications there.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { BUILD_DIR } from './env';
import { stopProcess } from './processes';

export const NOTICE_SERVICE_BIN = join(BUILD_DIR, 'orvanta-notice-service');

export interface ShownNotice {
  id: number;
  app: string;
  summary: string;
  body: string;
  actions: string[];
}

export interface NoticeService {
  /** The session bus address: DBUS_SESSION_BUS_ADDRESS of the hosts. */
  address: string;
  shown: () => ShownNotice[];
  /** Clicks notification `id`, as a user would in the desktop's notification list. */
  click: (id: number) => void;
  stop: () => Promise<void>;
}

export function startNoticeService(timeoutMs = 15_000): Promise<NoticeService> {
  const proc = spawn('dbus-run-session', ['--', NOTICE_SERVICE_BIN], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const shown: ShownNotice[] = [];
  let out = '';
  let pending = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      void stopProcess(proc);
      reject(new Error(`the notice service did not start:\n${out}`));
    }, timeoutMs);
    proc.stderr.on('data', (chunk: Buffer) => (out += chunk.toString()));
    proc.stdout.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      pending += chunk.toString();
      const lines = pending.split('\n');
      pending = lines.pop()!;
      for (const line of lines) {
        if (line.startsWith('{')) shown.push(JSON.parse(line) as ShownNotice);
        const ready = line.match(/^ready (.+)$/);
        if (!ready) continue;
        clearTimeout(timer);
        resolve({
          address: ready[1],
          shown: () => [...shown],
          click: (id) => proc.stdin.write(`click ${id}\n`),
          stop: async () => {
            proc.stdin.end();
            await stopProcess(proc);
          },
        });
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the notice service exited (${code}):\n${out}`));
    });
  });
}
