import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { authApi, buildHistoryQuery, groupsApi, instancesApi, platformInstancesApi } from './api';
import { setToken } from './request';
import { jsonResponse, stubFetch } from '../testing/fakeFetch';

const BASE = __ORVANTA_BASE_URL__;

describe('buildHistoryQuery', () => {
  it.each([
    { options: undefined, query: '' },
    { options: {}, query: '' },
    { options: { days: 7, limit: 100 }, query: '?days=7&limit=100' },
    {
      options: { limit: 50, before: '2025-03-05T09:07:03.000Z' },
      query: '?before=2025-03-05T09%3A07%3A03.000Z&limit=50',
    },
    { options: { days: 0, before: '', limit: 0 }, query: '' },
    { options: { before: 'a b&c' }, query: '?before=a+b%26c' },
  ])('$options -> "$query"', ({ options, query }) => {
    expect(buildHistoryQuery(options)).toBe(query);
  });
});

describe('endpoint calls', () => {
  let fetchMock: Mock;

  beforeEach(() => {
    localStorage.clear();
    setToken('tok');
    fetchMock = stubFetch(async () => jsonResponse({ user: { id: 1 }, access_token: 'tok2' }));
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const lastCall = () => {
    const [url, init] = fetchMock.mock.calls.at(-1) as [string, RequestInit];
    return {
      url,
      method: init.method,
      body: init.body ? JSON.parse(init.body as string) : undefined,
      init,
    };
  };

  it.each([
    {
      name: 'messages with days and limit',
      run: () => instancesApi.getMessages(3, { days: 7, limit: 100 }),
      url: '/api/instances/3/messages?days=7&limit=100',
      method: 'GET',
    },
    {
      name: 'group messages without options',
      run: () => groupsApi.getMessages('g1'),
      url: '/api/groups/g1/messages',
      method: 'GET',
    },
    {
      name: 'status update in the query',
      run: () => instancesApi.updateStatus(3, 'online'),
      url: '/api/instances/3/status?status=online',
      method: 'PUT',
    },
    {
      name: 'check all statuses',
      run: () => instancesApi.checkAllStatus(),
      url: '/api/instances/check-all-status',
      method: 'POST',
    },
    {
      name: 'platform start',
      run: () => platformInstancesApi.start(9),
      url: '/api/platform-instances/9/start',
      method: 'POST',
    },
  ])('$name', async ({ run, url, method }) => {
    await run();
    expect(lastCall().url).toBe(BASE + url);
    expect(lastCall().method).toBe(method);
  });

  it('loginByPhone leaves invited_by out when absent and sends it when given', async () => {
    await authApi.loginByPhone('13800000001', '123456');
    expect(lastCall().body).toEqual({ phone: '13800000001', code: '123456' });
    expect((lastCall().init.headers as Record<string, string>).Authorization).toBeUndefined();
    await authApi.loginByPhone('13800000001', '123456', 'INV');
    expect(lastCall().body).toEqual({ phone: '13800000001', code: '123456', invited_by: 'INV' });
  });

  it('sendCode defaults the type to "login"', async () => {
    await authApi.sendCode('13800000001');
    expect(lastCall().body).toEqual({ phone: '13800000001', type: 'login' });
  });

  it('authApi logs the user but never the token', async () => {
    const lines: unknown[][] = [];
    vi.mocked(console.log).mockImplementation((...args) => lines.push(args));
    await authApi.login({ username: 'alice', password: 'pw-secret' });
    const text = JSON.stringify(lines);
    expect(text).toContain('[authApi] login called with:');
    expect(text).toContain('[authApi] login result:');
    expect(text).not.toContain('tok2');
    expect(text).not.toContain('pw-secret');
  });

  it('chat sends model "default" and stream false when not given, and fails with "聊天请求失败"', async () => {
    await platformInstancesApi.chat(5, [{ role: 'user', content: 'hi' }]);
    expect(lastCall().url).toBe(`${BASE}/api/platform-instances/5/v1/chat/completions`);
    expect(lastCall().body).toEqual({
      model: 'default',
      messages: [{ role: 'user', content: 'hi' }],
      stream: false,
    });
    expect(lastCall().init.headers).toEqual({
      'Content-Type': 'application/json',
      Authorization: 'Bearer tok',
    });
    fetchMock.mockResolvedValueOnce(new Response('{}', { status: 500 }));
    await expect(platformInstancesApi.chat(5, [])).rejects.toThrow('聊天请求失败');
  });

  it.each([
    { format: undefined, query: 'markdown', name: 'chat_export.md' },
    { format: 'json', query: 'json', name: 'chat_export.json' },
  ])(
    'export with format $format asks for $query and saves $name',
    async ({ format, query, name }) => {
      fetchMock.mockResolvedValueOnce(new Response('x', { status: 200 }));
      URL.createObjectURL = vi.fn(() => 'blob:x');
      URL.revokeObjectURL = vi.fn();
      vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
      await expect(groupsApi.export(4, format)).resolves.toBe(name);
      expect(lastCall().url).toBe(`${BASE}/api/groups/4/export?format=${query}`);
    },
  );
});
