import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answerByPath, jsonResponse, stubFetch } from '../../testing/fakeFetch';

const api = vi.hoisted(() => ({ getGroupDeliverables: vi.fn(), exportDeliverablesZip: vi.fn() }));
vi.mock('./workflowApi', async (load) => ({
  ...(await load<typeof import('./workflowApi')>()),
  deliverablesApi: api,
}));

import { createBoard } from './boardStore';

const template = {
  name: '软件开发',
  stages: [
    { id: 'requirements', name: '需求分析' },
    { id: 'development', name: '开发实现' },
  ],
};
let answers: Record<string, () => Response>;
const json =
  (value: unknown, status = 200) =>
  () =>
    jsonResponse(value, status);

beforeEach(() => {
  vi.resetAllMocks();
  localStorage.setItem('orvanta_token', 'tok');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  answers = {
    '/status': json({
      status: 'running',
      template_name: '软件开发',
      current_stage: { id: 'development' },
    }),
    '/templates': json({ templates: [template] }),
    '/interrupted': json({ interrupted: [{ stage_id: 'development' }] }),
    '/tasks/kanban': json({ kanban: { in_progress: [{ name: '开发实现', progress: 70 }] } }),
  };
  stubFetch(
    answerByPath(answers, () => {
      throw new TypeError('Failed to fetch');
    }),
  );
});
afterEach(() => vi.unstubAllGlobals());

const board = () => createBoard('g1', { success: vi.fn(), error: vi.fn() });
const progressOf = (b: ReturnType<typeof createBoard>) =>
  b.store.getState().stages.map((s) => s.progress);

describe('loading the board', () => {
  it('takes the stage in progress from the task board, and 0 when the task board fails', async () => {
    const b = board();
    await b.loadBoard();
    expect(progressOf(b)).toEqual([0, 70]);
    answers['/tasks/kanban'] = json({ detail: '无权限' }, 403);
    await b.loadBoard();
    expect(progressOf(b)).toEqual([0, 0]);
    expect(b.store.getState().loading).toBe(false);
  });

  it('keeps the stages it has when the status names an unknown template', async () => {
    const b = board();
    await b.loadBoard();
    answers['/status'] = json({
      status: 'running',
      template_name: '别的模板',
      current_stage: { id: 'x' },
    });
    await b.loadBoard();
    const state = b.store.getState();
    expect(state.status?.template_name).toBe('别的模板');
    expect(state.stages.map((s) => s.id)).toEqual(['requirements', 'development']);
  });

  it('keeps what it has when the status fails, still reading the interrupted list', async () => {
    const b = board();
    await b.loadBoard();
    answers['/status'] = () => {
      throw new TypeError('Failed to fetch');
    };
    answers['/interrupted'] = json({});
    await b.loadBoard();
    const state = b.store.getState();
    expect(state.status?.status).toBe('running');
    expect(state.interrupted).toEqual([]);
    expect(state.loading).toBe(false);
    expect(console.error).toHaveBeenCalledWith('加载工作流状态失败:', expect.any(TypeError));
  });

  it('keeps the deliverables when their reload fails', async () => {
    const b = board();
    api.getGroupDeliverables.mockResolvedValueOnce({
      deliverables: [{ stage_id: 'requirements', deliverables: [] }],
    });
    await b.loadDeliverables();
    api.getGroupDeliverables.mockRejectedValueOnce(new Error('请求失败: 500'));
    await b.loadDeliverables();
    expect(b.store.getState().deliverables).toHaveLength(1);
    expect(b.store.getState().deliverablesLoading).toBe(false);
    expect(console.error).toHaveBeenCalledWith('加载产出物失败:', expect.any(Error));
  });
});
