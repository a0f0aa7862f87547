/* global setTimeout, clearTimeout */
// Starts a server process for a bench and waits for the lines it prints once
// it listens.
import { spawn } from 'node:child_process';

// Runs `exe` with `args`; resolves { child, ...found } as soon as `ready(out)`
// returns an object for the standard output read so far.
export function startProcess(exe, args, ready) {
  const child = spawn(exe, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolvePromise, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${out}`)), 20_000);
    child.on('exit', (code) => reject(new Error(`server exited (${code}):\n${out}`)));
    child.stdout.on('data', (data) => {
      out += data;
      const found = ready(out);
      if (found) {
        clearTimeout(timer);
        resolvePromise({ child, ...found });
      }
    });
  });
}
