import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { BASE_URL } from '../../core/request';
import { useAuthStore } from '../../core/useAuthStore';
import { stubDom } from '../../testing/testDom';
import { answerByPath, jsonResponse, stubFetch } from '../../testing/fakeFetch';

vi.mock('./RouteChart', () => ({
  default: ({ label }: { label: string }) => <div>{`chart ${label}`}</div>,
}));

import RouteStats from './RouteStats';

stubDom();
vi.setConfig({ testTimeout: 60_000 });

const OVERVIEW = {
  total_requests: 200,
  openclaw_count: 120,
  direct_count: 80,
  cost_saving_rate: 36.04,
  saved_cost: 3.6,
  total_cost: 6.4,
  avg_response_time_ms: 812,
};
const MEMBERS = [
  {
    member_name: '甲',
    member_type: 'executor',
    total_requests: 3,
    openclaw_count: 1,
    direct_count: 2,
    openclaw_ratio: 33.333,
    avg_response_time_ms: 99.6,
  },
  {
    member_name: '乙',
    member_type: 'reviewer',
    total_requests: 1,
    openclaw_count: 0,
    direct_count: 1,
    openclaw_ratio: 0,
    avg_response_time_ms: 10,
  },
];
const RECENT = [
  {
    id: 1,
    created_at: '',
    member_name: '甲',
    route_decision: 'openclaw',
    route_reason: '需要工具',
    response_time_ms: 5,
    success: true,
  },
  {
    id: 2,
    created_at: '',
    member_name: '乙',
    route_decision: '',
    route_reason: '简单问答',
    response_time_ms: 6,
    success: false,
  },
  {
    id: 3,
    created_at: '',
    member_name: '丙',
    route_decision: 'OpenClaw',
    route_reason: '大小写不同',
    response_time_ms: 7,
    success: true,
  },
];

type Blocks = { overview?: unknown; daily?: unknown; members?: unknown; recent?: unknown };

/** Answers each block's path with `{data}`; a block set to a number answers with that status. */
function serve(blocks: Blocks) {
  const routes = Object.fromEntries(
    Object.entries(blocks).map(([block, value]) => [
      `/route-stats/${block}`,
      typeof value === 'number'
        ? () => jsonResponse({}, value)
        : value === undefined
          ? {}
          : { data: value },
    ]),
  );
  return stubFetch(answerByPath(routes));
}

function signIn(role: string) {
  useAuthStore.setState({
    token: 'tok',
    user: { id: 1, username: 'root', role, is_active: true, created_at: '' },
  });
}

const initial = useAuthStore.getState();
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  useAuthStore.setState(initial, true);
});

describe('route statistics access', () => {
  it.each(['user', 'admin'])(
    'a "%s" sees the refusal note and no request is made',
    async (role) => {
      signIn(role);
      const fetchSpy = serve({ overview: OVERVIEW });
      renderScreen(<RouteStats />, '/route-stats', '/route-stats');
      expect(await screen.findByText('⚠️ 权限不足')).toBeInTheDocument();
      expect(screen.getByText('仅超级管理员可以访问此页面')).toBeInTheDocument();
      fireEvent.click(screen.getByRole('button', { name: '返回首页' }));
      expect(await screen.findByText('elsewhere')).toBeInTheDocument();
      expect(fetchSpy).not.toHaveBeenCalled();
    },
  );
});

