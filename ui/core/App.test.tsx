import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { stubFetch } from '../testing/fakeFetch';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { App as AntApp, theme } from 'antd';
import { MemoryRouter, useLocation } from 'react-router-dom';
import { useState } from 'react';
import App from './App';
import { AppRoutes } from './AppRoutes';
import ErrorBoundary from './ErrorBoundary';
import ProtectedRoute from './ProtectedRoute';
import { MessageFrame, useMessageApi } from './notices';
import { SCREEN_PATHS } from './screens';
import { rawFetch, request, setToken, setUser } from './request';
import { useAuthStore } from './useAuthStore';
import { useInstanceStore } from './useInstanceStore';

vi.mock('../workspace/home/Dashboard', () => ({ default: () => <div>home screen</div> }));
vi.mock('../admin/settings/Settings', () => ({
  default: function FakeSettings() {
    const { message } = AntApp.useApp();
    return (
      <button type="button" onClick={() => void message.success('已保存')}>
        settings screen
      </button>
    );
  },
}));
vi.mock('../groups/chat/GroupChat', () => ({ default: () => <div>group chat screen</div> }));
vi.mock('../groups/screen/Groups', () => ({ default: () => <div>groups screen</div> }));
vi.mock('../groups/quick/QuickGroup', () => ({ default: () => <div>quick group screen</div> }));
vi.mock('../workspace/modelConfigs/ModelConfigs', () => ({
  default: () => <div>model configs screen</div>,
}));
vi.mock('../workspace/routeStats/RouteStats', () => ({
  default: () => <div>route stats screen</div>,
}));
vi.mock('../workspace/platformInstances/PlatformInstances', () => ({
  default: () => <div>platform instances screen</div>,
}));
vi.mock('../admin/users/Users', () => ({ default: () => <div>users screen</div> }));
vi.mock('../admin/files/Files', () => ({ default: () => <div>files screen</div> }));
vi.mock('../admin/roles/RolePermissions', () => ({ default: () => <div>roles screen</div> }));
vi.mock('../admin/register/Register', () => ({ default: () => <div>register screen</div> }));
vi.mock('../admin/signIn/Login', () => ({
  default: function FakeLogin() {
    const message = useMessageApi();
    const signIn = () => {
      void message.success('登录成功');
      useAuthStore.setState({ token: 't', user: USER });
    };
    return (
      <button type="button" onClick={signIn}>
        sign-in screen
      </button>
    );
  },
}));

const USER = { id: 1, username: 'u', role: 'user', is_active: true, created_at: '' };
const authInitial = useAuthStore.getState();

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>;
}

function renderAt(path: string, history?: string[]) {
  return render(
    <MessageFrame>
      <AntApp>
        <MemoryRouter
          initialEntries={history ?? [path]}
          initialIndex={history ? history.length - 1 : 0}
        >
          <AppRoutes />
          <Where />
        </MemoryRouter>
      </AntApp>
    </MessageFrame>,
  );
}

