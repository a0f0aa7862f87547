import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { jsonResponse, stubFetch } from '../../testing/fakeFetch';
import { getToken, getUser } from '../../core/request';
import Register from './Register';

const BASE = __ORVANTA_BASE_URL__;
const USER = { id: 3, username: 'new', role: 'user', is_active: true, created_at: '' };

describe('Register', { timeout: 20_000 }, () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('without a code shows "❌ 缺少邀请码" and asks the server nothing', async () => {
    const fetchMock = stubFetch(() => jsonResponse({}));
    renderScreen(<Register />, '/register');
    expect(await screen.findByText('❌ 缺少邀请码')).toBeInTheDocument();
    expect(screen.getByText('请联系管理员获取新的邀请链接')).toBeInTheDocument();
    expect(fetchMock).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: '返回登录' }));
    await waitFor(() => expect(screen.getByTestId('location')).toHaveTextContent(/^\/$/));
  });

  it.each([
    {
      name: 'invalid without message',
      answer: () => jsonResponse({ valid: false }),
      heading: '❌ 邀请码无效',
    },
    {
      name: 'invalid with message',
      answer: () => jsonResponse({ valid: false, message: '邀请码已过期' }, 400),
      heading: '❌ 邀请码已过期',
    },
    {
      name: 'unreadable answer',
      answer: () => new Response('<html>', { status: 502 }),
      heading: '❌ 验证邀请码失败',
    },
  ])('an invitation that is $name shows "$heading"', async ({ answer, heading }) => {
    stubFetch(() => answer());
    renderScreen(<Register />, '/register?code=AB/C');
    expect(screen.getByText('正在验证邀请链接...')).toBeInTheDocument();
    expect(await screen.findByText(heading)).toBeInTheDocument();
  });

  it.each([
    { info: { inviter_name: '张三' }, line: '邀请码有效 · 邀请人: 张三' },
    { info: {}, line: '邀请码有效' },
  ])('a valid invitation shows "$line"', async ({ info, line }) => {
    const fetchMock = stubFetch(() => jsonResponse({ valid: true, info }));
    renderScreen(<Register />, '/register?code=A%26B');
    expect(await screen.findByText(line)).toBeInTheDocument();
    expect(fetchMock.mock.calls[0][0]).toBe(`${BASE}/api/users/invite/verify?code=A%26B`);
  });

  async function fillAndSubmit(nickname?: string) {
    await screen.findByText('🎉 欢迎加入 Orvanta');
    fireEvent.change(screen.getByPlaceholderText('手机号'), { target: { value: '13900000001' } });
    fireEvent.change(screen.getByPlaceholderText('验证码'), { target: { value: '654321' } });
    if (nickname)
      fireEvent.change(screen.getByPlaceholderText('昵称（可选）'), {
        target: { value: nickname },
      });
    fireEvent.click(screen.getByRole('button', { name: '注册' }));
  }

  it.each([{ nickname: undefined }, { nickname: '小李' }])(
    'registers (nickname $nickname), stores the session and opens "/"',
    async ({ nickname }) => {
      const fetchMock = stubFetch((url) =>
        url.includes('/verify')
          ? jsonResponse({ valid: true, info: {} })
          : jsonResponse({ access_token: 'new-token', user: USER }),
      );
      renderScreen(<Register />, '/register?code=INV1', '/register');
      await fillAndSubmit(nickname);
      expect(await screen.findByText('注册成功！')).toBeInTheDocument();
      const [url, init] = fetchMock.mock.calls[1];
      expect(url).toBe(`${BASE}/api/auth/register-by-phone`);
      expect(JSON.parse(init!.body as string)).toEqual({
        phone: '13900000001',
        code: '654321',
        invited_by: 'INV1',
        ...(nickname ? { nickname } : {}),
      });
      expect(init!.headers).toEqual({ 'Content-Type': 'application/json' });
      expect(getToken()).toBe('new-token');
      expect(getUser()).toEqual(USER);
      await waitFor(() => expect(screen.getByTestId('location')).toHaveTextContent(/^\/$/));
    },
  );

  it.each([
    {
      name: 'refused with detail',
      answer: () => jsonResponse({ detail: '验证码错误' }, 400),
      toast: '验证码错误',
    },
    { name: 'refused without detail', answer: () => jsonResponse({}, 500), toast: '注册失败' },
    {
      name: 'network failure',
      answer: () => Promise.reject(new TypeError('Failed to fetch')),
      toast: '网络错误',
    },
  ])('registration $name shows "$toast" and keeps the form', async ({ answer, toast }) => {
    stubFetch((url) =>
      url.includes('/verify') ? jsonResponse({ valid: true, info: {} }) : answer(),
    );
    renderScreen(<Register />, '/register?code=INV1', '/register');
    await fillAndSubmit();
    expect(await screen.findByText(toast)).toBeInTheDocument();
    expect(getToken()).toBeNull();
    expect(screen.getByPlaceholderText('手机号')).toHaveValue('13900000001');
  });
});
