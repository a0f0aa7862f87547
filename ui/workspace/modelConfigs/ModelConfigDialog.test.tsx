import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { App as AntApp } from 'antd';

const api = vi.hoisted(() => ({
  list: vi.fn(),
  create: vi.fn(),
  update: vi.fn(),
  delete: vi.fn(),
}));
vi.mock('../../core/api', () => ({ modelConfigsApi: api }));

import ModelConfigDialog from './ModelConfigDialog';
import { fromServerModelConfig, type ServerModelConfig } from './modelConfig';
import { useModelConfigStore } from './useModelConfigStore';
import { stubDom } from '../../testing/testDom';

stubDom();
// The component toolkit renders slowly under jsdom.
vi.setConfig({ testTimeout: 90_000 });

const existing = fromServerModelConfig({
  id: 5,
  name: '旧配置',
  provider: 'deepseek',
  has_api_key: true,
  base_url: 'https://old.test/v1',
  models: ['deepseek-r1', 'glm-4'],
  default_model: 'glm-4',
  enable_tools: false,
  enable_thinking: false,
  is_active: true,
  is_public: false,
  user_id: 1,
  created_at: '',
  updated_at: '',
} as ServerModelConfig);

function renderDialog(editing = null as typeof existing | null) {
  const onClose = vi.fn();
  render(
    <AntApp>
      <ModelConfigDialog open editing={editing} onClose={onClose} />
    </AntApp>,
  );
  return onClose;
}

const dialog = () => screen.getByRole('dialog');
const field = (label: string) => within(dialog()).getByLabelText(label);

async function pickOption(label: string, option: string) {
  fireEvent.mouseDown(field(label));
  await waitFor(() => {
    const items = [...document.querySelectorAll('.ant-select-item-option')].filter((el) =>
      el.textContent?.includes(option),
    );
    expect(items.length).toBeGreaterThan(0);
    fireEvent.click(items[items.length - 1]);
  });
}

function tagTexts() {
  const models = field('可用模型').closest('.ant-select')!;
  return [...models.querySelectorAll('.ant-select-selection-item-content')].map(
    (el) => el.textContent,
  );
}

beforeEach(() => {
  vi.resetAllMocks();
  useModelConfigStore.setState({ configs: [], loading: false, error: null });
});

describe('model configuration dialog', () => {
  it('opens a new configuration with the OpenAI defaults', async () => {
    renderDialog();
    await waitFor(() => expect(tagTexts()).toEqual(['gpt-4o', 'gpt-4o-mini', 'gpt-4-turbo']));
    expect(field('API Base URL')).toHaveValue('https://api.openai.com/v1');
    expect(field('默认模型')).toHaveValue('gpt-4o');
  });

  it('ends a tag at a full-width comma as well as at an ASCII one', async () => {
    renderDialog();
    await waitFor(() => expect(tagTexts()).toHaveLength(3));
    fireEvent.change(field('可用模型'), { target: { value: 'glm-5，kimi-k2.5,qwen' } });
    await waitFor(() => expect(tagTexts()).toEqual(expect.arrayContaining(['glm-5', 'kimi-k2.5'])));
  });

  it('shows every failed rule and sends nothing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    renderDialog();
    fireEvent.change(field('API Base URL'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: /保\s*存/ }));
    for (const text of ['请输入配置名称', '请输入 API Key', '请输入 Base URL']) {
      expect(await screen.findByText(text)).toBeInTheDocument();
    }
    expect(api.create).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith('保存失败:', expect.anything());
  });

  it('a local configuration offers only Ollama, has no key field and is saved without a key', async () => {
    api.create.mockImplementation(async (body) => ({ id: 9, ...body, user_id: 1 }));
    const onClose = renderDialog();
    fireEvent.change(field('配置名称'), { target: { value: '本地' } });
    await pickOption('模型类型', '本地模型');
    await waitFor(() => expect(within(dialog()).queryByLabelText('API Key')).toBeNull());
    expect(
      screen.getByText('🏠 本地模型无需 API Key，请确保 Ollama 服务已启动'),
    ).toBeInTheDocument();
    expect(field('默认模型')).toHaveValue('qwen3:32b');
    fireEvent.mouseDown(field('提供商'));
    // Options with a text label carry it as their title; the model type options do not.
    await waitFor(() => {
      const titled = [...document.querySelectorAll('.ant-select-item-option[title]')];
      expect(titled.map((o) => o.getAttribute('title'))).toEqual(['Ollama (本地)']);
    });
    fireEvent.click(screen.getByRole('button', { name: /保\s*存/ }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const body = api.create.mock.calls[0][0];
    expect(body).toMatchObject({ provider: 'ollama', base_url: 'http://127.0.0.1:11434' });
    expect('api_key' in body).toBe(false);
  });

  it('editing: a provider change takes the catalogue values; unchanged models keep reasoning flags', async () => {
    api.update.mockImplementation(async (_id, body) => ({ ...body, id: 5 }));
    useModelConfigStore.setState({ configs: [existing] });
    renderDialog(existing);
    await waitFor(() => expect(tagTexts()).toEqual(['deepseek-r1', 'glm-4']));
    expect(field('模型类型').closest('.ant-select')).toHaveClass('ant-select-disabled');
    fireEvent.click(screen.getByRole('button', { name: /保\s*存/ }));
    await waitFor(() => expect(api.update).toHaveBeenCalledTimes(1));
    expect(api.update.mock.calls[0][1].models).toEqual([
      { id: 'deepseek-r1', name: 'deepseek-r1', reasoning: true },
      { id: 'glm-4', name: 'glm-4', reasoning: false },
    ]);

    await pickOption('提供商', '智谱 AI');
    await waitFor(() => expect(tagTexts()).toEqual(['glm-4', 'glm-4-plus', 'glm-4-air']));
    expect(field('API Base URL')).toHaveValue('https://open.bigmodel.cn/api/paas/v4');
  });

  it.each([
    { typed: '', sent: undefined },
    { typed: 'sk-new', sent: 'sk-new' },
  ])(
    'editing a configuration with a stored key: the field shows "已设置", typing "$typed" sends $sent',
    async ({ typed, sent }) => {
      api.update.mockImplementation(async (_id, body) => ({ ...body, id: 5 }));
      useModelConfigStore.setState({ configs: [existing] });
      renderDialog(existing);
      await waitFor(() => expect(tagTexts()).toEqual(['deepseek-r1', 'glm-4']));
      const key = field('API Key');
      expect(key).toHaveValue('');
      expect(key).toHaveAttribute('placeholder', '已设置');
      expect(within(dialog()).getByText('已设置：留空则保持不变')).toBeInTheDocument();
      if (typed) fireEvent.change(key, { target: { value: typed } });
      fireEvent.click(screen.getByRole('button', { name: /保\s*存/ }));
      await waitFor(() => expect(api.update).toHaveBeenCalledTimes(1));
      expect(api.update.mock.calls[0][1].api_key).toBe(sent);
      expect('api_key' in api.update.mock.calls[0][1]).toBe(sent !== undefined);
    },
  );
});
