// Test helpers for the page's fetch: a recorder put in its place, and the answers tests give it.
// The recorder stays until `vi.unstubAllGlobals()`; each call of `stubFetch` starts a fresh one.
import { vi, type Mock } from 'vitest';

export type FetchAnswer = (url: string, init?: RequestInit) => Response | Promise<Response>;

/**
 * Puts a recorder in place of fetch and returns it. It answers with `answer` when given (a
 * promise, as fetch does), until a test gives it other answers (`mockResolvedValue`, ...).
 */
export function stubFetch(answer?: FetchAnswer): Mock {
  const fetchMock = vi.fn(answer && (async (url: string, init?: RequestInit) => answer(url, init)));
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

/** An answer with `value` as its JSON body. */
export const jsonResponse = (value: unknown, status = 200, headers?: HeadersInit) =>
  new Response(JSON.stringify(value), { status, headers });

/** An answer whose body arrives as `chunks`, one read each, and then ends. */
export function streamResponse(chunks: string | string[], status = 200): Response {
  const encoder = new TextEncoder();
  const parts = typeof chunks === 'string' ? [chunks] : chunks;
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const part of parts) controller.enqueue(encoder.encode(part));
      controller.close();
    },
  });
  return new Response(body, { status });
}

/** One server-sent event as the reply endpoints write it. */
export const sseEvent = (event: string, data: object) =>
  `event: ${event}\ndata: ${JSON.stringify(data)}\n`;

/**
 * Answers by the end of the request's path, its query left out: a route is a JSON body, or a
 * function for any other answer. `routes` is read at each call, so a test may change it; a
 * path no route ends with gets `fallback`, a JSON body or a function as a route is.
 */
export function answerByPath(routes: Record<string, unknown>, fallback: unknown = {}): FetchAnswer {
  const answer = (route: unknown, url: string, init?: RequestInit) =>
    typeof route === 'function' ? (route as FetchAnswer)(url, init) : jsonResponse(route);
  return async (url, init) => {
    const path = String(url)
      .replace(/^https?:\/\/[^/]+/, '')
      .split('?')[0];
    const key = Object.keys(routes).find((k) => path.endsWith(k));
    return answer(key === undefined ? fallback : routes[key], String(url), init);
  };
}
