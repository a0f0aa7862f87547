import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { stubDom } from '../../testing/testDom';

const api = vi.hoisted(() => ({
  list: vi.fn(),
  getPortStatus: vi.fn(),
  delete: vi.fn(),
  request: vi.fn(),
}));
vi.mock('../../core/api', () => ({
  platformInstancesApi: { list: api.list, getPortStatus: api.getPortStatus, delete: api.delete },
  request: api.request,
}));

import PlatformInstances from './PlatformInstances';
import {
  allocatedPercent,
  matchingRows,
  providerLabel,
  statusLook,
  totalsOf,
  type PlatformInstance,
} from './platformRows';

stubDom();
vi.setConfig({ testTimeout: 60_000 });

const row = (
  id: number,
  name: string,
  user_name: string,
  status: string,
  extra: Partial<PlatformInstance> = {},
) =>
  ({
    id,
    name,
    user_name,
    model_provider: 'openai',
    status,
    total_messages: 2,
    total_tokens: 1500,
    created_at: '',
    ...extra,
  }) as PlatformInstance;

const LIST = [
  row(1, 'alpha', 'Wang', 'running'),
  row(2, 'beta', 'li', 'stopped'),
  row(3, 'gamma', 'wangfei', 'creating', { total_tokens: null }),
  row(4, 'delta', 'zhao', 'error', { error_message: '端口被占用' }),
  row(5, 'omega', '', 'paused'),
];

describe('platform instance rules', () => {
  it.each([
    { status: 'creating', label: '创建中', operation: undefined },
    { status: 'running', label: '运行中', operation: 'stop' },
    { status: 'stopped', label: '已停止', operation: 'start' },
    { status: 'error', label: '错误', operation: undefined },
    { status: 'deleted', label: '已删除', operation: undefined },
    { status: 'paused', label: 'paused', operation: undefined },
    { status: 'constructor', label: 'constructor', operation: undefined },
  ])(
    'status "$status" is labelled $label and offers $operation',
    ({ status, label, operation }) => {
      const look = statusLook(status);
      expect({ label: look.label, operation: look.operation }).toEqual({ label, operation });
    },
  );

  it.each([
    { provider: 'shared', label: '共享模型' },
    { provider: 'deepseek', label: 'DeepSeek' },
    { provider: 'mystery', label: 'mystery' },
    { provider: 'constructor', label: 'constructor' },
  ])('provider "$provider" is shown as $label', ({ provider, label }) => {
    expect(providerLabel(provider, { deepseek: { name: 'DeepSeek' } })).toBe(label);
  });

  it.each([
    { search: '', names: ['alpha', 'beta', 'gamma', 'delta', 'omega'] },
    { search: 'WANG', names: ['alpha', 'gamma'] },
    { search: 'ta', names: ['beta', 'delta'] },
    { search: 'nobody', names: [] },
  ])('search "$search" matches instance or owner names', ({ search, names }) => {
    expect(matchingRows(LIST, search).map((r) => r.name)).toEqual(names);
  });

  it('totals count every row, a missing usage as 0', () => {
    expect(totalsOf(LIST)).toEqual({
      count: 5,
      running: 1,
      stopped: 1,
      error: 1,
      messages: 10,
      tokens: 6000,
    });
  });

  it.each([
    { port: { total: 0, available: 0, allocated: 0 }, percent: 0 },
    { port: { total: 3, available: 2, allocated: 1 }, percent: 33 },
    { port: { total: 10, available: 0, allocated: 10 }, percent: 100 },
  ])(
    'a pool of $port.total with $port.allocated allocated is at $percent%',
    ({ port, percent }) => {
      expect(allocatedPercent(port)).toBe(percent);
    },
  );
});

