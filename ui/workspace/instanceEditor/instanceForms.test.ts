import { describe, expect, it } from 'vitest';
import type { InstanceRecord } from '../../core/useInstanceStore';
import type { ModelConfig } from '../modelConfigs/modelConfig';
import {
  buildInstanceChange,
  buildManagedInstanceBody,
  dialogConfigOptions,
  editorConfigOptions,
  firstEditorError,
  initialEditorValues,
  isValidInstanceUrl,
  type EditorValues,
} from './instanceForms';

const edited: InstanceRecord = {
  id: 'i1',
  name: '旧名',
  host: '10.0.0.5',
  port: 18789,
  token: 'old-token',
  connectionMode: 'host-port',
  group: '开发环境',
  tasks: ['代码审查'],
  models: [],
  resource: '4C8G',
  modelConfigIds: [3],
  status: 'online',
  lastActive: '',
  messages: [],
  boundModelConfigId: 3,
};

const valid: EditorValues = {
  name: 'box',
  connectionMode: 'host-port',
  host: '10.0.0.2',
  port: 19000,
  group: '主控制',
};

describe('instance editor rules', () => {
  it.each([
    ['a valid host-and-port form', {}, null],
    ['no name', { name: '' }, '请输入实例名称'],
    ['51 characters', { name: 'x'.repeat(51) }, '名称不能超过50个字符'],
    ['50 characters', { name: '名'.repeat(50) }, null],
    ['spaces only', { name: '   ' }, null],
    ['no host', { host: '' }, '请输入 IP 地址或域名'],
    ['no port', { port: null }, '请输入端口号'],
    ['no group', { group: '' }, '请选择或输入分组'],
    ['name fails before host', { name: '', host: '' }, '请输入实例名称'],
    ['URL mode without URL', { connectionMode: 'url', host: '' }, '请输入完整的实例 URL'],
    ['URL mode, bad URL', { connectionMode: 'url', instanceUrl: 'not a url' }, '请输入有效的 URL'],
    [
      'URL mode ignores the hidden host',
      { connectionMode: 'url', host: '', instanceUrl: 'https://a.b/x' },
      null,
    ],
  ])('%s', (_name, over, expected) => {
    expect(firstEditorError({ ...valid, ...(over as EditorValues) })).toBe(expected);
  });

  it.each([
    ['https://gw.example.com/?token=abc', true],
    ['http://192.168.1.20:18789', true],
    ['http://[::1]:8080/path#frag', true],
    ['ftp://files.example.com', true],
    ['gw.example.com', false],
    ['http://', false],
    ['http://exa mple.com', false],
    ['https://a.b/ x', false],
  ])('URL rule: %s', (url, ok) => {
    expect(isValidInstanceUrl(url)).toBe(ok);
  });
});

describe('instance editor change record', () => {
  const carriedNew = initialEditorValues();

  it('new instance in host-and-port mode', () => {
    const change = buildInstanceChange(
      { ...valid, name: '  box  ', host: ' 10.0.0.2 ', token: ' t&1 ' },
      carriedNew,
    );
    expect(change).toEqual({
      name: 'box',
      connectionMode: 'host-port',
      host: '10.0.0.2',
      port: 19000,
      token: 't&1',
      group: '主控制',
      tasks: [],
      resource: '',
      modelConfigIds: [],
      models: [],
      boundModelConfigId: null,
    });
  });

  it('new instance in URL mode sends empty host, port 0 and no token', () => {
    const change = buildInstanceChange(
      { ...valid, connectionMode: 'url', token: 'kept-hidden', instanceUrl: ' https://a.b/?t=1 ' },
      carriedNew,
    );
    expect(change).toMatchObject({ host: '', port: 0, instanceUrl: 'https://a.b/?t=1' });
    expect('token' in change).toBe(false);
  });

  it('edited instance keeps tasks, resource and configuration ids; empty token stays absent', () => {
    const start = initialEditorValues(edited);
    const change = buildInstanceChange({ ...start, name: '   ', token: '  ' }, start);
    expect(change).toMatchObject({
      name: '',
      tasks: ['代码审查'],
      resource: '4C8G',
      modelConfigIds: [3],
      boundModelConfigId: 3,
    });
    expect('token' in change).toBe(false);
    expect('instanceUrl' in change).toBe(false);
  });

  it('clearing the bound configuration saves null', () => {
    const start = initialEditorValues(edited);
    expect(buildInstanceChange({ ...start, boundModelConfigId: undefined }, start)).toMatchObject({
      boundModelConfigId: null,
    });
  });
});

const config = (over: Partial<ModelConfig>): ModelConfig => ({
  id: 1,
  name: 'c',
  provider: 'openai',
  apiKey: '',
  baseUrl: '',
  models: [],
  defaultModel: '',
  enableTools: true,
  enableThinking: false,
  isActive: true,
  isPublic: false,
  isPlatform: false,
  userId: 7,
  allowedRoles: [],
  createdAt: '',
  updatedAt: '',
  ...over,
});

describe('configuration choices', () => {
  const configs = [
    config({ id: 1, name: '我的私有', userId: 7 }),
    config({ id: 2, name: '我的共享', userId: '7', isPublic: true }),
    config({ id: 3, name: '平台', userId: null, isPlatform: true, provider: 'deepseek' }),
    config({ id: 4, name: '别人共享', userId: 9, isPublic: true }),
    config({ id: 5, name: '别人私有', userId: 9 }),
  ];

  it('editor: own first, then the shared ones with their owner', () => {
    const { own, shared } = editorConfigOptions(configs, 7);
    expect(own.map((o) => o.label)).toEqual(['我的私有 (openai)', '我的共享 (openai)']);
    expect(shared.map((o) => o.label)).toEqual([
      '平台 (deepseek) - 平台',
      '别人共享 (openai) - 其他用户',
    ]);
  });

  it('managed dialog: platform ones and every other public one, own included', () => {
    const { platform, others } = dialogConfigOptions(configs);
    expect(platform.map((o) => o.value)).toEqual([3]);
    expect(others.map((o) => o.value)).toEqual([2, 4]);
  });
});

describe('managed-instance body', () => {
  it.each([
    [
      'shared configuration',
      { name: 'n', modelConfigId: 4, model_provider: 'openai', api_key: 'k' },
      { name: 'n', model_provider: 'shared', model_config_id: 4 },
    ],
    [
      'own key, models split at ASCII commas only',
      {
        name: 'n',
        model_provider: 'openai',
        api_key: 'k',
        base_url: 'https://x/v1',
        models: ' gpt-4 ,, gpt-4o，mini , ',
        default_model: 'gpt-4',
      },
      {
        name: 'n',
        model_provider: 'openai',
        api_key: 'k',
        base_url: 'https://x/v1',
        models: ['gpt-4', 'gpt-4o，mini'],
        default_model: 'gpt-4',
      },
    ],
    [
      'own key without models or default',
      { name: 'n', model_provider: 'custom', api_key: 'k', base_url: 'u' },
      { name: 'n', model_provider: 'custom', api_key: 'k', base_url: 'u', models: [] },
    ],
  ])('%s', (_name, values, body) => {
    expect(buildManagedInstanceBody(values)).toEqual(body);
  });
});
