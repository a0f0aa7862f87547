// The endpoint catalogue: the platform calls shared by several screens and stores.
import { liveConnectionQuery } from './liveConnection';
import { downloadFile, rawFetch, request } from './request';
import type { AuthResult, UserRecord } from './types';

export { request };

export interface HistoryOptions {
  days?: number;
  before?: string;
  /** Newer than this time (oldest first). */
  after?: string;
  /** The page holding this message id. */
  around?: string;
  limit?: number;
}

/** "?days=..&before=..&limit=.." from the options present (not zero or empty), or "". */
export function buildHistoryQuery(options: HistoryOptions = {}): string {
  const params = new URLSearchParams();
  if (options.days) params.append('days', String(options.days));
  if (options.before) params.append('before', options.before);
  if (options.after) params.append('after', options.after);
  if (options.around) params.append('around', options.around);
  if (options.limit) params.append('limit', String(options.limit));
  const query = params.toString();
  return query ? `?${query}` : '';
}

type Body = Record<string, unknown>;

async function logged<T>(
  name: string,
  entry: unknown[],
  call: () => Promise<T>,
  shown: (r: T) => unknown,
): Promise<T> {
  console.log(`[authApi] ${name} called with:`, ...entry);
  try {
    const result = await call();
    console.log(`[authApi] ${name} result:`, shown(result));
    return result;
  } catch (error) {
    console.error(`[authApi] ${name} error:`, error);
    throw error;
  }
}

export const authApi = {
  login: (credentials: { username: string; password: string }) =>
    logged(
      'login',
      [credentials.username],
      () =>
        request<AuthResult>('/api/auth/login', {
          method: 'POST',
          body: { username: credentials.username, password: credentials.password },
          requireAuth: false,
        }),
      (r) => r?.user,
    ),
  loginByPhone: (phone: string, code: string, invited_by?: string) => {
    const body: Body = { phone, code };
    if (invited_by !== undefined && invited_by !== null) body.invited_by = invited_by;
    return logged(
      'loginByPhone',
      [phone],
      () =>
        request<AuthResult>('/api/auth/login-by-phone', {
          method: 'POST',
          body,
          requireAuth: false,
        }),
      (r) => r?.user,
    );
  },
  sendCode: (phone: string, type = 'login') =>
    logged(
      'sendCode',
      [phone, type],
      () =>
        request<unknown>('/api/auth/send-code', {
          method: 'POST',
          body: { phone, type },
          requireAuth: false,
        }),
      (r) => r,
    ),
  getMe: () => request<UserRecord>('/api/auth/me'),
  /**
   * Asks the server to revoke the stored token. A raw call: the token is read before this
   * returns, and no answer (a 401, or a 404 from a server without the route) touches storage,
   * which may hold a newer session by the time it arrives. Never rejects.
   */
  logout: (): Promise<void> =>
    rawFetch('/api/auth/logout', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
    }).then(
      () => undefined,
      () => undefined,
    ),
};

export const usersApi = {
  list: () => request<UserRecord[]>('/api/users'),
  create: (body: Body) => request<UserRecord>('/api/users', { method: 'POST', body }),
  update: (id: string | number, body: Body) =>
    request<UserRecord>(`/api/users/${id}`, { method: 'PUT', body }),
  delete: (id: string | number) => request<unknown>(`/api/users/${id}`, { method: 'DELETE' }),
};

export const modelConfigsApi = {
  list: <T = unknown>() => request<T[]>('/api/model-configs'),
  create: <T = unknown>(body: Body) => request<T>('/api/model-configs', { method: 'POST', body }),
  update: <T = unknown>(id: string | number, body: Body) =>
    request<T>(`/api/model-configs/${id}`, { method: 'PUT', body }),
  delete: (id: string | number) =>
    request<unknown>(`/api/model-configs/${id}`, { method: 'DELETE' }),
};

export interface HistoryMessage {
  role: string;
  content: string;
  timestamp: string;
}

