import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import {
  useInstanceStore,
  type AppConfig,
  type InstanceRecord,
  type InstanceState,
} from '../../core/useInstanceStore';
import {
  exportConfigText,
  exportFileName,
  importedInstances,
  isValidConfigFile,
} from './configFile';
import Settings from './Settings';

const CONFIG: AppConfig = {
  theme: 'light',
  refreshInterval: 30,
  windowSize: { width: 1400, height: 900 },
};
const INSTANCE: InstanceRecord = {
  id: 'i1',
  name: 'alpha',
  host: '10.0.0.1',
  port: 18789,
  token: 't',
  connectionMode: 'host-port',
  group: 'g',
  tasks: [],
  models: [],
  resource: '',
  modelConfigIds: [],
  status: 'online',
  lastActive: '',
  messages: [],
};

describe('configuration file', () => {
  const entry = { id: 'a', name: 'n', ip: '1.2.3.4', port: 1 };
  it.each([
    { name: 'a valid file', data: { instances: [entry], config: {} }, valid: true },
    { name: 'no instances', data: { instances: [], config: {} }, valid: true },
    {
      name: 'host instead of ip',
      data: { instances: [{ id: 'a', name: 'n', host: 'h', port: 1 }], config: {} },
      valid: true,
    },
    { name: 'config null', data: { instances: [entry], config: null }, valid: false },
    { name: 'config a list', data: { instances: [entry], config: [] }, valid: false },
    {
      name: 'numeric id (older exports)',
      data: { instances: [{ ...entry, id: 1 }], config: {} },
      valid: true,
    },
    { name: 'id a list', data: { instances: [{ ...entry, id: [1] }], config: {} }, valid: false },
    {
      name: 'port as text',
      data: { instances: [{ ...entry, port: '1' }], config: {} },
      valid: false,
    },
    {
      name: 'no address',
      data: { instances: [{ id: 'a', name: 'n', port: 1 }], config: {} },
      valid: false,
    },
    { name: 'instances not a list', data: { instances: {}, config: {} }, valid: false },
    { name: 'root a list', data: [], valid: false },
    { name: 'root null', data: null, valid: false },
  ])('$name is valid: $valid', ({ data, valid }) => {
    expect(isValidConfigFile(data)).toBe(valid);
  });

  // The server's records carry numeric ids: the store holds them as they came.
  const STORED = { ...INSTANCE, id: 7 as unknown as string };

  it.each([
    { secrets: false, token: undefined },
    { secrets: true, token: 't' },
  ])(
    'an export (secrets $secrets) names ids as text, addresses as ip, and carries token $token',
    ({ secrets, token }) => {
      const data = JSON.parse(exportConfigText([STORED], CONFIG, secrets));
      expect(isValidConfigFile(data)).toBe(true);
      expect(data.instances[0]).toMatchObject({
        id: '7',
        ip: '10.0.0.1',
        name: 'alpha',
        port: 18789,
      });
      expect(data.instances[0]).not.toHaveProperty('host');
      expect(data.instances[0].token).toBe(token);
    },
  );

  it('an export leaves out the managed instances the platform runs for the user', () => {
    const managed = { ...INSTANCE, id: 'managed-3', name: 'claw', managed: true };
    const data = JSON.parse(exportConfigText([STORED, managed], CONFIG, true));
    expect(data.instances.map((i: { name: string }) => i.name)).toEqual(['alpha']);
  });

  it.each([
    { name: 'this export', entry: { id: '7', name: 'alpha', ip: '10.0.0.1', port: 1 } },
    {
      name: 'an older export',
      entry: { id: 7, name: 'alpha', host: '10.0.0.1', port: 1, token: '' },
    },
  ])(
    'importing $name matches the stored instance by id and creates only the unknown ones',
    ({ entry }) => {
      const other = { ...entry, id: 8, name: 'beta', token: 'file-token' };
      const records = importedInstances([entry, other], new Set(['7']));
      expect(records[0]).toMatchObject({ id: '7', host: '10.0.0.1' });
      // Nothing is written for a matching instance, so its stored token stays.
      expect(records[0]).not.toHaveProperty('token');
      expect(records[1]).not.toHaveProperty('id');
      expect(records[1]).toMatchObject({
        name: 'beta',
        host: '10.0.0.1',
        port: 1,
        token: 'file-token',
      });
    },
  );

  it('names the export by the UTC date', () => {
    expect(exportFileName(new Date('2026-03-05T23:30:00Z'))).toBe(
      'openclaw-config-2026-03-05.json',
    );
  });
});

