// The HTTP side of the reply endpoints: the POST itself, the failure text of a refused answer
// and the small helpers the conversation reads the answers with.
import { detailOfBody, errorText } from '../../core/errors';
import { rawFetch } from '../../core/request';

/** True for the rejection of a request or stream that was stopped on purpose. */
export const wasStopped = (signal: AbortSignal | undefined) => Boolean(signal?.aborted);

/** The failure text of a reply endpoint's non-2xx answer. */
export async function failureOf(response: Response): Promise<string> {
  let body = '';
  try {
    body = await response.text();
  } catch {
    // an unreadable body carries no detail
  }
  return detailOfBody(body) ?? `API 错误: ${response.status}`;
}

/** The server's answer to a body over its limit. */
const TOO_LARGE = '请求体过大';

/** What a failed send tells the user: why, when the reason is known. */
export function sendFailure(error: unknown): string {
  const text = errorText(error);
  if (text.includes(TOO_LARGE) || text.includes(': 413')) {
    return '发送失败：消息超过服务器允许的大小（8 MB），请删除部分图片后重试';
  }
  return '发送失败';
}

/** POSTs JSON; aborting `signal` closes the request, and with it the server's replies. */
export function postJson(path: string, body: unknown, signal?: AbortSignal): Promise<Response> {
  return rawFetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    signal,
  });
}

export const text = (value: unknown) =>
  typeof value === 'string' ? value : value == null ? '' : String(value);

/** A random wait of 200 to 500 ms between the free-mode replies. */
export const staggerDelay = () => 200 + Math.random() * 300;