export const instancesApi = {
  list: <T = unknown>() => request<T[]>('/api/instances'),
  create: <T = unknown>(body: Body) => request<T>('/api/instances', { method: 'POST', body }),
  update: <T = unknown>(id: string | number, body: Body) =>
    request<T>(`/api/instances/${id}`, { method: 'PUT', body }),
  delete: (id: string | number) => request<unknown>(`/api/instances/${id}`, { method: 'DELETE' }),
  updateStatus: (id: string | number, status: string) =>
    request<unknown>(`/api/instances/${id}/status?status=${status}`, { method: 'PUT' }),
  checkStatus: (id: string | number) =>
    request<{ status: string }>(`/api/instances/${id}/check-status`, { method: 'POST' }),
  checkAllStatus: () =>
    request<{ results: { instance_id: string | number; status: string }[] }>(
      '/api/instances/check-all-status',
      {
        method: 'POST',
      },
    ),
  getMessages: (id: string | number, options?: HistoryOptions) =>
    request<{ messages: HistoryMessage[]; has_more: boolean }>(
      `/api/instances/${id}/messages${buildHistoryQuery(options)}`,
    ),
  restart: (id: string | number) =>
    request<{ message: string }>(`/api/instances/${id}/restart`, { method: 'POST' }),
  diagnose: <T = unknown>(id: string | number) =>
    request<T>(`/api/instances/${id}/diagnose`, { method: 'POST' }),
  clearCache: (id: string | number) =>
    request<{ message: string }>(`/api/instances/${id}/clear-cache`, { method: 'POST' }),
};

export const groupsApi = {
  list: <T = unknown>() => request<T[]>('/api/groups'),
  get: <T = unknown>(id: string | number) => request<T>(`/api/groups/${id}`),
  create: <T = unknown>(body: Body) => request<T>('/api/groups', { method: 'POST', body }),
  /** Names the page's live connection, which the server then leaves out of the write's pushes. */
  update: <T = unknown>(id: string | number, body: Body) =>
    request<T>(`/api/groups/${id}${liveConnectionQuery()}`, { method: 'PUT', body }),
  delete: (id: string | number) => request<unknown>(`/api/groups/${id}`, { method: 'DELETE' }),
  getMessages: <T = unknown>(id: string | number, options?: HistoryOptions) =>
    request<{ messages: T[]; has_more: boolean; has_newer?: boolean }>(
      `/api/groups/${id}/messages${buildHistoryQuery(options)}`,
    ),
  /** Raw call: saves the export through the download procedure; resolves with the file name. */
  export: (id: string | number, format = 'markdown') =>
    downloadFile(
      `/api/groups/${id}/export?format=${format}`,
      `chat_export.${format === 'json' ? 'json' : 'md'}`,
    ),
};

export const platformInstancesApi = {
  getPortStatus: <T = unknown>() => request<T>('/api/platform-instances/port-status'),
  list: <T = unknown>() => request<T[]>('/api/platform-instances'),
  create: (body: Body) => request<unknown>('/api/platform-instances', { method: 'POST', body }),
  get: (id: string | number) => request<unknown>(`/api/platform-instances/${id}`),
  update: (id: string | number, body: Body) =>
    request<unknown>(`/api/platform-instances/${id}`, { method: 'PUT', body }),
  delete: (id: string | number) =>
    request<unknown>(`/api/platform-instances/${id}`, { method: 'DELETE' }),
  stop: (id: string | number) =>
    request<unknown>(`/api/platform-instances/${id}/stop`, { method: 'POST' }),
  start: (id: string | number) =>
    request<unknown>(`/api/platform-instances/${id}/start`, { method: 'POST' }),
  checkHealth: (id: string | number) => request<unknown>(`/api/platform-instances/${id}/health`),
  /** Raw call: the answer is handed over unread; a non-2xx answer rejects with "聊天请求失败". */
  chat: async (id: string | number, messages: unknown[], model?: string, stream?: boolean) => {
    const response = await rawFetch(`/api/platform-instances/${id}/v1/chat/completions`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ model: model || 'default', messages, stream: stream ?? false }),
    });
    if (!response.ok) throw new Error('聊天请求失败');
    return response;
  },
  getModels: (id: string | number) => request<unknown>(`/api/platform-instances/${id}/v1/models`),
};
