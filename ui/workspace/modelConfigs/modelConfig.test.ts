import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  fromServerModelConfig,
  isReasoningModel,
  toServerModelConfig,
  toServerModelConfigUpdate,
  type ServerModelConfig,
} from './modelConfig';

const api = vi.hoisted(() => ({
  list: vi.fn(),
  create: vi.fn(),
  update: vi.fn(),
  delete: vi.fn(),
}));
vi.mock('../../core/api', () => ({ modelConfigsApi: api }));

import { useModelConfigStore } from './useModelConfigStore';

const server = (over: Partial<ServerModelConfig> = {}): ServerModelConfig => ({
  id: 1,
  name: '主账号',
  provider: 'deepseek',
  api_key: 'sk-x',
  base_url: 'https://example.test/v1',
  models: ['deepseek-r1', 'glm-4'],
  default_model: 'glm-4',
  enable_tools: true,
  enable_thinking: false,
  description: '',
  is_active: true,
  is_public: false,
  user_id: 7,
  allowed_roles: null,
  created_at: '2025-01-01T00:00:00',
  updated_at: '2025-01-01T00:00:00',
  ...over,
});

describe('isReasoningModel', () => {
  it.each([
    ['deepseek-r1', true],
    ['hunyuan-t1', true],
    ['kimi-thinking', true],
    ['glm-4', false],
    ['DeepSeek-R1', false],
    ['Thinking-model', false],
  ])('%s -> %s', (name, expected) => {
    expect(isReasoningModel(name)).toBe(expected);
  });
});

describe('model configuration mappings', () => {
  it.each([
    [
      'text models become entries without reasoning',
      {},
      {
        models: [
          { id: 'deepseek-r1', name: 'deepseek-r1' },
          { id: 'glm-4', name: 'glm-4' },
        ],
        userId: 7,
        isPlatform: false,
        allowedRoles: [],
        apiKey: 'sk-x',
      },
    ],
    ['object entries kept, non-list models give none', { models: { bad: 1 } }, { models: [] }],
    [
      'no owner is a platform configuration',
      { user_id: undefined, api_key: null },
      { userId: null, isPlatform: true, apiKey: '' },
    ],
    ['null owner too', { user_id: null }, { userId: null, isPlatform: true }],
  ])('%s', (_name, over, expected) => {
    expect(fromServerModelConfig(server(over as Partial<ServerModelConfig>))).toMatchObject(
      expected,
    );
  });

  it('drops an empty description', () => {
    expect('description' in fromServerModelConfig(server())).toBe(false);
  });

  it('sends text models back with reasoning flags, and leaves out empty fields', () => {
    const config = fromServerModelConfig(server());
    const body = toServerModelConfig({
      ...config,
      models: config.models.map((m) => m.id),
      description: undefined,
    });
    expect(body.models).toEqual([
      { id: 'deepseek-r1', name: 'deepseek-r1', reasoning: true },
      { id: 'glm-4', name: 'glm-4', reasoning: false },
    ]);
    expect(body).toMatchObject({ api_key: 'sk-x', is_platform: false, default_model: 'glm-4' });
    expect('description' in body).toBe(false);
  });

  it.each([
    ['no models', {}, { models: [] }],
    [
      'entry objects keep their flag',
      { models: [{ id: 'a', name: 'A', reasoning: true }] },
      {
        models: [{ id: 'a', name: 'A', reasoning: true }],
      },
    ],
  ])('creation body with %s', (_n, input, expected) => {
    expect(toServerModelConfig(input)).toEqual(expected);
  });

  it.each([
    ['only the name', { name: 'n' }, { name: 'n' }],
    ['share flag, never is_platform', { isPublic: true, isPlatform: true }, { is_public: true }],
    [
      'models mapped',
      { models: ['x-thinking'] },
      {
        models: [{ id: 'x-thinking', name: 'x-thinking', reasoning: true }],
      },
    ],
  ])('update body with %s', (_n, change, expected) => {
    expect(toServerModelConfigUpdate(change)).toEqual(expected);
  });
});

describe('model configuration store', () => {
  beforeEach(() => {
    vi.resetAllMocks();
    useModelConfigStore.setState({ configs: [], loading: false, error: null });
  });

  it('loads, adds, updates and deletes from the server answers', async () => {
    const store = useModelConfigStore.getState();
    api.list.mockResolvedValue([server(), server({ id: 2, name: 'B' })]);
    await store.loadConfigs();
    api.create.mockResolvedValue(server({ id: 3, name: 'C' }));
    await store.addConfig({ name: 'C', models: [] });
    api.update.mockResolvedValue(server({ id: 2, name: 'B2' }));
    await store.updateConfig(2, { name: 'B2' });
    expect(api.update).toHaveBeenCalledWith(2, { name: 'B2' });
    api.delete.mockResolvedValue({});
    await store.deleteConfig(1);
    expect(useModelConfigStore.getState().configs.map((c) => [c.id, c.name])).toEqual([
      [2, 'B2'],
      [3, 'C'],
    ]);
    expect(useModelConfigStore.getState().loading).toBe(false);
  });

  it('a failed load empties the list, records the message and does not reject', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    useModelConfigStore.setState({ configs: [fromServerModelConfig(server())] });
    api.list.mockRejectedValue(new Error(''));
    await expect(useModelConfigStore.getState().loadConfigs()).resolves.toBeUndefined();
    expect(useModelConfigStore.getState()).toMatchObject({ configs: [], error: '加载失败' });
  });

  it.each([
    [
      'addConfig',
      'create',
      () => useModelConfigStore.getState().addConfig({ name: 'x' }),
      '创建失败',
    ],
    [
      'updateConfig',
      'update',
      () => useModelConfigStore.getState().updateConfig(1, {}),
      '更新失败',
    ],
    ['deleteConfig', 'delete', () => useModelConfigStore.getState().deleteConfig(1), '删除失败'],
  ] as const)('%s rejects and keeps the list', async (_n, call, action, fallback) => {
    const before = [fromServerModelConfig(server())];
    useModelConfigStore.setState({ configs: before });
    for (const [message, expected] of [
      ['无权限', '无权限'],
      ['', fallback],
    ]) {
      api[call].mockRejectedValueOnce(new Error(message));
      await expect(action()).rejects.toThrow();
      expect(useModelConfigStore.getState()).toMatchObject({
        configs: before,
        error: expected,
        loading: false,
      });
    }
  });
});
