// The native host's IPC bridge. The host injects `window.__orvantaIpc`; the
// interface reaches every host command through `invoke` only.

export interface OrvantaIpc {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __orvantaIpc?: OrvantaIpc;
  }
}

/** Calls a host command; rejects when the page is not inside the host. */
export function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const ipc = typeof window !== 'undefined' ? window.__orvantaIpc : undefined;
  if (!ipc || typeof ipc.invoke !== 'function') {
    return Promise.reject(new Error(`host bridge unavailable: ${command}`));
  }
  return ipc.invoke(command, args) as Promise<T>;
}

/** Opens an address with the system's default handler through the host. */
export function openExternal(path: string): Promise<void> {
  return invoke<null>('open_external', { path }).then(() => undefined);
}
