// The platform request layer: the one way the interface calls the platform
// server's REST interface, plus the stored session (token and user record).
import { detailOfBody } from './errors';
import type { UserRecord } from './types';

export const BASE_URL: string = __ORVANTA_BASE_URL__;
export const TOKEN_KEY = 'orvanta_token';
export const USER_KEY = 'orvanta_user';

const LOGIN_PATH = '/api/auth/login';

/** What every screen shows when the server is too busy to take a call (503). */
export const BUSY_TEXT = '服务器繁忙，请稍后重试';

/** The window event sent whenever a call meets a busy server; the frame shows BUSY_TEXT for it. */
export const BUSY_EVENT = 'orvanta:server-busy';

function busy(): Error {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(BUSY_EVENT));
  return new Error(BUSY_TEXT);
}

/** Passes an answer on, or rejects with BUSY_TEXT (and announces it) when the server answered 503. */
export function refuseBusy(response: Response): Response {
  if (response.status === 503) throw busy();
  return response;
}

export interface RequestOptions {
  method?: string;
  body?: unknown;
  requireAuth?: boolean;
}

// ---- stored session -------------------------------------------------------

export function getToken(): string | null {
  return localStorage.getItem(TOKEN_KEY);
}

export function setToken(token: string): void {
  localStorage.setItem(TOKEN_KEY, token);
}

export function getUser(): UserRecord | null {
  const raw = localStorage.getItem(USER_KEY);
  if (raw === null) return null;
  try {
    return JSON.parse(raw) as UserRecord;
  } catch {
    // Only JSON is ever stored here; anything else counts as no user.
    return null;
  }
}

export function setUser(user: UserRecord): void {
  localStorage.setItem(USER_KEY, JSON.stringify(user));
}

export function clearAuth(): void {
  localStorage.removeItem(TOKEN_KEY);
  localStorage.removeItem(USER_KEY);
}

// ---- transports -----------------------------------------------------------

/** The host's global scripting object; its presence selects the host transport. */
declare global {
  interface Window {
    __ORVANTA__?: unknown;
  }
}

interface HostHttpResponse {
  status: number;
  ok: boolean;
  body: string;
}

/** Empty-valued bodies (no value, null, false, 0, "") send no body at all. */
function encodeBody(body: unknown): string | null {
  return body ? JSON.stringify(body) : null;
}

/** Steps shared by both transports once the answer's status and body are known. */
async function settle(
  path: string,
  status: number,
  ok: boolean,
  readBody: () => Promise<string>,
): Promise<unknown> {
  if (status === 401) {
    if (path === LOGIN_PATH) throw new Error('用户名或密码错误');
    clearAuth();
    throw new Error('登录已过期，请重新登录');
  }
  if (status === 503) throw busy();
  const text = await readBody();
  if (!ok) throw new Error(detailOfBody(text) ?? `请求失败: ${status}`);
  try {
    return JSON.parse(text);
  } catch {
    throw new Error('响应解析失败');
  }
}

async function directRequest(
  path: string,
  method: string,
  body: unknown,
  requireAuth: boolean,
): Promise<unknown> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (requireAuth) {
    const token = getToken();
    if (!token) throw new Error('未登录');
    headers.Authorization = `Bearer ${token}`;
  }
  const url = BASE_URL + path;
  console.log('[API Web] fetch:', url, method);
  const encoded = encodeBody(body);
  const init: RequestInit = { method, headers };
  if (encoded !== null) init.body = encoded;
  const response = await fetch(url, init);
  console.log('[API Web] 响应:', response.status, response.ok);
  return settle(path, response.status, response.ok, () => response.text());
}

async function hostRequest(
  path: string,
  method: string,
  body: unknown,
  requireAuth: boolean,
): Promise<unknown> {
  const headers: [string, string][] = [['Content-Type', 'application/json']];
  if (requireAuth) {
    const token = getToken();
    if (!token) throw new Error('未登录');
    headers.push(['Authorization', `Bearer ${token}`]);
  }
  const url = BASE_URL + path;
  try {
    const { invoke } = await import('./bridge');
    console.log('[API Host] 调用 http_request:', url, method);
    const answer = await invoke<HostHttpResponse>('http_request', {
      url,
      method,
      headers,
      body: encodeBody(body),
    });
    console.log('[API Host] 响应:', answer.status, answer.ok);
    return await settle(path, answer.status, answer.ok, async () => answer.body ?? '');
  } catch (error) {
    console.error('[API Host] 请求失败:', error);
    throw error;
  }
}