describe('route statistics figures', () => {
  beforeEach(() => signIn('super_admin'));

  it('sends the four requests with the token and reloads all four when the period changes', async () => {
    const fetchSpy = serve({ overview: OVERVIEW, daily: [], members: [], recent: [] });
    renderScreen(<RouteStats />, '/route-stats', '/route-stats');
    await screen.findByText('💰 成本对比分析');
    const sent = () => fetchSpy.mock.calls.map(([url]) => String(url).slice(BASE_URL.length));
    expect(sent()).toEqual([
      '/api/route-stats/overview?days=7',
      '/api/route-stats/daily?days=7',
      '/api/route-stats/members?days=7',
      '/api/route-stats/recent?limit=50',
    ]);
    for (const [, init] of fetchSpy.mock.calls) {
      expect((init as RequestInit).headers).toEqual({ Authorization: 'Bearer tok' });
    }
    fetchSpy.mockClear();
    fireEvent.mouseDown(screen.getByRole('combobox'));
    fireEvent.click(await screen.findByText('最近 30 天'));
    await waitFor(() => expect(fetchSpy).toHaveBeenCalledTimes(4));
    expect(sent()).toEqual([
      '/api/route-stats/overview?days=30',
      '/api/route-stats/daily?days=30',
      '/api/route-stats/members?days=30',
      '/api/route-stats/recent?limit=50',
    ]);
  });

  it('rounds the saved amount once: the figure and the comparison show the same text', async () => {
    serve({
      overview: { ...OVERVIEW, saved_cost: 4.8795 },
      daily: [],
      members: MEMBERS,
      recent: RECENT,
    });
    renderScreen(<RouteStats />, '/route-stats', '/route-stats');
    const compare = (await screen.findByText('💰 成本对比分析')).closest(
      '.ant-card',
    )! as HTMLElement;
    expect(within(compare).getByText('¥4.88')).toBeInTheDocument();
    const figure = screen
      .getByText('节省金额', { selector: '.ant-statistic-title' })
      .closest('.ant-statistic')!;
    expect(figure.textContent).toContain('4.88');
    expect(document.body.textContent).not.toContain('4.87');
  });

  it('names the instance conversation as a member type', async () => {
    const members = [{ ...MEMBERS[0], member_name: '丁', member_type: 'instance' }];
    serve({ overview: OVERVIEW, daily: [], members, recent: RECENT });
    renderScreen(<RouteStats />, '/route-stats', '/route-stats');
    const row = (await screen.findByText('丁', { selector: 'strong' })).closest(
      'tr',
    )! as HTMLElement;
    expect(within(row).getByText('实例对话')).toBeInTheDocument();
  });

  it('shows the cost comparison, member tags and route tags as read', async () => {
    serve({ overview: OVERVIEW, daily: [], members: MEMBERS, recent: RECENT });
    renderScreen(<RouteStats />, '/route-stats', '/route-stats');
    const compare = (await screen.findByText('💰 成本对比分析')).closest(
      '.ant-card',
    )! as HTMLElement;
    expect(within(compare).getByText('¥10.00')).toBeInTheDocument();
    expect(within(compare).getByText('¥6.40')).toBeInTheDocument();
    expect(screen.getByText('chart 路由分布')).toBeInTheDocument();
    expect(screen.getByText('chart 每日趋势')).toBeInTheDocument();

    const memberRow = (name: string) =>
      screen.getByText(name, { selector: 'strong' }).closest('tr')! as HTMLElement;
    expect(within(memberRow('甲')).getByText('执行型')).toBeInTheDocument();
    expect(within(memberRow('甲')).getByText('33.3%')).toBeInTheDocument();
    expect(within(memberRow('甲')).getByText('100ms')).toBeInTheDocument();
    // an unknown member type is shown as it came
    expect(within(memberRow('乙')).getByText('reviewer')).toBeInTheDocument();

    const recentCard = screen.getByText('最近记录').closest('.ant-card')! as HTMLElement;
    const routeOf = (reason: string) =>
      within(within(recentCard).getByText(reason).closest('tr')! as HTMLElement).getByText(
        /^(OpenClaw|Direct)$/,
      ).textContent;
    expect.soft(routeOf('需要工具')).toBe('OpenClaw');
    expect.soft(routeOf('简单问答')).toBe('Direct');
    expect.soft(routeOf('大小写不同')).toBe('Direct');
    expect(
      within(within(recentCard).getByText('简单问答').closest('tr')! as HTMLElement).getByText(
        '失败',
      ),
    ).toBeInTheDocument();
  });

  it.each([
    {
      when: 'the overview counts no request',
      blocks: { overview: { ...OVERVIEW, total_requests: 0 }, members: MEMBERS, recent: RECENT },
    },
    { when: 'the overview answer has no data', blocks: { members: MEMBERS, recent: RECENT } },
  ])('shows only the empty state when $when', async ({ blocks }) => {
    serve(blocks);
    renderScreen(<RouteStats />, '/route-stats', '/route-stats');
    expect(await screen.findByText('暂无统计数据')).toBeInTheDocument();
    expect(screen.queryByText('成员统计')).not.toBeInTheDocument();
  });

  it('keeps the figures shown when one request of a reload fails', async () => {
    const fetchSpy = serve({ overview: OVERVIEW, daily: [], members: MEMBERS, recent: RECENT });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    renderScreen(<RouteStats />, '/route-stats', '/route-stats');
    await screen.findByText('💰 成本对比分析');
    fetchSpy.mockRestore();
    serve({ overview: { ...OVERVIEW, total_requests: 400 }, daily: [], members: 500, recent: [] });
    fireEvent.mouseDown(screen.getByRole('combobox'));
    fireEvent.click(await screen.findByText('最近 90 天'));
    await waitFor(() =>
      expect(logged).toHaveBeenCalledWith('加载统计数据失败:', expect.anything()),
    );
    expect(await screen.findByText('¥10.00')).toBeInTheDocument();
    expect(screen.getByText('甲', { selector: 'strong' })).toBeInTheDocument();
  });
});
