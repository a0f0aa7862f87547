import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { MemoryRouter, useLocation } from 'react-router-dom';
import { stubDom } from '../../testing/testDom';

const mocks = vi.hoisted(() => ({
  instancesApi: {
    list: vi.fn(),
    delete: vi.fn(),
    checkStatus: vi.fn(),
    checkAllStatus: vi.fn(),
    diagnose: vi.fn(),
    restart: vi.fn(),
    clearCache: vi.fn(),
  },
  groupsApi: { list: vi.fn() },
  modelConfigsApi: { list: vi.fn() },
  platformInstancesApi: { create: vi.fn() },
  openExternal: vi.fn(),
}));
vi.mock('../../core/api', () => ({
  instancesApi: mocks.instancesApi,
  groupsApi: mocks.groupsApi,
  modelConfigsApi: mocks.modelConfigsApi,
  platformInstancesApi: mocks.platformInstancesApi,
}));
vi.mock('../../core/bridge', () => ({ openExternal: mocks.openExternal }));

import Dashboard from './Dashboard';
import { membershipsOf } from './InstanceDetailPanel';
import type { GroupRecord } from '../../groups';
import { BASE_URL } from '../../core/request';
import { useAuthStore } from '../../core/useAuthStore';
import {
  fromServerInstance,
  useInstanceStore,
  type ServerInstance,
} from '../../core/useInstanceStore';
import { buildConsoleUrl } from './home';

stubDom();
vi.setConfig({ testTimeout: 90_000 });

const server = (id: string, name: string, group: string, status: string, extra = {}) => ({
  id,
  name,
  host: '10.0.0.' + id,
  port: 19000,
  group,
  status,
  last_active: '2025-03-05T01:07:03',
  ...extra,
});

const SEEDED = [
  server('1', 'alpha', '主控制', 'online'),
  server('2', 'beta', '测试环境', 'restarting'),
  server('3', 'gamma', '主控制', 'offline'),
];

function renderHome(role = 'user') {
  useAuthStore.setState({
    token: 't',
    user: { id: 1, username: 'u', nickname: '小王', role, is_active: true, created_at: '' },
  });
  return render(
    <AntApp>
      <MemoryRouter>
        <Dashboard />
        <Where />
      </MemoryRouter>
    </AntApp>,
  );
}

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>;
}

const cardOf = (name: string) =>
  screen.getByText(name, { selector: '.instance-name' }).closest('.instance-card') as HTMLElement;