describe('platform instances screen', () => {
  beforeEach(() => {
    api.list.mockResolvedValue(LIST);
    api.getPortStatus.mockResolvedValue({ total: 10, available: 0, allocated: 10 });
    api.request.mockResolvedValue({});
    api.delete.mockResolvedValue({});
  });
  afterEach(() => vi.clearAllMocks());

  const rowOf = (name: string) => screen.getByText(name).closest('tr')! as HTMLElement;

  it('offers each row its operation and keeps the totals while the search narrows the table', async () => {
    renderScreen(<PlatformInstances />);
    await screen.findByText('alpha');
    expect(within(rowOf('alpha')).getByRole('button', { name: /停止/ })).toBeInTheDocument();
    expect(within(rowOf('beta')).getByRole('button', { name: /启动/ })).toBeInTheDocument();
    expect(
      within(rowOf('gamma'))
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['删除']);
    expect(within(rowOf('omega')).getByText('paused')).toBeInTheDocument();
    expect(within(rowOf('omega')).getByText('未知用户')).toBeInTheDocument();
    expect(within(rowOf('alpha')).getByText('Tokens: 1,500')).toBeInTheDocument();
    expect(document.querySelector('.ant-progress-status-exception')).not.toBeNull();

    fireEvent.change(screen.getByPlaceholderText('搜索实例名称或用户'), {
      target: { value: 'wang' },
    });
    await waitFor(() => expect(screen.queryByText('beta')).not.toBeInTheDocument());
    const total = screen.getByText('总实例数').closest('.ant-statistic')! as HTMLElement;
    expect(within(total).getByText('5')).toBeInTheDocument();
  });

  it.each([
    { caption: /停止/, name: 'alpha', path: '/api/platform-instances/1/stop', done: '实例已停止' },
    { caption: /启动/, name: 'beta', path: '/api/platform-instances/2/start', done: '实例已启动' },
  ])('$done after the request and reloads the list only', async ({ caption, name, path, done }) => {
    renderScreen(<PlatformInstances />);
    await screen.findByText(name);
    fireEvent.click(within(rowOf(name)).getByRole('button', { name: caption }));
    expect(await screen.findByText(done)).toBeInTheDocument();
    expect(api.request).toHaveBeenCalledWith(path, { method: 'POST' });
    await waitFor(() => expect(api.list).toHaveBeenCalledTimes(2));
    expect(api.getPortStatus).toHaveBeenCalledTimes(1);
  });

  it('a failed stop toasts its error and does not reload', async () => {
    api.request.mockRejectedValue(new Error('实例不存在'));
    renderScreen(<PlatformInstances />);
    await screen.findByText('alpha');
    fireEvent.click(within(rowOf('alpha')).getByRole('button', { name: /停止/ }));
    expect(await screen.findByText('停止失败: 实例不存在')).toBeInTheDocument();
    expect(api.list).toHaveBeenCalledTimes(1);
  });

  it('deletes after the confirmation and reloads the list and the port pool', async () => {
    renderScreen(<PlatformInstances />);
    await screen.findByText('delta');
    fireEvent.click(within(rowOf('delta')).getByRole('button', { name: /删除/ }));
    expect(await screen.findByText('确定要删除此实例吗？')).toBeInTheDocument();
    expect(api.delete).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: '确定' }));
    expect(await screen.findByText('实例已删除')).toBeInTheDocument();
    expect(api.delete).toHaveBeenCalledWith(4);
    await waitFor(() => expect(api.getPortStatus).toHaveBeenCalledTimes(2));
    expect(api.list).toHaveBeenCalledTimes(2);
  });

  it('a failed list load toasts and keeps the rows shown', async () => {
    renderScreen(<PlatformInstances />);
    await screen.findByText('alpha');
    api.list.mockRejectedValue(new Error('网络错误'));
    fireEvent.click(screen.getByRole('button', { name: /刷新/ }));
    expect(await screen.findByText('加载实例列表失败: 网络错误')).toBeInTheDocument();
    expect(screen.getByText('alpha')).toBeInTheDocument();
  });
});
