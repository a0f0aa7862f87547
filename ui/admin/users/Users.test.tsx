import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { BASE_URL, setToken } from '../../core/request';
import { useAuthStore } from '../../core/useAuthStore';
import { fakeClipboard, stubDom } from '../../testing/testDom';
import { fakeServer } from '../../testing/fakeServer';
import Users from './Users';
import { editBody, invitationLink, invitationState, invitePath, roleLook } from './userRecords';

stubDom();
vi.setConfig({ testTimeout: 60_000 });

const ACCOUNTS = [
  {
    id: 1,
    username: 'root',
    nickname: '',
    email: 'root@x.cn',
    role: 'super_admin',
    is_active: true,
    created_at: '2026-01-02T03:04:05',
  },
  {
    id: 2,
    username: 'zhang',
    nickname: '张三',
    email: 'z@x.cn',
    role: 'user',
    is_active: false,
    created_at: '',
  },
  {
    id: 3,
    username: 'odd',
    nickname: 'Odd',
    email: '',
    role: 'auditor',
    is_active: true,
    created_at: '',
  },
];
const INVITES = [
  { code: 'AAA111', role: 'user', used: true, expired: true, expires_at: '2026-01-01T00:00:00' },
  { code: 'BBB222', role: 'guest', used: false, expired: false, expires_at: '' },
];

describe('account and invitation rules', () => {
  it.each([
    { role: 'super_admin', label: '超级管理员', color: 'red' },
    { role: 'admin', label: '管理员', color: 'orange' },
    { role: 'user', label: '普通用户', color: 'blue' },
    { role: 'guest', label: '访客', color: 'default' },
    { role: 'auditor', label: 'auditor', color: undefined },
    { role: 'toString', label: 'toString', color: undefined },
  ])('role "$role" reads $label', ({ role, label, color }) => {
    expect(roleLook(role)).toEqual(color ? { label, color } : { label });
  });

  it.each([
    { used: true, expired: true, state: 'used' },
    { used: true, expired: false, state: 'used' },
    { used: false, expired: true, state: 'expired' },
    { used: false, expired: false, state: 'valid' },
  ])('used=$used expired=$expired is $state', ({ used, expired, state }) => {
    expect(invitationState({ used, expired })).toBe(state);
  });

  it.each([
    { values: { password: '', nickname: '新名', email: '' }, body: { nickname: '新名' } },
    {
      values: { password: 'pw1', nickname: '', email: 'a@b.cn' },
      body: { password: 'pw1', email: 'a@b.cn' },
    },
    { values: { username: 'zhang', role: 'admin', password: undefined }, body: {} },
    { values: { nickname: '', phone: '13700000001' }, body: { phone: '13700000001' } },
    { values: { nickname: '老张', phone: '' }, body: { nickname: '老张' } },
  ])('the edit body of $values holds only the filled fields', ({ values, body }) => {
    expect(editBody(values)).toEqual(body);
  });

  it.each([
    { budget: 50, before: null, body: { monthly_budget_yuan: 50 } },
    { budget: 50, before: undefined, body: { monthly_budget_yuan: 50 } },
    { budget: null, before: 30, body: { monthly_budget_yuan: null } },
    { budget: 30, before: 30, body: {} },
    { budget: null, before: null, body: {} },
    { budget: undefined, before: 30, body: {} },
  ])('a monthly budget of $budget over $before sends $body', ({ budget, before, body }) => {
    expect(editBody({ monthly_budget_yuan: budget }, { monthly_budget_yuan: before })).toEqual(
      body,
    );
  });

  it('builds the invitation link and path, 72 hours when none is chosen', () => {
    expect(invitationLink('XYZ')).toBe(`${BASE_URL}/register?code=XYZ`);
    expect(invitePath('guest', undefined)).toBe('/api/users/invite?role=guest&expires_hours=72');
    expect(invitePath('user', 168)).toBe('/api/users/invite?role=user&expires_hours=168');
  });
});

