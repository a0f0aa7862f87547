import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { stubDom } from '../../testing/testDom';

const mocks = vi.hoisted(() => ({
  instancesApi: { create: vi.fn(), update: vi.fn() },
  platformInstancesApi: { create: vi.fn() },
  modelConfigsApi: { list: vi.fn() },
}));
vi.mock('../../core/api', () => mocks);

import InstanceEditor from './InstanceEditor';
import PlatformInstanceCreateDialog from './PlatformInstanceCreateDialog';
import { useInstanceStore } from '../../core/useInstanceStore';

stubDom();
vi.setConfig({ testTimeout: 90_000 });

const inDialog = (label: string) => within(screen.getByRole('dialog')).getByLabelText(label);
const type = (label: string, value: string) =>
  fireEvent.change(inDialog(label), { target: { value } });
const saveButton = () => screen.getByRole('button', { name: /保\s*存/ });

beforeEach(() => {
  vi.resetAllMocks();
  useInstanceStore.setState({ instances: [], loading: false, error: null });
});

describe('instance editor', () => {
  function renderEditor() {
    const onClose = vi.fn();
    render(
      <AntApp>
        <InstanceEditor open instance={null} onClose={onClose} />
      </AntApp>,
    );
    return onClose;
  }

  it('refuses a 51-character name with its message and sends nothing', async () => {
    renderEditor();
    type('实例名称', 'x'.repeat(51));
    type('服务器地址', '10.0.0.2');
    fireEvent.click(saveButton());
    expect(await screen.findAllByText('名称不能超过50个字符')).not.toHaveLength(0);
    expect(mocks.instancesApi.create).not.toHaveBeenCalled();
  });

  it('saves a URL-mode instance without the token typed before switching, and only once', async () => {
    let answer: (value: unknown) => void = () => {};
    mocks.instancesApi.create.mockImplementation(
      (body) => new Promise((resolve) => (answer = () => resolve({ id: 'n1', ...body }))),
    );
    const onClose = renderEditor();
    type('实例名称', ' 网关 ');
    type('服务器地址', '10.0.0.2');
    type('OpenClaw Token', 'secret');
    fireEvent.click(screen.getByText('完整 URL'));
    await waitFor(() => inDialog('实例 URL'));
    type('实例 URL', 'https://gw.example.com/?token=t');
    fireEvent.click(saveButton());
    await waitFor(() => expect(mocks.instancesApi.create).toHaveBeenCalledTimes(1));
    fireEvent.click(saveButton());
    answer(undefined);
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(mocks.instancesApi.create).toHaveBeenCalledTimes(1);
    const body = mocks.instancesApi.create.mock.calls[0][0];
    expect(body).toMatchObject({
      name: '网关',
      host: '',
      port: 0,
      connection_mode: 'url',
      instance_url: 'https://gw.example.com/?token=t',
      group: '主控制',
      bound_model_config_id: null,
    });
    expect('token' in body).toBe(false);
    expect(useInstanceStore.getState().instances.map((i) => i.name)).toEqual(['网关']);
  });
});

describe('managed-instance dialog', () => {
  it('switching the source back empties provider, key and address but keeps the models', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    mocks.platformInstancesApi.create.mockResolvedValue({});
    const refresh = vi.fn().mockResolvedValue(undefined);
    const reload = vi.fn().mockResolvedValue(true);
    useInstanceStore.setState({ refreshAllInstanceStatus: refresh, loadConfig: reload });
    const onClose = vi.fn();
    render(
      <AntApp>
        <PlatformInstanceCreateDialog open onClose={onClose} />
      </AntApp>,
    );
    const choose = async (label: string, option: string) => {
      fireEvent.mouseDown(inDialog(label));
      await waitFor(() => {
        const items = [...document.querySelectorAll('.ant-select-item-option')].filter((el) =>
          el.textContent?.includes(option),
        );
        expect(items.length).toBeGreaterThan(0);
        fireEvent.click(items[items.length - 1]);
      });
    };
    type('实例名称', '我的实例');
    await choose('模型提供商', 'DeepSeek');
    type('API Key', 'sk-1');
    type('Base URL', 'https://api.example.com/v1');
    type('可用模型', ' a , ,b ');
    await choose('模型来源', '共享的模型');
    await choose('模型来源', '我的API Key');
    expect(inDialog('API Key')).toHaveValue('');
    expect(inDialog('Base URL')).toHaveValue('');
    expect(inDialog('可用模型')).toHaveValue(' a , ,b ');

    await choose('模型提供商', 'OpenAI');
    type('API Key', 'sk-2');
    type('Base URL', 'https://api.example.com/v1');
    fireEvent.click(screen.getByRole('button', { name: '创建实例' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(mocks.platformInstancesApi.create).toHaveBeenCalledWith({
      name: '我的实例',
      model_provider: 'openai',
      api_key: 'sk-2',
      base_url: 'https://api.example.com/v1',
      models: ['a', 'b'],
    });
    expect(refresh).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(3000);
    expect(refresh).toHaveBeenCalledTimes(1);
    // The list is read again, so that the new instance shows once it runs.
    expect(reload).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });
});