describe('route guard', () => {
  beforeEach(() => {
    localStorage.clear();
    useAuthStore.setState(authInitial, true);
  });

  it.each([
    { stored: 'a token without a user', token: true, user: false, shows: 'sign-in screen' },
    { stored: 'a user without a token', token: false, user: true, shows: 'sign-in screen' },
    { stored: 'token and user', token: true, user: true, shows: 'home screen' },
  ])('at "/" with $stored shows the $shows', async ({ token, user, shows }) => {
    if (token) setToken('t');
    if (user) setUser(USER);
    const fetchSpy = stubFetch();
    renderAt('/');
    expect(await screen.findByText(shows)).toBeInTheDocument();
    expect(fetchSpy).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });

  it('shows sign-in at the guarded address and the requested screen there after signing in', async () => {
    renderAt('/settings');
    fireEvent.click(await screen.findByText('sign-in screen'));
    expect(await screen.findByText('settings screen')).toBeInTheDocument();
    expect(screen.getByTestId('where')).toHaveTextContent('/settings');
  });

  it("shows a group's chat at its address, behind the sign-in", async () => {
    renderAt('/groups/g1/chat');
    fireEvent.click(await screen.findByText('sign-in screen'));
    expect(await screen.findByText('group chat screen')).toBeInTheDocument();
    expect(screen.getByTestId('where')).toHaveTextContent('/groups/g1/chat');
  });

  const SHOWN: Record<string, string> = {
    '/': 'home screen',
    '/settings': 'settings screen',
    '/groups': 'groups screen',
    '/groups/:groupId/chat': 'group chat screen',
    '/groups/:groupId': 'groups screen',
    '/quick-group': 'quick group screen',
    '/model-configs': 'model configs screen',
    '/route-stats': 'route stats screen',
    '/platform-instances': 'platform instances screen',
    '/users': 'users screen',
    '/files': 'files screen',
    '/role-permissions': 'roles screen',
  };

  it.each(SCREEN_PATHS.map((pattern) => ({ pattern, path: pattern.replace(':groupId', 'g1') })))(
    'a deep link to $path survives the sign-in',
    async ({ pattern, path }) => {
      renderAt(path);
      fireEvent.click(await screen.findByText('sign-in screen'));
      expect(await screen.findByText(SHOWN[pattern])).toBeInTheDocument();
      expect(screen.getByTestId('where')).toHaveTextContent(new RegExp(`^${path}$`));
    },
  );

  it('redirects an unknown address to "/" replacing the history entry', async () => {
    setToken('t');
    setUser(USER);
    renderAt('/nowhere', ['/settings', '/nowhere']);
    expect(await screen.findByText('home screen')).toBeInTheDocument();
    expect(screen.getByTestId('where')).toHaveTextContent(/^\/$/);
  });

  it('renders a spinner before the first check, then the screen', async () => {
    // Signed in already, so a guard without its first-render spinner would show the screen at once.
    useAuthStore.setState({ token: 't', user: USER });
    const atFirstCheck: { spinner: boolean; inside: boolean }[] = [];
    useAuthStore.setState({
      init: () => {
        atFirstCheck.push({
          spinner: document.querySelector('.ant-spin') !== null,
          inside: screen.queryByText('inside') !== null,
        });
      },
    });
    render(
      <ProtectedRoute>
        <div>inside</div>
      </ProtectedRoute>,
    );
    expect(atFirstCheck).toEqual([{ spinner: true, inside: false }]);
    expect(await screen.findByText('inside')).toBeInTheDocument();
    expect(document.querySelector('.ant-spin')).toBeNull();
  });
});

describe('start', () => {
  beforeEach(() => {
    localStorage.clear();
    useAuthStore.setState(authInitial, true);
  });
  afterEach(() => window.history.pushState({}, '', '/'));

  it.each([
    {
      start: 'signed out at a guarded address',
      path: '/settings',
      session: false,
      first: 'sign-in screen',
      after: 'settings screen',
    },
    {
      start: 'signed out at the registration',
      path: '/register',
      session: false,
      first: 'register screen',
      after: null,
    },
    { start: 'signed in', path: '/settings', session: true, first: 'settings screen', after: null },
  ])('$start shows the $first first', async ({ path, session, first, after }) => {
    window.history.pushState({}, '', path);
    if (session) {
      setToken('t');
      setUser(USER);
    }
    render(<App />);
    fireEvent.click(await screen.findByText(first));
    if (after === null) return;
    // The routed screens take over at the same address; the frame's notice stays on.
    expect(await screen.findByText(after)).toBeInTheDocument();
    expect(window.location.pathname).toBe(path);
    expect(screen.getByText('登录成功')).toBeInTheDocument();
  });
});

describe('busy server', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    localStorage.clear();
  });

  it.each([
    { name: 'a request', call: () => request('/api/groups') },
    { name: 'a raw call', call: () => rawFetch('/api/files/upload', { method: 'POST' }) },
    {
      name: 'calls at once',
      call: () => Promise.all([request('/api/groups'), request('/api/instances')]),
    },
  ])(
    'shows "服务器繁忙，请稍后重试" once when $name meets a 503, whatever the screen does with the failure',
    async ({ call }) => {
      setToken('t');
      stubFetch(
        async () => new Response('{"detail":"服务器连接数已满，请稍后重试"}', { status: 503 }),
      );
      render(<App />);
      await act(async () => {
        await call().catch(() => undefined); // the screen keeps quiet
      });
      expect(await screen.findByText('服务器繁忙，请稍后重试')).toBeInTheDocument();
      expect(screen.getAllByText('服务器繁忙，请稍后重试')).toHaveLength(1);
    },
  );

  it("stacks the notice in the same list as a signed-in screen's own messages", async () => {
    window.history.pushState({}, '', '/settings');
    setToken('t');
    setUser(USER);
    stubFetch(async () => new Response('{}', { status: 503 }));
    render(<App />);
    fireEvent.click(await screen.findByText('settings screen'));
    await act(async () => {
      await request('/api/groups').catch(() => undefined);
    });
    const busy = await screen.findByText('服务器繁忙，请稍后重试');
    const saved = await screen.findByText('已保存');
    expect(busy.closest('.ant-message')).toBe(saved.closest('.ant-message'));
    window.history.pushState({}, '', '/');
  });
});

