import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { stubFetch } from '../testing/fakeFetch';

type RequestModule = typeof import('./request');

const TOKEN = 'secret-token-abc';
const USER = {
  id: 1,
  username: 'u',
  role: 'user',
  is_active: true,
  created_at: '2025-01-01T00:00:00',
};

interface Answer {
  status: number;
  body: string;
}

/** Loads a fresh copy of the layer so that its one-time transport choice is made again. */
async function loadLayer(): Promise<RequestModule> {
  vi.resetModules();
  return import('./request');
}

function hostAnswering(answer: Answer) {
  return vi.fn(async (_command: string, _args: Record<string, unknown>) => ({
    status: answer.status,
    ok: answer.status >= 200 && answer.status < 300,
    body: answer.body,
  }));
}

// The failure table, run through both transports.
const FAILURES: { name: string; path: string; answer: Answer; message: string; clears: boolean }[] =
  [
    {
      name: '401 on sign-in',
      path: '/api/auth/login',
      answer: { status: 401, body: '' },
      message: '用户名或密码错误',
      clears: false,
    },
    {
      name: '401 elsewhere',
      path: '/api/groups',
      answer: { status: 401, body: '' },
      message: '登录已过期，请重新登录',
      clears: true,
    },
    {
      name: '401 on phone sign-in',
      path: '/api/auth/login-by-phone',
      answer: { status: 401, body: '{"detail":"x"}' },
      message: '登录已过期，请重新登录',
      clears: true,
    },
    {
      name: '404 with detail',
      path: '/api/x',
      answer: { status: 404, body: '{"detail":"找不到"}' },
      message: '找不到',
      clears: false,
    },
    {
      name: '500 not JSON',
      path: '/api/x',
      answer: { status: 500, body: 'oops' },
      message: '请求失败: 500',
      clears: false,
    },
    {
      name: '400 empty detail',
      path: '/api/x',
      answer: { status: 400, body: '{"detail":""}' },
      message: '请求失败: 400',
      clears: false,
    },
    {
      name: '422 list detail',
      path: '/api/x',
      answer: { status: 422, body: '{"detail":[{"msg":"a"},{"msg":"b"}]}' },
      message: 'a; b',
      clears: false,
    },
    {
      name: '503 when busy',
      path: '/api/x',
      answer: { status: 503, body: '{"detail":"服务器连接数已满，请稍后重试"}' },
      message: '服务器繁忙，请稍后重试',
      clears: false,
    },
    {
      name: '503 on sign-in',
      path: '/api/auth/login',
      answer: { status: 503, body: '' },
      message: '服务器繁忙，请稍后重试',
      clears: false,
    },
    {
      name: '2xx empty body',
      path: '/api/x',
      answer: { status: 200, body: '' },
      message: '响应解析失败',
      clears: false,
    },
    {
      name: '2xx not JSON',
      path: '/api/x',
      answer: { status: 200, body: '<html>' },
      message: '响应解析失败',
      clears: false,
    },
  ];

