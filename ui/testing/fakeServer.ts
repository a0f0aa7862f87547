// Test helper: answers the page's fetch calls from a table of "METHOD /path" routes and
// records every call it receives.
import { vi } from 'vitest';
import { BASE_URL } from '../core/request';

export type Reply = { status?: number; body?: unknown } | 'network-error';
export type Route = Reply | ((call: FakeCall) => Reply);

export interface FakeCall {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: BodyInit | null | undefined;
}

export function fakeServer(routes: Record<string, Route>) {
  const calls: FakeCall[] = [];
  const spy = vi.spyOn(globalThis, 'fetch').mockImplementation(async (input, init) => {
    const url = String(input);
    const path = url.startsWith(BASE_URL) ? url.slice(BASE_URL.length) : url;
    const call: FakeCall = {
      method: init?.method ?? 'GET',
      path,
      headers: (init?.headers as Record<string, string>) ?? {},
      body: init?.body,
    };
    calls.push(call);
    const route = routes[`${call.method} ${path}`];
    const reply =
      typeof route === 'function'
        ? route(call)
        : (route ?? { status: 404, body: { detail: 'no route' } });
    if (reply === 'network-error') throw new TypeError('Failed to fetch');
    const text = reply.body === undefined ? '' : JSON.stringify(reply.body);
    return new Response(text, { status: reply.status ?? 200 });
  });
  return {
    calls,
    routes,
    spy,
    /** The calls made to `method path`. */
    callsTo: (method: string, path: string) =>
      calls.filter((c) => c.method === method && c.path === path),
  };
}