beforeEach(() => {
  vi.resetAllMocks();
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  useInstanceStore.setState({ instances: [], config: null, loading: false, error: null });
  mocks.instancesApi.list.mockResolvedValue(SEEDED);
  mocks.instancesApi.checkAllStatus.mockResolvedValue({ results: [] });
  mocks.groupsApi.list.mockResolvedValue([
    {
      id: 'g1',
      name: '研发群',
      members: [{ id: 'm1', instance_id: '1', nickname: '阿尔法', role: 'backend' }],
      created_at: '',
      updated_at: '',
    },
  ]);
  mocks.modelConfigsApi.list.mockResolvedValue([]);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('home screen', () => {
  it.each([
    ['user', ['协作群', '模型配置', '设置', '平台实例', '文件管理']],
    ['super_admin', ['协作群', '模型配置', '设置', '路由统计', '平台实例', '文件管理', '角色权限']],
  ])('navigation for a %s', async (role, labels) => {
    renderHome(role);
    const nav = await screen.findByRole('navigation', { name: '主导航' });
    const texts = within(nav)
      .getAllByRole('button')
      .map((b) => b.textContent?.replace(/\s/g, ''));
    expect(texts).toEqual(labels);
    expect(screen.queryByText('超管') !== null).toBe(role === 'super_admin');
    expect(screen.getByText('V2.0.0 正式版')).toBeInTheDocument();
  });

  it.each([
    { label: '协作群', path: '/groups' },
    { label: '模型配置', path: '/model-configs' },
    { label: '设置', path: '/settings' },
    { label: '路由统计', path: '/route-stats' },
    { label: '平台实例', path: '/platform-instances' },
    { label: '文件管理', path: '/files' },
    { label: '角色权限', path: '/role-permissions' },
  ])('"$label" opens $path, or announces a screen still to come', async ({ label, path }) => {
    renderHome('super_admin');
    const nav = await screen.findByRole('navigation', { name: '主导航' });
    fireEvent.click(within(nav).getByText(label));
    if (path) {
      expect(screen.getByTestId('where')).toHaveTextContent(path);
    } else {
      expect(await screen.findByText('此功能即将推出')).toBeInTheDocument();
      expect(screen.getByTestId('where')).toHaveTextContent(/^\/$/);
    }
  });

  it('"用户管理" in the user menu opens the account administration', async () => {
    renderHome('super_admin');
    fireEvent.mouseEnter(await screen.findByText('小王'));
    fireEvent.click(await screen.findByText('用户管理'));
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent(/^\/users$/));
  });

  it('counts instances that are not offline and groups them in sections', async () => {
    renderHome();
    await screen.findByText('在线: 2/3');
    const titles = [...document.querySelectorAll('.section-title')].map((e) => e.textContent);
    expect(titles).toEqual(['主控制 (2)', '测试环境 (1)']);
    expect(within(cardOf('beta')).getByText('重启中')).toBeInTheDocument();
    fireEvent.click(cardOf('beta'));
    const header = await screen.findByText('beta', { selector: '.detail-name' });
    expect(
      within(header.closest('.ant-card') as HTMLElement).getByText('离线'),
    ).toBeInTheDocument();
  });

  it('a managed instance shows under "托管", counts as online, and offers no own-instance maintenance', async () => {
    mocks.instancesApi.list.mockResolvedValue([
      ...SEEDED,
      server('managed-7', '托管机', '托管', 'online', { managed: true, host: '127.0.0.1' }),
    ]);
    renderHome();
    await screen.findByText('在线: 3/4');
    const managed = cardOf('托管机');
    expect(within(managed).getByText('托管')).toBeInTheDocument();
    for (const label of ['更多操作', '诊断修复', '重启实例']) {
      expect(within(managed).queryByLabelText(label)).toBeNull();
      expect(within(cardOf('alpha')).getByLabelText(label)).toBeInTheDocument();
    }
    fireEvent.click(managed);
    await screen.findByText('托管机', { selector: '.detail-name' });
    expect(screen.getByRole('button', { name: '编辑实例配置' })).toBeDisabled();
  });

  it('shows the group memberships and the time in Beijing on the detail panel', async () => {
    renderHome();
    await screen.findByText('在线: 2/3');
    fireEvent.click(cardOf('alpha'));
    expect(await screen.findByText('研发群')).toBeInTheDocument();
    expect(screen.getByText('角色: 后端开发')).toBeInTheDocument();
    expect(screen.getByText('2025/3/5 09:07:03')).toBeInTheDocument();
  });

  it.each([
    ['the name the member was given', { role: 'product', roleName: '需求官' }, '需求官'],
    ['the name of a builder role key', { role: 'coordinator' }, '项目经理'],
    ['the name of another builder role key', { role: 'analyst' }, '数据分析师'],
    ['an unknown key as it came', { role: 'poet' }, 'poet'],
    ['no role as custom', {}, '自定义'],
  ])('a membership shows %s', (_name, fields, shown) => {
    const group = {
      id: 'g',
      name: '群',
      members: [{ id: 'm', instance_id: 7, ...fields }],
    } as unknown as GroupRecord;
    expect(membershipsOf([group], '7').map((m) => m.role)).toEqual([shown]);
  });

  it('a renamed instance shows the new name on its card and the detail header at once', async () => {
    renderHome();
    await screen.findByText('在线: 2/3');
    fireEvent.click(cardOf('alpha'));
    await screen.findByText('alpha', { selector: '.detail-name' });
    act(() =>
      useInstanceStore.setState((s) => ({
        instances: s.instances.map((i) => (i.id === '1' ? { ...i, name: 'alpha-2' } : i)),
      })),
    );
    expect(screen.getByText('alpha-2', { selector: '.detail-name' })).toBeInTheDocument();
    expect(cardOf('alpha-2')).toBeInTheDocument();
  });

  it.each([
    ['succeeds', null, '实例已删除'],
    ['fails', new Error('无权限'), '删除失败: 无权限'],
  ])('deleting the selected instance %s', async (_name, failure, shown) => {
    if (failure) mocks.instancesApi.delete.mockRejectedValue(failure);
    else mocks.instancesApi.delete.mockResolvedValue({});
    renderHome();
    await screen.findByText('在线: 2/3');
    fireEvent.click(cardOf('gamma'));
    await screen.findByText('gamma', { selector: '.detail-name' });
    fireEvent.click(within(cardOf('gamma')).getByRole('button', { name: '更多操作' }));
    fireEvent.click(await screen.findByText('删除'));
    await waitFor(() => expect(mocks.instancesApi.delete).toHaveBeenCalledWith('3'));
    expect(await screen.findByText(shown)).toBeInTheDocument();
    const stillSelected = screen.queryByText('gamma', { selector: '.detail-name' }) !== null;
    expect(stillSelected).toBe(failure !== null);
  });

  describe('links that leave the interface', () => {
    afterEach(() => {
      delete window.__orvantaIpc;
    });
    const hub = `${BASE_URL}/hub/`;
    const openHub = async () =>
      fireEvent.click(await screen.findByRole('button', { name: /实例导航/ }));
    const openConsole = async () => {
      await screen.findByText('在线: 2/3');
      fireEvent.click(cardOf('alpha'));
      fireEvent.click(await screen.findByRole('button', { name: '打开控制台' }));
    };
    it.each([
      {
        link: 'the hub',
        click: openHub,
        inHost: true,
        hostFails: false,
        tabOpens: false,
        notice: false,
      },
      {
        link: 'the hub',
        click: openHub,
        inHost: true,
        hostFails: true,
        tabOpens: false,
        notice: true,
      },
      {
        link: 'the hub',
        click: openHub,
        inHost: false,
        hostFails: false,
        tabOpens: true,
        notice: false,
      },
      {
        link: 'the hub',
        click: openHub,
        inHost: false,
        hostFails: false,
        tabOpens: false,
        notice: true,
      },
      {
        link: 'a console',
        click: openConsole,
        inHost: true,
        hostFails: true,
        tabOpens: false,
        notice: true,
      },
      {
        link: 'a console',
        click: openConsole,
        inHost: false,
        hostFails: false,
        tabOpens: true,
        notice: false,
      },
    ])(
      '$link, in the window $inHost (host fails $hostFails) or a browser (tab opens $tabOpens): notice $notice',
      async ({ click, inHost, hostFails, tabOpens, notice }) => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
        if (inHost) window.__orvantaIpc = { invoke: vi.fn() };
        const tab = { opener: window } as unknown as Window;
        const opened = vi.spyOn(window, 'open').mockImplementation(() => (tabOpens ? tab : null));
        if (hostFails) mocks.openExternal.mockRejectedValue(new Error('no browser'));
        else mocks.openExternal.mockResolvedValue(undefined);
        renderHome();
        await click();
        const url =
          click === openHub
            ? hub
            : buildConsoleUrl(fromServerInstance(SEEDED[0] as ServerInstance));
        if (inHost) {
          await waitFor(() => expect(mocks.openExternal).toHaveBeenCalledWith(url));
          expect(opened).not.toHaveBeenCalled();
        } else {
          expect(opened).toHaveBeenCalledWith(url, '_blank');
          expect(mocks.openExternal).not.toHaveBeenCalled();
          if (tabOpens) expect(tab.opener).toBeNull();
        }
        if (notice) {
          const dialog = await screen.findByRole('dialog');
          expect(within(dialog).getAllByText('无法打开链接').length).toBeGreaterThan(0);
          expect(within(dialog).getByText(url)).toBeInTheDocument();
          expect(dialog.querySelector('.ant-typography-copy')).not.toBeNull();
        } else {
          await new Promise((resolve) => setTimeout(resolve, 20));
          expect(screen.queryByText('无法打开链接')).not.toBeInTheDocument();
        }
      },
    );
  });

  it('refreshes every status on the configured interval and stops at 0', async () => {
    renderHome();
    await screen.findByText('在线: 2/3');
    act(() =>
      useInstanceStore.setState((s) => ({ config: { ...s.config!, refreshInterval: 0.2 } })),
    );
    await waitFor(() => expect(mocks.instancesApi.checkAllStatus).toHaveBeenCalledTimes(2), {
      timeout: 2000,
    });
    await screen.findByText('在线: 0/3');
    act(() => useInstanceStore.setState((s) => ({ config: { ...s.config!, refreshInterval: 0 } })));
    const calls = mocks.instancesApi.checkAllStatus.mock.calls.length;
    await new Promise((resolve) => setTimeout(resolve, 600));
    expect(mocks.instancesApi.checkAllStatus).toHaveBeenCalledTimes(calls);
  });
});

