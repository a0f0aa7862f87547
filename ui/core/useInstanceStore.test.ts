import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { instancesApi } from './api';
import {
  DEFAULT_APP_CONFIG,
  fromServerInstance,
  resetSavedConfig,
  toServerInstance,
  useInstanceStore,
  type InstanceRecord,
  type ServerInstance,
} from './useInstanceStore';

const SERVER: ServerInstance = {
  id: 'a',
  name: 'alpha',
  port: 18789,
  group: '主控制',
  last_active: '2025-03-05T01:07:03',
};

const record = (over: Partial<InstanceRecord>): InstanceRecord => ({
  ...fromServerInstance(SERVER),
  ...over,
});

describe('instance mappings', () => {
  it('fills defaults for a sparse server record', () => {
    expect(fromServerInstance({ ...SERVER, models: ['m1'] } as ServerInstance)).toEqual({
      id: 'a',
      name: 'alpha',
      host: '',
      port: 18789,
      connectionMode: 'host-port',
      group: '主控制',
      tasks: [],
      models: [],
      resource: '',
      modelConfigIds: [],
      status: 'offline',
      lastActive: '2025-03-05T01:07:03',
      messages: [],
    });
  });

  it.each([
    { field: 'token', value: '', key: 'token' },
    { field: 'instance_url', value: '', key: 'instanceUrl' },
    { field: 'bound_model_config_id', value: '', key: 'boundModelConfigId' },
    { field: 'token', value: null, key: 'token' },
    { field: 'managed', value: false, key: 'managed' },
  ])('leaves $key absent when $field is $value', ({ field, value, key }) => {
    expect(fromServerInstance({ ...SERVER, [field]: value } as ServerInstance)).not.toHaveProperty(
      key,
    );
  });

  it('carries every field of a full record', () => {
    const full = fromServerInstance({
      ...SERVER,
      host: 'h',
      token: 't',
      instance_url: 'https://x',
      connection_mode: 'url',
      tasks: ['t1'],
      resource: 'r',
      model_config_ids: [1],
      status: 'busy',
      bound_model_config_id: 1,
      messages: [{ m: 1 }],
      managed: true,
    });
    expect(full).toMatchObject({
      host: 'h',
      token: 't',
      instanceUrl: 'https://x',
      connectionMode: 'url',
      status: 'busy',
      boundModelConfigId: 1,
      managed: true,
    });
  });

  it('creation body maps names, leaves absent fields out and never sends id, status, models, lastActive, messages', () => {
    expect(
      toServerInstance(record({ token: 't', instanceUrl: 'https://x', boundModelConfigId: 2 })),
    ).toEqual({
      name: 'alpha',
      host: '',
      port: 18789,
      token: 't',
      instance_url: 'https://x',
      connection_mode: 'host-port',
      group: '主控制',
      tasks: [],
      resource: '',
      model_config_ids: [],
      bound_model_config_id: 2,
    });
    expect(toServerInstance({ name: 'n', port: 1 })).toEqual({ name: 'n', port: 1 });
  });
});

