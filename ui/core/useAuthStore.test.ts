import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { stubFetch } from '../testing/fakeFetch';
import { authApi } from './api';
import { getToken, getUser, setToken, setUser } from './request';
import { useAuthStore } from './useAuthStore';

const USER = {
  id: 7,
  username: 'u7',
  role: 'user',
  is_active: true,
  created_at: '2025-01-01T00:00:00',
};
const initial = useAuthStore.getState();

describe('useAuthStore', () => {
  beforeEach(() => {
    localStorage.clear();
    useAuthStore.setState(initial, true);
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    { stored: 'token only', token: 't', user: null, signedIn: false },
    { stored: 'user only', token: null, user: USER, signedIn: false },
    { stored: 'both', token: 't', user: USER, signedIn: true },
  ])('init with $stored signs in: $signedIn', ({ token, user, signedIn }) => {
    if (token) setToken(token);
    if (user) setUser(user);
    useAuthStore.getState().init();
    const s = useAuthStore.getState();
    expect(s.token !== null && s.user !== null).toBe(signedIn);
  });

  it('loginByPhone stores and holds the session, logging the user but not the token', async () => {
    const spy = vi
      .spyOn(authApi, 'loginByPhone')
      .mockResolvedValue({ access_token: 'tok-xyz', user: USER });
    await useAuthStore.getState().loginByPhone('13800000001', '123456', 'INV');
    expect(spy).toHaveBeenCalledWith('13800000001', '123456', 'INV');
    expect(useAuthStore.getState()).toMatchObject({
      token: 'tok-xyz',
      user: USER,
      loading: false,
      error: null,
    });
    expect(getToken()).toBe('tok-xyz');
    expect(getUser()).toEqual(USER);
    expect(JSON.stringify(vi.mocked(console.log).mock.calls)).not.toContain('tok-xyz');
  });

  it.each([
    { thrown: new Error('验证码错误'), message: '验证码错误' },
    { thrown: 'plain text', message: '登录失败' },
  ])(
    'a failed sign-in keeps the session, sets error "$message" and rejects',
    async ({ thrown, message }) => {
      useAuthStore.setState({ token: 'old', user: USER });
      vi.spyOn(authApi, 'loginByPhone').mockRejectedValue(thrown);
      await expect(useAuthStore.getState().loginByPhone('1', '2')).rejects.toBe(thrown);
      expect(useAuthStore.getState()).toMatchObject({
        token: 'old',
        user: USER,
        loading: false,
        error: message,
      });
    },
  );

  it('login uses the password call with the same contract', async () => {
    const spy = vi.spyOn(authApi, 'login').mockResolvedValue({ access_token: 'p', user: USER });
    await useAuthStore.getState().login('alice', 'pw');
    expect(spy).toHaveBeenCalledWith({ username: 'alice', password: 'pw' });
    expect(useAuthStore.getState().token).toBe('p');
  });

  it('logout clears storage and session but leaves a previous error', () => {
    stubFetch(() => new Promise(() => {}));
    setToken('t');
    setUser(USER);
    useAuthStore.setState({ token: 't', user: USER, error: '旧错误' });
    useAuthStore.getState().logout();
    expect(useAuthStore.getState()).toMatchObject({ token: null, user: null, error: '旧错误' });
    expect(localStorage.length).toBe(0);
    useAuthStore.getState().clearError();
    expect(useAuthStore.getState().error).toBeNull();
  });
});

describe('sign-out revokes the token on the server without waiting', () => {
  beforeEach(() => {
    localStorage.clear();
    useAuthStore.setState(initial, true);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  function signedIn() {
    setToken('old-token');
    setUser(USER);
    useAuthStore.setState({ token: 'old-token', user: USER });
  }

  it('posts the stored token to /api/auth/logout and clears the session while the call still runs', () => {
    const fetchMock = stubFetch(() => new Promise<Response>(() => {}));
    signedIn();
    useAuthStore.getState().logout();
    expect(useAuthStore.getState()).toMatchObject({ token: null, user: null });
    expect(getToken()).toBeNull();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`${__ORVANTA_BASE_URL__}/api/auth/logout`);
    expect(init.method).toBe('POST');
    expect(init.headers).toMatchObject({ Authorization: 'Bearer old-token' });
  });

  it('asks nothing of the server when no token is stored', () => {
    const fetchMock = stubFetch();
    useAuthStore.getState().logout();
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it.each([
    {
      answer: 'a 404 from a server without the route',
      reply: () => Promise.resolve(new Response('Not Found', { status: 404 })),
    },
    {
      answer: 'a late 401',
      reply: () => Promise.resolve(new Response('{"detail":"x"}', { status: 401 })),
    },
    { answer: 'a network failure', reply: () => Promise.reject(new TypeError('Failed to fetch')) },
  ])('$answer neither surfaces nor touches a newer session', async ({ reply }) => {
    stubFetch(reply);
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    signedIn();
    useAuthStore.getState().logout();
    // the user signs in again before the revocation is answered
    setToken('new-token');
    setUser(USER);
    await new Promise((r) => setTimeout(r, 0));
    process.off('unhandledRejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
    expect(getToken()).toBe('new-token');
    expect(getUser()).toEqual(USER);
  });
});