describe('Settings screen', { timeout: 20_000 }, () => {
  const initial = useInstanceStore.getState();
  let saveConfig: ReturnType<typeof vi.fn<InstanceState['saveConfig']>>;

  beforeEach(() => {
    localStorage.clear();
    saveConfig = vi.fn<InstanceState['saveConfig']>(async () => {});
    useInstanceStore.setState(
      { ...initial, config: CONFIG, instances: [INSTANCE], saveConfig },
      true,
    );
  });
  afterEach(() => {
    useInstanceStore.setState(initial, true);
    vi.restoreAllMocks();
  });

  const rows = () =>
    Array.from(screen.getByTestId('nav-order').children).map((r) => r.getAttribute('data-nav-key'));

  it.each([
    {
      from: 0,
      to: 2,
      order: [
        'model-configs',
        'settings',
        'groups',
        'route-stats',
        'platform-instances',
        'files',
        'role-permissions',
      ],
    },
    {
      from: 6,
      to: 0,
      order: [
        'role-permissions',
        'groups',
        'model-configs',
        'settings',
        'route-stats',
        'platform-instances',
        'files',
      ],
    },
    {
      from: 3,
      to: 3,
      order: [
        'groups',
        'model-configs',
        'settings',
        'route-stats',
        'platform-instances',
        'files',
        'role-permissions',
      ],
    },
  ])(
    'dragging row $from onto row $to moves it there, and 保存顺序 stores it',
    ({ from, to, order }) => {
      renderScreen(<Settings />);
      const row = (i: number) => screen.getByTestId('nav-order').children[i] as HTMLElement;
      const dataTransfer = { setData: vi.fn(), effectAllowed: '', dropEffect: '' };
      fireEvent.dragStart(row(from), { dataTransfer });
      fireEvent.dragOver(row(to), { dataTransfer });
      fireEvent.drop(row(to), { dataTransfer });
      expect(rows()).toEqual(order);
      fireEvent.click(screen.getByRole('button', { name: '保存顺序' }));
      expect(JSON.parse(localStorage.getItem('nav_order')!)).toEqual(order);
    },
  );

  it('a drop without a drag from the list changes nothing', () => {
    renderScreen(<Settings />);
    const before = rows();
    fireEvent.drop(screen.getByTestId('nav-order').children[2], {
      dataTransfer: { setData: vi.fn() },
    });
    expect(rows()).toEqual(before);
  });

  it('moves an entry down and saves the order', async () => {
    renderScreen(<Settings />);
    expect(rows()).toEqual([
      'groups',
      'model-configs',
      'settings',
      'route-stats',
      'platform-instances',
      'files',
      'role-permissions',
    ]);
    const first = screen.getByTestId('nav-order').children[0] as HTMLElement;
    expect(within(first).queryByText('↑ 上移')).not.toBeInTheDocument();
    fireEvent.click(within(first).getByText('↓ 下移'));
    expect(localStorage.getItem('nav_order')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '保存顺序' }));
    expect(JSON.parse(localStorage.getItem('nav_order')!).slice(0, 2)).toEqual([
      'model-configs',
      'groups',
    ]);
    expect(await screen.findByText('导航菜单顺序已保存，刷新首页生效')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '恢复默认顺序' }));
    expect(rows()[0]).toBe('groups');
    expect(await screen.findByText('已恢复默认顺序')).toBeInTheDocument();
  });

  it('shows the default order for a stored value that is not JSON', () => {
    localStorage.setItem('nav_order', 'not json');
    renderScreen(<Settings />);
    expect(rows()[0]).toBe('groups');
    expect(rows()).toHaveLength(7);
    expect(screen.getByText('V2.0.0 正式版')).toBeInTheDocument();
  });

  it('saving with automatic refresh off hands the store a refresh interval of 0', async () => {
    renderScreen(<Settings />);
    fireEvent.click(screen.getByRole('radio', { name: '深色' }));
    fireEvent.click(screen.getByRole('switch', { name: '自动刷新状态' }));
    fireEvent.click(screen.getByRole('button', { name: /保存设置/ }));
    await waitFor(() => expect(saveConfig).toHaveBeenCalled());
    expect(saveConfig).toHaveBeenCalledWith([INSTANCE], {
      ...CONFIG,
      theme: 'dark',
      refreshInterval: 0,
      messageDisplay: 'plain',
    });
    expect(await screen.findByText('设置已保存')).toBeInTheDocument();
  });

  it('"消息显示" opens as the stored choice and saves the one picked', async () => {
    renderScreen(<Settings />);
    expect(screen.getByRole('radio', { name: '纯文本' })).toBeChecked();
    fireEvent.click(screen.getByRole('radio', { name: 'Markdown' }));
    fireEvent.click(screen.getByRole('button', { name: /保存设置/ }));
    await waitFor(() => expect(saveConfig).toHaveBeenCalled());
    expect(saveConfig.mock.calls[0][1]).toMatchObject({ messageDisplay: 'markdown' });
  });

  it('a stored interval of 0 opens with the switch off; turning it on shows the slider at 10', async () => {
    useInstanceStore.setState({ config: { ...CONFIG, refreshInterval: 0 } });
    renderScreen(<Settings />);
    expect(screen.getByRole('switch', { name: '自动刷新状态' })).not.toBeChecked();
    expect(screen.queryByRole('slider')).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole('switch', { name: '自动刷新状态' }));
    expect(await screen.findByRole('slider')).toHaveAttribute('aria-valuenow', '10');
  });

  it('桌面通知 is on by default; turning it off saves the setting at once', async () => {
    renderScreen(<Settings />);
    const notices = screen.getByRole('switch', { name: '桌面通知' });
    expect(notices).toBeChecked();
    fireEvent.click(notices);
    await waitFor(() => expect(saveConfig).toHaveBeenCalled());
    expect(saveConfig).toHaveBeenCalledWith([INSTANCE], { ...CONFIG, desktopNotifications: false });
    expect(await screen.findByText('设置已保存')).toBeInTheDocument();
  });

  it('a failed save shows "保存失败"', async () => {
    saveConfig.mockRejectedValue(new Error('x'));
    renderScreen(<Settings />);
    fireEvent.click(screen.getByRole('button', { name: /保存设置/ }));
    expect(await screen.findByText('保存失败')).toBeInTheDocument();
  });

  async function importText(text: string) {
    const { container } = renderScreen(<Settings />);
    const input = container.querySelector('input[type="file"]') as HTMLInputElement;
    expect(input.accept).toBe('.json');
    await act(async () => {
      fireEvent.change(input, {
        target: { files: [new File([text], 'c.json', { type: 'application/json' })] },
      });
    });
  }

  it.each([
    { name: 'not JSON', text: '{oops', toast: '配置文件格式错误' },
    { name: 'config null', text: '{"instances":[],"config":null}', toast: '配置文件格式无效' },
    {
      name: 'an id that is a list',
      text: '{"instances":[{"id":[1],"name":"n","ip":"h","port":1}],"config":{}}',
      toast: '配置文件格式无效',
    },
  ])(
    'an import file with $name is refused with "$toast" and changes nothing',
    async ({ text, toast }) => {
      await importText(text);
      expect(await screen.findByText(toast)).toBeInTheDocument();
      expect(saveConfig).not.toHaveBeenCalled();
    },
  );

  it.each([
    {
      name: 'plain text',
      file: { ...CONFIG, theme: 'dark', desktopNotifications: false },
      saved: { ...CONFIG, theme: 'dark', desktopNotifications: false },
    },
    {
      name: 'Markdown',
      file: { ...CONFIG, messageDisplay: 'markdown' as const },
      saved: { ...CONFIG, messageDisplay: 'markdown' },
    },
  ])('imports an exported file showing replies as $name again', async ({ file, saved }) => {
    // The store shows Markdown now: a file that does not ask for it means plain text.
    useInstanceStore.setState({ config: { ...CONFIG, messageDisplay: 'markdown' } });
    await importText(exportConfigText([INSTANCE], file));
    expect(await screen.findByText('配置已导入')).toBeInTheDocument();
    expect(saveConfig).toHaveBeenCalledWith(
      [expect.objectContaining({ id: 'i1', host: '10.0.0.1' })],
      saved,
    );
  });

  it('a failing import save shows its message', async () => {
    saveConfig.mockRejectedValue(new Error('名称重复'));
    await importText(exportConfigText([INSTANCE], CONFIG));
    expect(await screen.findByText('名称重复')).toBeInTheDocument();
  });

  it('exports instances and settings under the dated name, the tokens only with "包含密钥"', async () => {
    URL.createObjectURL = vi.fn(() => 'blob:x');
    URL.revokeObjectURL = vi.fn();
    let saved = '';
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      saved = this.download;
    });
    renderScreen(<Settings />);
    const exported = async (call: number) =>
      JSON.parse(await (vi.mocked(URL.createObjectURL).mock.calls[call][0] as Blob).text());
    fireEvent.click(screen.getByRole('button', { name: /导出配置/ }));
    expect(saved).toBe(exportFileName());
    const { host, token, ...rest } = INSTANCE;
    expect(token).toBe('t');
    expect(await exported(0)).toEqual({ instances: [{ ...rest, ip: host }], config: CONFIG });
    expect(await screen.findByText('配置已导出')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('checkbox', { name: '包含密钥' }));
    fireEvent.click(screen.getByRole('button', { name: /导出配置/ }));
    expect((await exported(1)).instances[0].token).toBe('t');
  });
});