describe('users screen', () => {
  const authInitial = useAuthStore.getState();
  const signIn = (role: string) => {
    setToken('tok');
    useAuthStore.setState({
      token: 'tok',
      user: { id: 9, username: 'me', role, is_active: true, created_at: '' },
    });
  };
  let server: ReturnType<typeof fakeServer>;
  beforeEach(() => {
    server = fakeServer({
      'GET /api/users': { body: ACCOUNTS },
      'GET /api/users/invite/list': { body: INVITES },
      'PUT /api/users/2': { body: ACCOUNTS[1] },
      'DELETE /api/users/2': { status: 400, body: { detail: '该用户仍有实例' } },
      'POST /api/users/invite?role=user&expires_hours=72': { body: { invite_code: 'NEW999' } },
    });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
    useAuthStore.setState(authInitial, true);
  });
  /** Buttons are found by their text: the role query is very slow on these tables. */
  const rowOf = (text: string) => screen.getByText(text).closest('tr')! as HTMLElement;

  it('refuses an administrator who is not the super administrator', async () => {
    signIn('admin');
    renderScreen(<Users />);
    expect(await screen.findByText('⚠️ 权限不足')).toBeInTheDocument();
    expect(screen.getByText('仅超级管理员可以访问此页面')).toBeInTheDocument();
    expect(screen.queryByText('用户管理')).not.toBeInTheDocument();
  });

  it('shows accounts with their tags, Shanghai times and no delete for the super administrator', async () => {
    signIn('super_admin');
    renderScreen(<Users />);
    await screen.findByText('@root');
    const root = rowOf('@root');
    expect(within(root).getByText('超级管理员')).toBeInTheDocument();
    expect(within(root).getByText('2026/1/2 11:04:05')).toBeInTheDocument();
    expect(within(root).getByText('编辑')).toBeInTheDocument();
    expect(within(root).queryByText('删除')).not.toBeInTheDocument();
    expect(within(rowOf('@zhang')).getByText('禁用')).toBeInTheDocument();
    expect(within(rowOf('@odd')).getByText('auditor')).toBeInTheDocument();
    expect(server.calls[0].headers.Authorization).toBe('Bearer tok');
  });

  it('an edit leaving the password empty sends only the filled fields and reloads', async () => {
    signIn('super_admin');
    renderScreen(<Users />);
    await screen.findByText('@zhang');
    fireEvent.click(within(rowOf('@zhang')).getByText('编辑'));
    const email = await screen.findByPlaceholderText('请输入邮箱');
    expect(screen.getByPlaceholderText('请输入用户名')).toBeDisabled();
    fireEvent.change(email, { target: { value: '' } });
    fireEvent.click(screen.getByText('更新'));
    expect(await screen.findByText('用户已更新')).toBeInTheDocument();
    const [put] = server.callsTo('PUT', '/api/users/2');
    expect(JSON.parse(String(put.body))).toEqual({ nickname: '张三' });
    expect(put.headers['Content-Type']).toBe('application/json');
    await waitFor(() => expect(server.callsTo('GET', '/api/users')).toHaveLength(2));
  });

  it('shows each monthly budget and sets one in the edit form', async () => {
    server.routes['GET /api/users'] = {
      body: [ACCOUNTS[0], { ...ACCOUNTS[1], monthly_budget_yuan: 12.5 }],
    };
    signIn('super_admin');
    renderScreen(<Users />);
    await screen.findByText('@zhang');
    expect(within(rowOf('@root')).getByText('不限')).toBeInTheDocument();
    expect(within(rowOf('@zhang')).getByText('¥12.50')).toBeInTheDocument();
    fireEvent.click(within(rowOf('@zhang')).getByText('编辑'));
    const budget = await screen.findByLabelText('每月预算（元）');
    expect(budget).toHaveValue('12.50');
    fireEvent.change(budget, { target: { value: '80' } });
    fireEvent.click(screen.getByText('更新'));
    expect(await screen.findByText('用户已更新')).toBeInTheDocument();
    const [put] = server.callsTo('PUT', '/api/users/2');
    expect(JSON.parse(String(put.body))).toEqual({
      nickname: '张三',
      email: 'z@x.cn',
      monthly_budget_yuan: 80,
    });
  });

  it('a refused delete shows the server detail and keeps the rows', async () => {
    signIn('super_admin');
    renderScreen(<Users />);
    await screen.findByText('@zhang');
    fireEvent.click(within(rowOf('@zhang')).getByText('删除'));
    expect(await screen.findByText('确定要删除该用户吗？')).toBeInTheDocument();
    fireEvent.click(screen.getByText('确定'));
    expect(await screen.findByText('该用户仍有实例')).toBeInTheDocument();
    expect(screen.getByText('@zhang')).toBeInTheDocument();
    expect(server.callsTo('GET', '/api/users')).toHaveLength(1);
  });

  it('a list answered with an error object toasts and leaves the table empty', async () => {
    server.routes['GET /api/users'] = { status: 403, body: { detail: '无权限' } };
    signIn('super_admin');
    renderScreen(<Users />);
    expect(await screen.findByText('加载用户失败')).toBeInTheDocument();
    expect(screen.getByText('👥 用户列表')).toBeInTheDocument();
  });

  it('creates an invitation with the defaults and puts its link on the clipboard', async () => {
    const clipboard = fakeClipboard();
    signIn('super_admin');
    renderScreen(<Users />);
    fireEvent.click(await screen.findByText('🔗 邀请链接'));
    await screen.findByText('AAA111');
    const used = rowOf('AAA111');
    expect(within(used).getByText('已使用')).toBeInTheDocument();
    expect(within(rowOf('BBB222')).getByText('访客')).toBeInTheDocument();
    expect(within(rowOf('BBB222')).getByText('-')).toBeInTheDocument();

    fireEvent.click(screen.getByText('生成邀请链接'));
    fireEvent.click(await screen.findByText('生成并复制链接'));
    expect(await screen.findByText('邀请链接已创建')).toBeInTheDocument();
    expect(await screen.findByText('邀请链接已复制到剪贴板')).toBeInTheDocument();
    expect(clipboard).toHaveBeenCalledWith(`${BASE_URL}/register?code=NEW999`);
    const [post] = server.callsTo('POST', '/api/users/invite?role=user&expires_hours=72');
    expect(post.body).toBeUndefined();
    await waitFor(() => expect(server.callsTo('GET', '/api/users/invite/list')).toHaveLength(2));

    fireEvent.click(within(rowOf('BBB222')).getByText('复制链接'));
    expect(await screen.findByText('邀请链接已复制')).toBeInTheDocument();
    expect(clipboard).toHaveBeenLastCalledWith(`${BASE_URL}/register?code=BBB222`);
  });
});