/** Chosen once when this module is loaded. */
export const transport: 'host' | 'direct' =
  typeof window !== 'undefined' && window.__ORVANTA__ ? 'host' : 'direct';

/** Calls the platform server and resolves with the parsed JSON answer. */
export function request<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  const method = options.method ?? 'GET';
  const requireAuth = options.requireAuth ?? true;
  const send = transport === 'host' ? hostRequest : directRequest;
  return send(path, method, options.body, requireAuth) as Promise<T>;
}

// ---- raw calls --------------------------------------------------------------

/**
 * The one raw call: `BASE_URL` + path with, as its only added header, the bearer credential
 * (`bearer`, by default the stored token; `false` for the calls made before sign-in, which
 * send `init` as it is). No failure mapping but a 503, which rejects with BUSY_TEXT: every
 * other answer is the caller's to read.
 */
export async function rawFetch(
  path: string,
  init: RequestInit = {},
  bearer: string | null | false = getToken(),
): Promise<Response> {
  if (bearer === false) return refuseBusy(await fetch(BASE_URL + path, init));
  const headers = {
    ...(init.headers as Record<string, string> | undefined),
    Authorization: `Bearer ${bearer ?? ''}`,
  };
  return refuseBusy(await fetch(BASE_URL + path, { ...init, headers }));
}

/** The answer's JSON, or null when the body is empty or not JSON. */
async function jsonOf(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text()) as unknown;
  } catch {
    return null;
  }
}

export interface RawAnswer {
  ok: boolean;
  status: number;
  /** The answer's JSON, or null when its body is empty or not JSON. */
  body: unknown;
}

export interface RawOptions {
  /** As `rawFetch`'s `bearer`: by default the stored token. */
  bearer?: string | null | false;
  signal?: AbortSignal;
}

async function rawCall(
  path: string,
  init: RequestInit,
  body: unknown,
  options: RawOptions = {},
): Promise<RawAnswer> {
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  if (options.signal) init.signal = options.signal;
  const response = await rawFetch(
    path,
    init,
    options.bearer === undefined ? getToken() : options.bearer,
  );
  return { ok: response.ok, status: response.status, body: await jsonOf(response) };
}

/**
 * The raw JSON calls, beside `rawFetch` for bytes and streams: a body is sent as JSON (`form`
 * sends form data as it is), and the answer comes back whatever its status, for the caller to
 * read. They reject only when no answer arrives, or with BUSY_TEXT on a 503.
 */
export const rawJson = {
  get: (path: string, options?: RawOptions) => rawCall(path, { method: 'GET' }, undefined, options),
  post: (path: string, body?: unknown, options?: RawOptions) =>
    rawCall(path, { method: 'POST' }, body, options),
  put: (path: string, body?: unknown, options?: RawOptions) =>
    rawCall(path, { method: 'PUT' }, body, options),
  del: (path: string, options?: RawOptions) =>
    rawCall(path, { method: 'DELETE' }, undefined, options),
  form: (path: string, form: FormData, options?: RawOptions) =>
    rawCall(path, { method: 'POST', body: form }, undefined, options),
};

/** GETs a file with the bearer credential; rejects with "导出失败" on a non-2xx answer. */
export async function fetchBlob(path: string): Promise<{ blob: Blob; response: Response }> {
  const response = await rawFetch(path);
  if (!response.ok) throw new Error('导出失败');
  return { blob: await response.blob(), response };
}

/** The file name of a Content-Disposition value, or `fallback` when none is named. */
export function fileNameFromDisposition(disposition: string | null, fallback: string): string {
  if (!disposition) return fallback;
  const at = disposition.indexOf('filename=');
  if (at < 0) return fallback;
  let name = disposition.slice(at + 'filename='.length);
  if (name.startsWith('"')) name = name.slice(1);
  if (name.endsWith('"')) name = name.slice(0, -1);
  return name || fallback;
}

/** Saves bytes through the webview's download mechanism. */
export function saveBlob(blob: Blob, name: string): void {
  const href = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = href;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(href);
}

/** The file-download procedure: GET, name from Content-Disposition, save. */
export async function downloadFile(path: string, defaultName: string): Promise<string> {
  const { blob, response } = await fetchBlob(path);
  const name = fileNameFromDisposition(response.headers.get('Content-Disposition'), defaultName);
  saveBlob(blob, name);
  return name;
}