describe('a long instance list', () => {
  const MANY = Array.from({ length: 200 }, (_, i) =>
    server(String(i + 1), `inst-${String(i).padStart(3, '0')}`, '大组', 'online'),
  );

  const list = () => document.querySelector('.instance-list') as HTMLElement;
  const drawn = (name: string) => screen.queryByText(name, { selector: '.instance-name' }) !== null;

  // jsdom lays nothing out: the list reads its scroll offset from the element, so set it there.
  function scrollTo(top: number) {
    Object.defineProperty(list(), 'scrollTop', { value: top, configurable: true });
    fireEvent.scroll(list());
  }

  beforeEach(() => {
    mocks.instancesApi.list.mockResolvedValue(MANY);
  });

  it('draws only the cards near the visible part, follows scrolling and finds any card', async () => {
    renderHome();
    await screen.findByText('在线: 200/200');
    expect(list().dataset.count).toBe('200');
    expect(drawn('inst-000')).toBe(true);
    expect(drawn('inst-199')).toBe(false);
    expect(document.querySelectorAll('.instance-card').length).toBeLessThan(30);

    scrollTo(1_000_000);
    expect(drawn('inst-199')).toBe(true);
    expect(drawn('inst-000')).toBe(false);

    fireEvent.change(screen.getByPlaceholderText('搜索实例...'), { target: { value: 'INST-150' } });
    await waitFor(() => expect(list().dataset.count).toBe('1'));
    expect(drawn('inst-150')).toBe(true);
    expect(screen.getByText('大组 (1)')).toBeInTheDocument();
  });

  it('keeps a card with a running diagnosis drawn while it is scrolled away', async () => {
    let answer: (record: unknown) => void = () => {};
    mocks.instancesApi.diagnose.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    renderHome();
    await screen.findByText('在线: 200/200');
    fireEvent.click(within(cardOf('inst-000')).getByRole('button', { name: '诊断修复' }));
    await screen.findByText('实例诊断结果');

    scrollTo(1_000_000);
    expect(drawn('inst-199')).toBe(true);
    expect(within(cardOf('inst-000')).getByRole('button', { name: '诊断修复' })).toHaveAttribute(
      'aria-busy',
      'true',
    );
    await act(async () =>
      answer({
        status: 'online',
        checks: { connection: true, auth: true, models: false },
        issues: [],
        fixes_applied: [],
        fixed: false,
        message: '',
      }),
    );
    expect(await screen.findByText('模型 ✗')).toBeInTheDocument();

    // Once its dialog is closed, the card is an ordinary row again and leaves with the scroll.
    fireEvent.click(screen.getByRole('button', { name: /^关\s*闭$/ }));
    await waitFor(() => expect(drawn('inst-000')).toBe(false));
  });
});

