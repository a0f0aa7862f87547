import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { MessageFrame } from '../../core/notices';
import { renderScreen } from '../../testing/renderScreen';
import { stubFetch } from '../../testing/fakeFetch';
import { useAuthStore } from '../../core/useAuthStore';
import { authApi } from '../../core/api';
import { phonePrecheck, PHONE_PATTERN } from './phone';
import Login from './Login';
import SignInRoute from '../../core/SignInRoute';

const authInitial = useAuthStore.getState();

describe('phone rules', () => {
  it.each([
    { phone: '13800000000', precheck: true, form: true },
    { phone: '1abcdefghij', precheck: true, form: false },
    { phone: '23800000000', precheck: false, form: false },
    { phone: '1380000000', precheck: false, form: false },
    { phone: '138000000000', precheck: false, form: false },
    { phone: '', precheck: false, form: false },
  ])('$phone: precheck $precheck, form rule $form', ({ phone, precheck, form }) => {
    expect(phonePrecheck(phone)).toBe(precheck);
    expect(PHONE_PATTERN.test(phone)).toBe(form);
  });
});

describe('Login', { timeout: 20_000 }, () => {
  beforeEach(() => {
    useAuthStore.setState(authInitial, true);
    localStorage.clear();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    window.history.pushState({}, '', '/');
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const type = (placeholder: string, value: string) =>
    fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });

  it('refuses to open the slider check for a five-digit phone', async () => {
    renderScreen(<Login />);
    type('手机号', '13800');
    fireEvent.click(screen.getByRole('button', { name: '获取验证码' }));
    expect(await screen.findByText('请输入正确的手机号')).toBeInTheDocument();
    expect(screen.queryByRole('dialog', { name: '安全验证' })).not.toBeInTheDocument();
  });

  it('a failed sign-in shows exactly one error toast and clears the store error', async () => {
    vi.spyOn(authApi, 'loginByPhone').mockRejectedValue(new Error('验证码错误或已过期'));
    renderScreen(<Login />);
    type('手机号', '13800000001');
    type('验证码', '000000');
    fireEvent.click(screen.getByRole('button', { name: '登录 / 注册' }));
    expect(await screen.findByText('验证码错误或已过期')).toBeInTheDocument();
    expect(screen.getAllByText('验证码错误或已过期')).toHaveLength(1);
    expect(useAuthStore.getState().error).toBeNull();
    expect(screen.getByPlaceholderText('验证码')).toHaveValue('000000');
  });

  it.each([
    // At its own address the sign-in leads to the home screen.
    { at: '/login?invited_by=INV9', invited: 'INV9', then: '/' },
    // In place of a guarded screen it stays there, and the screen takes its place.
    { at: '/settings?invited_by=INV9', invited: 'INV9', then: '/settings?invited_by=INV9' },
    { at: '/login', invited: undefined, then: '/' },
  ])(
    'signed in at $at, with invited_by $invited, the address becomes $then',
    async ({ at, invited, then }) => {
      window.history.pushState({}, '', at);
      const spy = vi.spyOn(authApi, 'loginByPhone').mockResolvedValue({
        access_token: 't',
        user: { id: 1, username: 'u', role: 'user', is_active: true, created_at: '' },
      });
      // The route table shows the sign-in at /login, the guard in place of any other screen.
      renderScreen(at.startsWith('/login') ? <SignInRoute /> : <Login />, at);
      if (invited) expect(screen.getByText('新用户将自动注册 · 已接受邀请')).toBeInTheDocument();
      type('手机号', '13800000001');
      type('验证码', '123456');
      fireEvent.click(screen.getByRole('button', { name: '登录 / 注册' }));
      expect(await screen.findByText('登录成功')).toBeInTheDocument();
      expect(spy).toHaveBeenCalledWith('13800000001', '123456', invited);
      await waitFor(() => expect(screen.getByTestId('location').textContent).toBe(then));
    },
  );

  it('alone, before the route table has loaded, a sign-in at /login changes the address to /', async () => {
    window.history.pushState({}, '', '/login');
    vi.spyOn(authApi, 'loginByPhone').mockResolvedValue({
      access_token: 't',
      user: { id: 1, username: 'u', role: 'user', is_active: true, created_at: '' },
    });
    render(
      <MessageFrame>
        <AntApp>
          <Login />
        </AntApp>
      </MessageFrame>,
    );
    type('手机号', '13800000001');
    type('验证码', '123456');
    fireEvent.click(screen.getByRole('button', { name: '登录 / 注册' }));
    expect(await screen.findByText('登录成功')).toBeInTheDocument();
    expect(window.location.pathname).toBe('/');
  });

  it('rejects a phone of letters and a short code at submit', async () => {
    const spy = vi.spyOn(authApi, 'loginByPhone');
    renderScreen(<Login />);
    expect(screen.getByText('新用户将自动注册')).toBeInTheDocument();
    type('手机号', '1abcdefghij');
    type('验证码', '123');
    fireEvent.click(screen.getByRole('button', { name: '登录 / 注册' }));
    expect(await screen.findByText('请输入正确的手机号')).toBeInTheDocument();
    expect(await screen.findByText('验证码为6位数字')).toBeInTheDocument();
    expect(spy).not.toHaveBeenCalled();
  });

  it.each([
    { idle: 'never comes', when: () => undefined },
    { idle: 'comes first', when: (task: () => void) => void setTimeout(task, 0) },
  ])(
    'opens the slider check on "获取验证码" when the page\'s idle time $idle',
    async ({ when }) => {
      // Fresh modules: whether the check's module is in already is module state.
      vi.resetModules();
      vi.stubGlobal('requestIdleCallback', vi.fn(when));
      vi.stubGlobal('cancelIdleCallback', vi.fn());
      const [{ default: FreshLogin }, { renderScreen: freshRender }] = await Promise.all([
        import('./Login'),
        import('../../testing/renderScreen'),
      ]);
      freshRender(<FreshLogin />);
      type('手机号', '13800000001');
      fireEvent.click(screen.getByRole('button', { name: '获取验证码' }));
      expect(await screen.findByTestId('captcha-piece')).toBeInTheDocument();
    },
  );

  async function sendCodeAnswering(response: Response | Error | Promise<Response>) {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const fetchMock = stubFetch(async () => {
      if (response instanceof Error) throw response;
      return response;
    });
    renderScreen(<Login />);
    type('手机号', '13800000001');
    // Only the timers: reading a response body needs the real immediates.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    fireEvent.click(screen.getByRole('button', { name: '获取验证码' }));
    await act(async () => vi.advanceTimersByTime(500));
    fireEvent.mouseDown(screen.getByTestId('captcha-piece'), { clientX: 0 });
    fireEvent.mouseMove(screen.getByTestId('captcha-area'), { clientX: 140 });
    fireEvent.mouseUp(screen.getByTestId('captcha-area'));
    await act(async () => vi.advanceTimersByTime(800));
    // let the answer's body be read (real immediates, fake timers)
    for (let i = 0; i < 10; i++) await act(() => new Promise<void>((r) => setImmediate(r)));
    return fetchMock;
  }

  it('after the slider check sends the code and counts down from 60 to the free button', async () => {
    const fetchMock = await sendCodeAnswering(new Response('{"message":"ok"}', { status: 200 }));
    expect(fetchMock).toHaveBeenCalledWith(`${__ORVANTA_BASE_URL__}/api/auth/send-code`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ phone: '13800000001', type: 'login' }),
    });
    expect(screen.queryByRole('dialog', { name: '安全验证' })).not.toBeInTheDocument();
    expect(screen.getByText('验证码已发送')).toBeInTheDocument();
    // (the busy icon fades out on the toolkit's own timers, hence the patterns)
    expect(screen.getByRole('button', { name: /60s$/ })).toBeDisabled();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.getByRole('button', { name: /59s$/ })).toBeDisabled();
    await act(async () => vi.advanceTimersByTime(58_000));
    expect(screen.getByRole('button', { name: /1s$/ })).toBeDisabled();
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(screen.getByRole('button', { name: /获取验证码$/ })).toBeEnabled();
  });

  it.each([
    {
      name: 'a refusal with detail',
      answer: () => new Response('{"detail":"发送过于频繁"}', { status: 429 }),
      toast: '发送过于频繁',
    },
    {
      name: 'a refusal without detail',
      answer: () => new Response('{}', { status: 500 }),
      toast: '发送失败',
    },
    // a proxy's page or an empty answer: never the browser's own parse error
    {
      name: 'a refusal whose body is HTML',
      answer: () => new Response('<html>502 Bad Gateway</html>', { status: 502 }),
      toast: '发送失败',
    },
    {
      name: 'a refusal with an empty body',
      answer: () => new Response('', { status: 502 }),
      toast: '发送失败',
    },
    {
      name: 'a busy server',
      answer: () => new Response('', { status: 503 }),
      toast: '服务器繁忙，请稍后重试',
    },
    {
      name: 'a network failure',
      answer: () => new TypeError('Failed to fetch'),
      toast: 'Failed to fetch',
    },
  ])('$name shows "$toast" and starts no countdown', async ({ answer, toast }) => {
    await sendCodeAnswering(answer());
    expect(screen.getByText(toast)).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.getByRole('button', { name: /获取验证码$/ })).toBeEnabled();
  });

  it('an accepted send whose body is not JSON still counts as sent', async () => {
    await sendCodeAnswering(new Response('OK', { status: 200 }));
    expect(screen.getByText('验证码已发送')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /60s$/ })).toBeDisabled();
  });

  it('the code button stays disabled while the code is on its way', async () => {
    let answer: (response: Response) => void = () => undefined;
    const fetchMock = await sendCodeAnswering(
      new Promise<Response>((resolve) => (answer = resolve)),
    );
    const button = screen.getByRole('button', { name: /获取验证码$/ });
    expect(button).toBeDisabled();
    fireEvent.click(button);
    await act(async () => vi.advanceTimersByTime(500));
    expect(screen.queryByTestId('captcha-backdrop')).not.toBeInTheDocument();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    answer(new Response('{}', { status: 200 }));
    for (let i = 0; i < 10; i++) await act(() => new Promise<void>((r) => setImmediate(r)));
    expect(screen.getByRole('button', { name: /60s$/ })).toBeDisabled();
  });

  it('closing the slider check sends nothing', async () => {
    const fetchMock = stubFetch();
    renderScreen(<Login />);
    type('手机号', '13800000001');
    fireEvent.click(screen.getByRole('button', { name: '获取验证码' }));
    fireEvent.click(await screen.findByTestId('captcha-backdrop'));
    await waitFor(() => expect(screen.queryByTestId('captcha-backdrop')).not.toBeInTheDocument());
    expect(fetchMock).not.toHaveBeenCalled();
  });
});