describe.each(['direct', 'host'] as const)('request over the %s transport', (transport) => {
  let layer: RequestModule;
  let fetchMock: Mock;
  let invokeMock: ReturnType<typeof hostAnswering>;

  async function setUp(answer: Answer) {
    fetchMock = stubFetch(async () => new Response(answer.body || null, { status: answer.status }));
    invokeMock = hostAnswering(answer);
    if (transport === 'host') {
      window.__ORVANTA__ = {};
      window.__orvantaIpc = { invoke: invokeMock };
    }
    layer = await loadLayer();
    expect(layer.transport).toBe(transport);
  }

  /** What was sent: url, method, headers as a record, body. */
  function sent() {
    if (transport === 'direct') {
      const [url, init] = fetchMock.mock.calls[0];
      return {
        url,
        method: init!.method,
        headers: init!.headers as Record<string, string>,
        body: init!.body ?? null,
      };
    }
    const [command, args] = invokeMock.mock.calls[0];
    expect(command).toBe('http_request');
    const headers = Object.fromEntries(args.headers as [string, string][]);
    return { url: args.url, method: args.method, headers, body: args.body };
  }

  const callCount = () =>
    transport === 'direct' ? fetchMock.mock.calls.length : invokeMock.mock.calls.length;

  beforeEach(() => {
    localStorage.clear();
  });

  afterEach(() => {
    delete window.__ORVANTA__;
    delete window.__orvantaIpc;
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it.each(FAILURES)('$name rejects with "$message"', async ({ path, answer, message, clears }) => {
    await setUp(answer);
    layer.setToken(TOKEN);
    layer.setUser(USER);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const requireAuth = !path.startsWith('/api/auth/');
    await expect(layer.request(path, { method: 'POST', requireAuth })).rejects.toThrow(message);
    expect(layer.getToken()).toBe(clears ? null : TOKEN);
    expect(layer.getUser()).toEqual(clears ? null : USER);
  });

  it('rejects "未登录" without sending or logging when no token is stored', async () => {
    await setUp({ status: 200, body: '[]' });
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(layer.request('/api/users')).rejects.toThrow('未登录');
    expect(callCount()).toBe(0);
    expect(log).not.toHaveBeenCalled();
    expect(err).not.toHaveBeenCalled();
  });

  it('sends the bearer token, JSON content type and body, and never logs the token', async () => {
    await setUp({ status: 200, body: '{"ok":1}' });
    layer.setToken(TOKEN);
    const lines: unknown[][] = [];
    vi.spyOn(console, 'log').mockImplementation((...args) => lines.push(args));
    await expect(layer.request('/api/groups', { method: 'PUT', body: { a: 1 } })).resolves.toEqual({
      ok: 1,
    });
    const s = sent();
    expect(s.url).toBe(`${__ORVANTA_BASE_URL__}/api/groups`);
    expect(s.method).toBe('PUT');
    expect(s.headers).toEqual({
      'Content-Type': 'application/json',
      Authorization: `Bearer ${TOKEN}`,
    });
    expect(s.body).toBe('{"a":1}');
    expect(JSON.stringify(lines)).not.toContain(TOKEN);
    const tag = transport === 'direct' ? '[API Web]' : '[API Host]';
    expect(lines.every((l) => String(l[0]).startsWith(tag))).toBe(true);
  });

  it('sends no credential when requireAuth is false, even with a stored token', async () => {
    await setUp({ status: 200, body: '{}' });
    layer.setToken(TOKEN);
    vi.spyOn(console, 'log').mockImplementation(() => {});
    await layer.request('/api/auth/login', {
      method: 'POST',
      body: { username: 'a' },
      requireAuth: false,
    });
    expect(sent().headers).toEqual({ 'Content-Type': 'application/json' });
  });

  it.each([undefined, null, false, 0, ''])(
    'sends no body for the empty body %s but keeps the content type',
    async (body) => {
      await setUp({ status: 200, body: '[]' });
      layer.setToken(TOKEN);
      vi.spyOn(console, 'log').mockImplementation(() => {});
      await expect(layer.request('/api/x', { method: 'POST', body })).resolves.toEqual([]);
      expect(sent().body).toBeNull();
      expect(sent().headers['Content-Type']).toBe('application/json');
      expect(sent().method).toBe('POST');
    },
  );

  it('defaults to GET', async () => {
    await setUp({ status: 200, body: '"text"' });
    layer.setToken(TOKEN);
    vi.spyOn(console, 'log').mockImplementation(() => {});
    await expect(layer.request('/api/x')).resolves.toBe('text');
    expect(sent().method).toBe('GET');
  });
});

describe('host transport failures', () => {
  afterEach(() => {
    delete window.__ORVANTA__;
    delete window.__orvantaIpc;
    vi.restoreAllMocks();
  });

  it('logs a failing command under [API Host] and passes the error on unchanged', async () => {
    const failure = new Error('connection refused');
    window.__ORVANTA__ = {};
    window.__orvantaIpc = { invoke: vi.fn().mockRejectedValue(failure) };
    const layer = await loadLayer();
    layer.setToken(TOKEN);
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(layer.request('/api/x')).rejects.toBe(failure);
    expect(err).toHaveBeenCalledWith('[API Host] 请求失败:', failure);
  });

  it('is not chosen when only the IPC bridge is present', async () => {
    window.__orvantaIpc = { invoke: vi.fn() };
    const layer = await loadLayer();
    expect(layer.transport).toBe('direct');
  });
});

describe('stored session', () => {
  it('reads back what was stored and forgets both keys on clearAuth', async () => {
    const layer = await loadLayer();
    localStorage.clear();
    expect(layer.getToken()).toBeNull();
    expect(layer.getUser()).toBeNull();
    layer.setToken('t');
    layer.setUser(USER);
    expect(localStorage.getItem('orvanta_token')).toBe('t');
    expect(JSON.parse(localStorage.getItem('orvanta_user')!)).toEqual(USER);
    layer.clearAuth();
    expect(localStorage.length).toBe(0);
  });

  it('treats a stored user that is not JSON as no user', async () => {
    const layer = await loadLayer();
    localStorage.setItem('orvanta_user', '{broken');
    expect(layer.getUser()).toBeNull();
  });
});

describe('file download', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it.each([
    { header: 'attachment; filename="chat 1.md"', name: 'chat 1.md' },
    { header: 'attachment; filename=plain.json', name: 'plain.json' },
    { header: null, name: 'chat_export.md' },
    { header: 'attachment', name: 'chat_export.md' },
  ])('names the file $name for Content-Disposition $header', async ({ header, name }) => {
    const layer = await loadLayer();
    layer.setToken(TOKEN);
    const headers: Record<string, string> = header ? { 'Content-Disposition': header } : {};
    const fetchMock = stubFetch(async () => new Response('data', { status: 200, headers }));
    URL.createObjectURL = vi.fn(() => 'blob:x');
    URL.revokeObjectURL = vi.fn();
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      expect(this.download).toBe(name);
    });
    await expect(
      layer.downloadFile('/api/groups/1/export?format=markdown', 'chat_export.md'),
    ).resolves.toBe(name);
    expect(click).toHaveBeenCalledTimes(1);
    expect(fetchMock).toHaveBeenCalledWith(
      `${__ORVANTA_BASE_URL__}/api/groups/1/export?format=markdown`,
      {
        headers: { Authorization: `Bearer ${TOKEN}` },
      },
    );
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:x');
  });

  it('rejects raw calls and downloads answered 503 with the busy text', async () => {
    const layer = await loadLayer();
    stubFetch(async () => new Response('{"detail":"x"}', { status: 503 }));
    await expect(layer.rawFetch('/api/x')).rejects.toThrow('服务器繁忙，请稍后重试');
    await expect(layer.downloadFile('/api/x', 'f.md')).rejects.toThrow('服务器繁忙，请稍后重试');
  });

  it('rejects with "导出失败" on a non-2xx answer', async () => {
    const layer = await loadLayer();
    stubFetch(async () => new Response('{"detail":"no"}', { status: 403 }));
    await expect(layer.downloadFile('/api/x', 'f.md')).rejects.toThrow('导出失败');
  });
});