describe('an instance conversation named in the address', () => {
  function Address() {
    const { pathname, search } = useLocation();
    return <div data-testid="address">{pathname + search}</div>;
  }
  const json = (body: unknown) => new Response(JSON.stringify(body), { status: 200 });

  it('opens that session scrolled to the message, marked, instead of the latest session', async () => {
    localStorage.setItem('orvanta_token', 't');
    const fetched: string[] = [];
    vi.spyOn(globalThis, 'fetch').mockImplementation(async (input) => {
      const url = String(input);
      fetched.push(url.slice(BASE_URL.length));
      if (url.endsWith('/api/chat-sessions/instance/1'))
        return json([
          { id: 1, title: '最新', updated_at: '2025-03-05T01:00:00Z', message_count: 1 },
          { id: 2, title: '旧的', updated_at: '2025-03-01T01:00:00Z', message_count: 2 },
        ]);
      if (url.endsWith('/api/chat-sessions/2'))
        return json({
          messages: [
            { id: 21, role: 'user', content: '怎么迁移', created_at: '2025-03-01T01:00:00Z' },
            {
              id: 22,
              role: 'assistant',
              content: '先备份数据库',
              created_at: '2025-03-01T01:00:01Z',
            },
          ],
        });
      return json({});
    });
    useAuthStore.setState({
      token: 't',
      user: {
        id: 1,
        username: 'u',
        nickname: '小王',
        role: 'user',
        is_active: true,
        created_at: '',
      },
    });
    render(
      <AntApp>
        <MemoryRouter initialEntries={['/?instance=1&session=2&message=22']}>
          <Dashboard />
          <Address />
        </MemoryRouter>
      </AntApp>,
    );
    const reply = await screen.findByText('先备份数据库');
    await waitFor(() =>
      expect(reply.closest('[data-message-id]')).toHaveAttribute('data-focused', 'true'),
    );
    expect(reply.closest('[data-message-id]')).toHaveAttribute('data-message-id', '22');
    expect(fetched).not.toContain('/api/chat-sessions/1');
    await waitFor(() => expect(screen.getByTestId('address').textContent).toBe('/'));
  });
});