describe('application frame theme', () => {
  const instanceInitial = useInstanceStore.getState();
  afterEach(() => useInstanceStore.setState(instanceInitial, true));

  /** The layout background the frame paints with the current algorithm. */
  function surfaceColour() {
    return (document.querySelector('.orvanta-surface') as HTMLElement).style.background;
  }

  it.each([
    { theme: undefined, dark: false },
    { theme: 'light', dark: false },
    { theme: 'auto', dark: false },
    { theme: 'Dark', dark: false },
    { theme: 'dark', dark: true },
  ])(
    'theme $theme renders dark: $dark, and a change recolours at once',
    async ({ theme, dark }) => {
      window.history.pushState({}, '', '/login');
      if (theme) useInstanceStore.getState().setTheme(theme);
      render(<App />);
      await screen.findByText('sign-in screen');
      const first = surfaceColour();
      act(() => useInstanceStore.getState().setTheme(dark ? 'light' : 'dark'));
      const second = surfaceColour();
      expect(first).not.toBe(second);
      // dark backgrounds are the darker of the two
      const lightness = (c: string) =>
        c
          .match(/\d+/g)!
          .slice(0, 3)
          .map(Number)
          .reduce((a, b) => a + b, 0);
      expect(lightness(first) < lightness(second)).toBe(dark);
    },
  );

  it('before the settings have loaded, follows the theme kept in storage', async () => {
    localStorage.setItem('orvanta-theme', 'dark');
    useInstanceStore.setState({ config: null });
    window.history.pushState({}, '', '/login');
    render(<App />);
    await screen.findByText('sign-in screen');
    expect(document.documentElement.style.colorScheme).toBe('dark');
    localStorage.removeItem('orvanta-theme');
  });

  it('carries its colours to style sheets through variables on the document element', async () => {
    window.history.pushState({}, '', '/login');
    useInstanceStore.getState().setTheme('dark');
    render(<App />);
    await screen.findByText('sign-in screen');
    const root = document.documentElement.style;
    const dark = {
      bg: root.getPropertyValue('--orv-color-bg-container'),
      text: root.getPropertyValue('--orv-color-text'),
    };
    expect(root.colorScheme).toBe('dark');
    expect(dark.bg).toBe(theme.getDesignToken({ algorithm: theme.darkAlgorithm }).colorBgContainer);

    act(() => useInstanceStore.getState().setTheme('light'));
    expect(root.colorScheme).toBe('light');
    expect(root.getPropertyValue('--orv-color-bg-container')).toBe(
      theme.getDesignToken().colorBgContainer,
    );
    expect(root.getPropertyValue('--orv-color-text')).not.toBe(dark.text);
    expect(root.getPropertyValue('--orv-font-family')).toMatch(
      /^-apple-system.*'Noto Color Emoji'$/,
    );
  });
});

describe('ErrorBoundary', () => {
  function Bomb({ explode }: { explode: boolean }) {
    if (explode) throw new Error('渲染失败了');
    return <div>recovered</div>;
  }

  function Harness() {
    const [explode, setExplode] = useState(true);
    return (
      <ErrorBoundary onReset={() => setExplode(false)}>
        <Bomb explode={explode} />
      </ErrorBoundary>
    );
  }

  it('shows the panel with the message and stack, and "重试" renders the content again', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<Harness />);
    expect(await screen.findByText('页面出现错误')).toBeInTheDocument();
    expect(screen.getByText('抱歉，页面遇到了一些问题。')).toBeInTheDocument();
    expect(screen.getByText('渲染失败了')).toBeInTheDocument();
    await waitFor(() => expect(screen.getByText('查看详细错误信息')).toBeInTheDocument());
    expect(err).toHaveBeenCalledWith(
      'ErrorBoundary caught an error:',
      expect.any(Error),
      expect.any(String),
    );
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    expect(await screen.findByText('recovered')).toBeInTheDocument();
    err.mockRestore();
  });

  it('"返回首页" loads "/" anew', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const original = window.location;
    const fake = { ...original, href: 'http://localhost/x' };
    Object.defineProperty(window, 'location', { configurable: true, value: fake });
    render(
      <ErrorBoundary>
        <Bomb explode />
      </ErrorBoundary>,
    );
    fireEvent.click(await screen.findByRole('button', { name: '返回首页' }));
    expect(fake.href).toBe('/');
    Object.defineProperty(window, 'location', { configurable: true, value: original });
    err.mockRestore();
  });
});
