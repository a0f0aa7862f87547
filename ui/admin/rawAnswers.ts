// Helpers of the administration screens that call the server directly and read the answer
// themselves: the JSON of an answer, its refusal text and the clipboard.
import { rawFetch } from '../core/request';

/** The answer's JSON, or null when the body is empty or not JSON. */
export async function jsonOf(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text()) as unknown;
  } catch {
    return null;
  }
}

/** The answer's `detail` when it is a non-empty text. */
export function detailOf(answer: unknown): string | undefined {
  if (answer && typeof answer === 'object') {
    const detail = (answer as { detail?: unknown }).detail;
    if (typeof detail === 'string' && detail) return detail;
  }
  return undefined;
}

export interface RawAnswer {
  ok: boolean;
  body: unknown;
}

/** A direct call with the bearer token; a body is sent as JSON. Rejects only when no answer arrives. */
export async function callRaw(path: string, method = 'GET', body?: unknown): Promise<RawAnswer> {
  const init: RequestInit = { method };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  const response = await rawFetch(path, init);
  return { ok: response.ok, body: await jsonOf(response) };
}

/** Writes text to the clipboard without waiting; a refusal is not reported. */
export function copyText(text: string): void {
  try {
    void navigator.clipboard?.writeText(text).catch(() => undefined);
  } catch {
    // no clipboard in this page
  }
}
