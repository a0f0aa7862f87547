import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { setToken } from '../../core/request';
import { fakeServer } from '../../testing/fakeServer';
import { renderScreen } from '../../testing/renderScreen';
import { stubDom } from '../../testing/testDom';

vi.mock('../../workspace', () => ({
  RouteChart: ({ label }: { label: string }) => <div>{`chart ${label}`}</div>,
}));

import BudgetFields from './BudgetFields';
import UsageTag from './UsageTag';
import { dailyCosts } from './ledgerChart';
import { usageFrom, type Ledger } from './usageApi';
import { useUsageStore } from './usageStore';

stubDom();
vi.setConfig({ testTimeout: 60_000 });

const totals = (cost: number, calls = 1) => ({
  input_tokens: 1000 * calls,
  output_tokens: 100 * calls,
  cost_yuan: cost,
  calls,
});
const ledger = (over: Partial<Ledger> = {}): Ledger => ({
  ...totals(0, 0),
  by_member: [],
  by_model: [],
  by_day: [],
  ...over,
});
const USAGE = {
  today_yuan: 0.123,
  total_yuan: 3.4,
  budget: { limit_yuan: 5, handoff_limit: 20, reached: false },
  chat: ledger({
    ...totals(3.1, 3),
    by_member: [
      { member_id: 'a', name: '产品经理', ...totals(2.5, 2) },
      { member_id: 'b', name: '架构师', ...totals(0.6) },
    ],
    by_model: [{ model: 'deepseek-chat', ...totals(3.1, 3) }],
    by_day: [{ day: '2027-01-04', ...totals(3.1, 3) }],
  }),
  workflow: ledger({ ...totals(0.3), by_day: [{ day: '2027-01-03', ...totals(0.3) }] }),
};

let server: ReturnType<typeof fakeServer>;
beforeEach(() => {
  setToken('tok');
  useUsageStore.setState({ byGroup: {}, refused: {} });
  server = fakeServer({
    'GET /api/groups/g1/usage': { body: USAGE },
    'PUT /api/groups/g1/budget': (call) => ({
      body: { ...JSON.parse(String(call.body)), reached: false },
    }),
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('spend tag and ledger', () => {
  it('shows the spend today and in total, and opens the ledger by member, model and day', async () => {
    renderScreen(<UsageTag groupId="g1" />);
    expect(screen.queryByTestId('group-spend')).not.toBeInTheDocument();
    await act(() => useUsageStore.getState().load('g1'));
    const tag = screen.getByTestId('group-spend');
    expect(tag).toHaveTextContent('今日 ¥0.12 · 累计 ¥3.40');

    fireEvent.click(tag);
    const chat = await screen.findByRole('region', { name: '群聊费用' });
    expect(screen.getByText('chart 每日费用')).toBeInTheDocument();
    expect(
      within(chat).getByText('共 3 次调用 · 3,000 + 300 tokens · ¥3.1000'),
    ).toBeInTheDocument();
    const row = within(chat).getByText('产品经理').closest('tr') as HTMLElement;
    expect([...row.querySelectorAll('td')].map((td) => td.textContent)).toEqual([
      '产品经理',
      '2',
      '2,000',
      '200',
      '¥2.5000',
    ]);
    fireEvent.click(within(chat).getByText('按模型'));
    expect(within(chat).getByText('deepseek-chat')).toBeInTheDocument();
    fireEvent.click(within(chat).getByText('按日期'));
    expect(within(chat).getByText('2027-01-04')).toBeInTheDocument();
  });

  it('puts every day of either ledger on the chart, with nothing spent as 0', () => {
    const chat = ledger({ by_day: [{ day: '2027-01-04', ...totals(3.1) }] });
    const workflow = ledger({
      by_day: [
        { day: '2027-01-05', ...totals(0.2) },
        { day: '2027-01-03', ...totals(0.3) },
      ],
    });
    expect(dailyCosts(chat, workflow)).toEqual({
      days: ['2027-01-03', '2027-01-04', '2027-01-05'],
      chat: [0, 3.1, 0],
      workflow: [0.3, 0, 0.2],
    });
  });

  it('reads a ledger answer missing its parts as none', () => {
    expect(usageFrom({ total_yuan: 1, chat: { by_member: [{ member_id: 'a' }] } })).toEqual({
      today_yuan: 0,
      total_yuan: 1,
      budget: { limit_yuan: null, handoff_limit: 20, reached: false },
      chat: ledger({ by_member: [{ member_id: 'a', ...totals(0, 0) }] as Ledger['by_member'] }),
      workflow: ledger(),
    });
  });
});

describe('budget fields', () => {
  const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

  it('shows the budget and saves an emptied limit as none', async () => {
    renderScreen(<BudgetFields groupId="g1" open />);
    await waitFor(() => expect(field('预算上限（元）')).toHaveValue('5.00'));
    expect(field('每次运行自动流转上限')).toHaveValue('20');
    fireEvent.change(field('预算上限（元）'), { target: { value: '' } });
    fireEvent.change(field('每次运行自动流转上限'), { target: { value: '3' } });
    fireEvent.click(screen.getByText('保存预算'));
    expect(await screen.findByText('预算已保存')).toBeInTheDocument();
    const [put] = server.callsTo('PUT', '/api/groups/g1/budget');
    expect(JSON.parse(String(put.body))).toEqual({ limit_yuan: null, handoff_limit: 3 });
    expect(useUsageStore.getState().byGroup.g1.budget).toEqual({
      limit_yuan: null,
      handoff_limit: 3,
      reached: false,
    });
  });

  it('shows a refused save with the server reason', async () => {
    server.routes['PUT /api/groups/g1/budget'] = {
      status: 400,
      body: { detail: '自动流转次数上限需要是 1 到 1000 之间的整数' },
    };
    renderScreen(<BudgetFields groupId="g1" open />);
    fireEvent.click(await screen.findByText('保存预算'));
    expect(
      await screen.findByText('自动流转次数上限需要是 1 到 1000 之间的整数'),
    ).toBeInTheDocument();
  });

  it('leaves the budget read-only to whoever may not read the ledger', async () => {
    server.routes['GET /api/groups/g1/usage'] = { status: 404, body: { detail: '群组不存在' } };
    vi.spyOn(console, 'error').mockImplementation(() => {});
    renderScreen(<BudgetFields groupId="g1" open />);
    expect(await screen.findByText('只有群主可以修改预算')).toBeInTheDocument();
    expect(field('预算上限（元）')).toBeDisabled();
    expect(field('每次运行自动流转上限')).toBeDisabled();
    expect(screen.queryByText('保存预算')).not.toBeInTheDocument();
  });
});
