import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { stubDom } from '../../testing/testDom';
import { jsonResponse, stubFetch } from '../../testing/fakeFetch';
import QuickGroup from './QuickGroup';
import { SCENARIO_TEMPLATES } from './templates';

stubDom();
vi.setConfig({ testTimeout: 90_000 });

let fetchMock: Mock;
const cloud = SCENARIO_TEMPLATES.find((t) => t.id === 'cloud-deploy')!;
const RESULT = {
  group: { id: 7, name: '运维部署组' },
  members: cloud.presets.map((p, i) => ({
    id: `m${i}`,
    roleIcon: p.roleIcon,
    roleName: p.roleName,
    name: p.memberName,
    modelConfigName: 'demo-model',
  })),
  taskBreakdown: [{ name: '服务器配置', description: '配置服务器', assignee: '运维小运' }],
};

beforeEach(() => {
  fetchMock = stubFetch();
  localStorage.setItem('orvanta_token', 'tok');
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const open = () => renderScreen(<QuickGroup />, '/quick-group');
const card = (name: string) => screen.getByText(name).closest('[role="button"]') as HTMLElement;
const taskField = () => screen.getByLabelText('任务描述') as HTMLTextAreaElement;
const sentBody = () => JSON.parse((fetchMock.mock.calls[0][1] as RequestInit).body as string);

describe('quick group screen', () => {
  it('an empty task is refused before any request', async () => {
    open();
    fireEvent.click(screen.getByRole('button', { name: /智能生成Orvanta/ }));
    expect(await screen.findByText('请描述您的任务需求')).toBeInTheDocument();
    expect(await screen.findByText('创建失败，请稀后重试')).toBeInTheDocument();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(screen.getByText('偏好角色（可选）')).toBeInTheDocument();
  });

  it('a server refusal shows its detail, closes the overlay and keeps the form', async () => {
    fetchMock.mockResolvedValue(jsonResponse({ detail: '请先添加实例和模型配置' }, 400));
    open();
    fireEvent.change(taskField(), { target: { value: '做一个博客' } });
    fireEvent.click(screen.getByRole('button', { name: /智能生成Orvanta/ }));
    expect(await screen.findByText('请先添加实例和模型配置')).toBeInTheDocument();
    expect(screen.queryByText('你的专属Orvanta正在组建')).not.toBeInTheDocument();
    expect(taskField()).toHaveValue('做一个博客');
    expect(sentBody()).toEqual({ task_description: '做一个博客', allow_model_reuse: true });
    expect(fetchMock.mock.calls[0][0]).toMatch(/\/api\/quick-groups$/);
  });

  it('builds from "运维部署组": presets sent, the phases shown, the result, and the form kept', async () => {
    vi.useFakeTimers({
      toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
    });
    fetchMock.mockResolvedValue(jsonResponse(RESULT));
    open();
    fireEvent.click(card('运维部署组'));
    expect(screen.getByText(`已选择「运维部署组」模板，包含 3 个角色`)).toBeInTheDocument();
    expect(taskField()).toHaveValue(cloud.task);
    expect(screen.getByLabelText('群组名称（可选）')).toHaveValue('运维部署组');
    expect(screen.getByText('预设角色')).toBeInTheDocument();
    expect(screen.getByText('DevOps小D')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: /智能生成Orvanta/ }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText('你的专属Orvanta正在组建')).toBeInTheDocument();
    expect(screen.getByTestId('build-step')).toHaveTextContent('正在分析您的任务需求...');
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '14');
    expect(sentBody()).toEqual({
      task_description: cloud.task,
      group_name: '运维部署组',
      allow_model_reuse: true,
      preset_members: cloud.presets,
    });

    await act(() => vi.advanceTimersByTimeAsync(10_500));
    expect(screen.getByText('Orvanta成员集结完毕')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1600));
    expect(screen.getByTestId('member-counter')).toHaveTextContent('2 / 2 名成员就位');
    await act(() => vi.advanceTimersByTimeAsync(800 + 1000));
    expect(screen.getAllByText('Orvanta创建成功！').length).toBeGreaterThan(0);
    await act(() => vi.advanceTimersByTimeAsync(500));
    vi.useRealTimers();

    expect(await screen.findByText('已为您创建「运维部署组」，共 3 名成员')).toBeInTheDocument();
    expect(screen.queryByRole('dialog', { name: '正在组建' })).not.toBeInTheDocument();
    expect(screen.getByText('负责人: 运维小运')).toBeInTheDocument();
    expect(screen.getAllByText('demo-model')).toHaveLength(3);

    fireEvent.click(screen.getByRole('button', { name: '创建新Orvanta' }));
    await waitFor(() => expect(taskField()).toBeVisible());
    expect(taskField()).toHaveValue(cloud.task);
    expect(card('运维部署组')).toHaveAttribute('aria-pressed', 'true');
  });

  it('"进入群组" opens the new group on the groups screen', async () => {
    vi.useFakeTimers({
      toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
    });
    fetchMock.mockResolvedValue(jsonResponse({ ...RESULT, taskBreakdown: undefined }));
    open();
    fireEvent.change(taskField(), { target: { value: '做一个博客' } });
    fireEvent.click(screen.getByRole('button', { name: /智能生成Orvanta/ }));
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    vi.useRealTimers();
    expect(await screen.findByText('Orvanta成员')).toBeInTheDocument();
    expect(screen.queryByText('📋 任务分解')).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '进入群组' }));
    expect(screen.getByTestId('location')).toHaveTextContent('/groups/7');
  });

  it('"启动项目" opens the chat with the typed task for the project start', async () => {
    vi.useFakeTimers({
      toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
    });
    fetchMock.mockResolvedValue(jsonResponse(RESULT));
    open();
    fireEvent.change(taskField(), { target: { value: '做一个博客' } });
    fireEvent.click(screen.getByRole('button', { name: /智能生成Orvanta/ }));
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    vi.useRealTimers();
    fireEvent.click(await screen.findByRole('button', { name: /启动项目/ }));
    expect(screen.getByTestId('location')).toHaveTextContent('/groups/7/chat');
    expect(JSON.parse(screen.getByTestId('location-state').textContent!)).toEqual({
      startProject: '做一个博客',
    });
  });
});