describe('useInstanceStore actions', () => {
  const initial = useInstanceStore.getState();

  beforeEach(() => {
    useInstanceStore.setState(
      { ...initial, instances: [], config: null, loading: false, error: null },
      true,
    );
    resetSavedConfig();
    localStorage.clear();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  afterEach(() => vi.restoreAllMocks());

  it('loadConfig maps the list, sets the default config and returns true', async () => {
    vi.spyOn(instancesApi, 'list').mockResolvedValue([
      SERVER,
      { ...SERVER, id: 'b', status: 'online' },
    ]);
    await expect(useInstanceStore.getState().loadConfig()).resolves.toBe(true);
    const s = useInstanceStore.getState();
    expect(s.instances.map((i) => [i.id, i.status])).toEqual([
      ['a', 'offline'],
      ['b', 'online'],
    ]);
    expect(s.config).toEqual(DEFAULT_APP_CONFIG);
    expect(s.loading).toBe(false);
  });

  it('a failing loadConfig keeps the list, records the error, still sets the defaults and returns false', async () => {
    const kept = [record({ id: 'k' })];
    useInstanceStore.setState({ instances: kept });
    vi.spyOn(instancesApi, 'list').mockRejectedValue(new Error('未登录'));
    await expect(useInstanceStore.getState().loadConfig()).resolves.toBe(false);
    const s = useInstanceStore.getState();
    expect(s.instances).toBe(kept);
    expect(s.error).toBe('未登录');
    expect(s.config).toEqual(DEFAULT_APP_CONFIG);
    expect(s.loading).toBe(false);
  });

  it('saveConfig creates only the records without id, then reloads and keeps the given settings', async () => {
    const create = vi.spyOn(instancesApi, 'create').mockResolvedValue({});
    const list = vi.spyOn(instancesApi, 'list').mockResolvedValue([SERVER]);
    const config = { theme: 'dark', refreshInterval: 0, windowSize: { width: 1400, height: 900 } };
    await useInstanceStore
      .getState()
      .saveConfig(
        [
          record({ id: 'a' }),
          { ...record({}), id: undefined } as unknown as InstanceRecord,
          record({ id: 'c' }),
        ],
        config,
      );
    expect(create).toHaveBeenCalledTimes(1);
    expect(create.mock.calls[0][0]).not.toHaveProperty('id');
    expect(list).toHaveBeenCalledTimes(1);
    expect(useInstanceStore.getState().config).toEqual(config);
    expect(localStorage.getItem('orvanta-theme')).toBe('dark');
    // a later reload (another screen opening) keeps the saved settings
    await useInstanceStore.getState().loadConfig();
    expect(useInstanceStore.getState().config).toEqual(config);
  });

  it('saveConfig rejects on a failed creation, records the message and does not reload', async () => {
    vi.spyOn(instancesApi, 'create').mockRejectedValue(new Error('名称重复'));
    const list = vi.spyOn(instancesApi, 'list').mockResolvedValue([]);
    const before = {
      theme: 'light',
      refreshInterval: 10,
      windowSize: { width: 1400, height: 900 },
    };
    useInstanceStore.setState({ config: before });
    await expect(
      useInstanceStore
        .getState()
        .saveConfig([{ name: 'x', port: 1 }], { ...before, theme: 'dark' }),
    ).rejects.toThrow('名称重复');
    const s = useInstanceStore.getState();
    expect(s.error).toBe('名称重复');
    expect(s.loading).toBe(false);
    expect(s.config).toEqual(before);
    expect(list).not.toHaveBeenCalled();
  });

  it('setTheme before any load creates the config with interval 10 and 1400 × 900, and stores the theme', () => {
    useInstanceStore.getState().setTheme('dark');
    expect(useInstanceStore.getState().config).toEqual({
      theme: 'dark',
      refreshInterval: 10,
      windowSize: { width: 1400, height: 900 },
    });
    expect(localStorage.getItem('orvanta-theme')).toBe('dark');
    useInstanceStore.setState({
      config: { theme: 'light', refreshInterval: 30, windowSize: { width: 1, height: 2 } },
    });
    useInstanceStore.getState().setTheme('auto');
    expect(useInstanceStore.getState().config).toEqual({
      theme: 'auto',
      refreshInterval: 30,
      windowSize: { width: 1, height: 2 },
    });
  });

  it('addInstance appends the server answer; updateInstance sends only the carried fields and replaces in place', async () => {
    useInstanceStore.setState({ instances: [record({ id: 'a' }), record({ id: 'b' })] });
    vi.spyOn(instancesApi, 'create').mockResolvedValue({ ...SERVER, id: 'c' });
    await useInstanceStore.getState().addInstance({ name: 'alpha', port: 1 });
    const update = vi
      .spyOn(instancesApi, 'update')
      .mockResolvedValue({ ...SERVER, id: 'a', name: 'renamed' });
    await useInstanceStore.getState().updateInstance('a', { name: 'renamed' });
    expect(update).toHaveBeenCalledWith('a', { name: 'renamed' });
    expect(useInstanceStore.getState().instances.map((i) => `${i.id}:${i.name}`)).toEqual([
      'a:renamed',
      'b:alpha',
      'c:alpha',
    ]);
  });

  it('addInstance probes the new instance at once, without waiting for the periodic refresh', async () => {
    useInstanceStore.setState({ instances: [] });
    vi.spyOn(instancesApi, 'create').mockResolvedValue({
      ...SERVER,
      id: 9 as unknown as string,
      status: 'offline',
    });
    const probe = vi.spyOn(instancesApi, 'checkStatus').mockResolvedValue({ status: 'online' });
    await useInstanceStore.getState().addInstance({ name: 'alpha', port: 1 });
    expect(probe).toHaveBeenCalledWith(9);
    await vi.waitFor(() =>
      expect(useInstanceStore.getState().instances.map((i) => i.status)).toEqual(['online']),
    );
  });

  it('updateInstance may send messages, which creation never does', async () => {
    const update = vi.spyOn(instancesApi, 'update').mockResolvedValue(SERVER);
    await useInstanceStore
      .getState()
      .updateInstance('a', { messages: [1], modelConfigIds: [2], instanceUrl: undefined });
    expect(update).toHaveBeenCalledWith('a', { messages: [1], model_config_ids: [2] });
  });

  it.each([
    {
      action: 'addInstance',
      run: () => useInstanceStore.getState().addInstance({ name: 'x' }),
      api: 'create' as const,
    },
    {
      action: 'updateInstance',
      run: () => useInstanceStore.getState().updateInstance('a', { name: 'x' }),
      api: 'update' as const,
    },
    {
      action: 'deleteInstance',
      run: () => useInstanceStore.getState().deleteInstance('a'),
      api: 'delete' as const,
    },
  ])('$action failing records the error, rejects and leaves the list', async ({ run, api }) => {
    const list = [record({ id: 'a' })];
    useInstanceStore.setState({ instances: list });
    vi.spyOn(instancesApi, api).mockRejectedValue(new Error('失败了'));
    await expect(run()).rejects.toThrow('失败了');
    expect(useInstanceStore.getState()).toMatchObject({
      instances: list,
      error: '失败了',
      loading: false,
    });
  });

  it('deleteInstance removes the record', async () => {
    useInstanceStore.setState({ instances: [record({ id: 'a' }), record({ id: 'b' })] });
    vi.spyOn(instancesApi, 'delete').mockResolvedValue({});
    await useInstanceStore.getState().deleteInstance('a');
    expect(useInstanceStore.getState().instances.map((i) => i.id)).toEqual(['b']);
  });

  it('refreshAllInstanceStatus marks instances missing from the results offline', async () => {
    useInstanceStore.setState({
      instances: [
        record({ id: 'a', status: 'online' }),
        record({ id: 'b', status: 'online' }),
        record({ id: 'c' }),
      ],
    });
    vi.spyOn(instancesApi, 'checkAllStatus').mockResolvedValue({
      results: [
        { instance_id: 'a', status: 'busy' },
        { instance_id: 'c', status: '' },
      ],
    });
    await useInstanceStore.getState().refreshAllInstanceStatus();
    expect(useInstanceStore.getState().instances.map((i) => i.status)).toEqual([
      'busy',
      'offline',
      'offline',
    ]);
  });

  it.each([
    {
      name: 'refreshInstanceStatus',
      run: () => useInstanceStore.getState().refreshInstanceStatus('a'),
      api: 'checkStatus' as const,
    },
    {
      name: 'refreshAllInstanceStatus',
      run: () => useInstanceStore.getState().refreshAllInstanceStatus(),
      api: 'checkAllStatus' as const,
    },
  ])(
    '$name swallows failures without touching loading, error or statuses',
    async ({ name, run, api }) => {
      const list = [record({ id: 'a', status: 'online' })];
      useInstanceStore.setState({ instances: list, error: 'earlier' });
      vi.spyOn(instancesApi, api).mockRejectedValue(new Error('down'));
      await expect(run()).resolves.toBeUndefined();
      expect(useInstanceStore.getState()).toMatchObject({
        instances: list,
        error: 'earlier',
        loading: false,
      });
      expect(console.error).toHaveBeenCalledWith(`[${name}] 刷新失败:`, expect.any(Error));
    },
  );

  it('refreshInstanceStatus sets the answered status on that record', async () => {
    useInstanceStore.setState({ instances: [record({ id: 'a' }), record({ id: 'b' })] });
    vi.spyOn(instancesApi, 'checkStatus').mockResolvedValue({ status: 'degraded' });
    await useInstanceStore.getState().refreshInstanceStatus('b');
    expect(useInstanceStore.getState().instances.map((i) => i.status)).toEqual([
      'offline',
      'degraded',
    ]);
  });
});

describe('DEFAULT_APP_CONFIG', () => {
  it('takes its theme from "orvanta-theme" when the store is created', async () => {
    localStorage.setItem('orvanta-theme', 'dark');
    vi.resetModules();
    const fresh = await import('./useInstanceStore');
    expect(fresh.DEFAULT_APP_CONFIG).toEqual({
      theme: 'dark',
      refreshInterval: 10,
      windowSize: { width: 1400, height: 900 },
    });
    localStorage.clear();
  });

  it('shows replies as Markdown after a restart only when that was saved', async () => {
    vi.spyOn(instancesApi, 'list').mockResolvedValue([]);
    const config = { theme: 'light', refreshInterval: 10, windowSize: { width: 1, height: 1 } };
    const restart = async () => {
      vi.resetModules();
      return (await import('./useInstanceStore')).DEFAULT_APP_CONFIG.messageDisplay;
    };
    expect(await restart()).toBeUndefined();
    await useInstanceStore.getState().saveConfig([], { ...config, messageDisplay: 'markdown' });
    expect(await restart()).toBe('markdown');
    await useInstanceStore.getState().saveConfig([], config);
    expect(await restart()).toBeUndefined();
    localStorage.clear();
  });
});
