// A private X server for tests that open real windows.
import { spawn, type ChildProcess } from 'node:child_process';
import { stopProcess } from './processes';

export interface VirtualDisplay {
  display: string;
  stop: () => Promise<void>;
}

/** Starts Xvfb on a free display number (Xvfb picks it and reports it). */
export function startXvfb(width = 1920, height = 1080): Promise<VirtualDisplay> {
  return new Promise((resolvePromise, reject) => {
    const proc: ChildProcess = spawn(
      'Xvfb',
      ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] },
    );
    let errors = '';
    let number = '';
    const timer = setTimeout(() => {
      void stopProcess(proc);
      reject(new Error(`Xvfb did not start:\n${errors}`));
    }, 15_000);
    proc.stderr!.on('data', (chunk: Buffer) => {
      errors += chunk.toString();
    });
    proc.stdio[3]!.on('data', (chunk: Buffer) => {
      number += chunk.toString();
      if (!number.includes('\n')) return;
      clearTimeout(timer);
      resolvePromise({ display: `:${number.trim()}`, stop: () => stopProcess(proc) });
    });
    proc.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited (${code}):\n${errors}`));
    });
  });
}
