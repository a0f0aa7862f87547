// The desktop host's serve mode: the embedded interface with its real policy.
import { existsSync } from 'node:fs';
import { HOST_BIN } from './env';
import { startProcess } from './processes';

export interface ServedInterface {
  url: string;
  stop: () => Promise<void>;
}

export async function startHost(port: number): Promise<ServedInterface> {
  if (!existsSync(HOST_BIN)) throw new Error(`host not built: ${HOST_BIN}`);
  const started = await startProcess(
    HOST_BIN,
    ['--serve', '--port', String(port)],
    /Serving the interface on (http:\/\/127\.0\.0\.1:\d+)\//,
  );
  return { url: started.match[1], stop: started.stop };
}
