/** Values, rules and request bodies of the instance editor and the managed-instance dialog. */
import type { InstanceRecord } from '../../core/useInstanceStore';
import type { ConfigId, ModelConfig } from '../modelConfigs/modelConfig';

export const PRESET_GROUPS = ['主控制', '开发环境', '测试环境', '生产环境', '其他'];

export type ConnectionMode = 'host-port' | 'url';

export interface EditorValues {
  name?: string;
  connectionMode?: ConnectionMode;
  host?: string;
  port?: number | null;
  token?: string;
  instanceUrl?: string;
  group?: string;
  boundModelConfigId?: ConfigId | null;
}

/** Carried over from the opened record: the editor does not show these. */
export interface EditorCarried {
  tasks: unknown[];
  resource: string;
  modelConfigIds: ConfigId[];
}

export function initialEditorValues(instance?: InstanceRecord): EditorValues & EditorCarried {
  if (!instance) {
    return {
      connectionMode: 'host-port',
      host: '',
      port: 19000,
      group: '主控制',
      tasks: [],
      resource: '',
      modelConfigIds: [],
    };
  }
  return {
    name: instance.name,
    connectionMode: instance.connectionMode === 'url' ? 'url' : 'host-port',
    host: instance.host,
    port: instance.port,
    token: instance.token,
    instanceUrl: instance.instanceUrl,
    group: instance.group,
    tasks: instance.tasks ?? [],
    resource: instance.resource ?? '',
    modelConfigIds: instance.modelConfigIds ?? [],
    boundModelConfigId: instance.boundModelConfigId,
  };
}

/** A well-formed absolute address with a host, without white space. */
export function isValidInstanceUrl(text: string): boolean {
  if (/\s/.test(text) || !/^[a-z][a-z0-9+.-]*:\/\/[^/?#]/i.test(text)) return false;
  try {
    return new URL(text).hostname !== '';
  } catch {
    return false;
  }
}

type Check = (value: unknown) => string | null;

const isBlank = (v: unknown) => v === undefined || v === null || v === '';

const required =
  (message: string): Check =>
  (v) =>
    isBlank(v) ? message : null;

/** The rules per field, in form order; each field's first failing check gives its message. */
export const EDITOR_RULES: Record<keyof EditorValues, Check[]> = {
  name: [
    required('请输入实例名称'),
    (v) => (typeof v === 'string' && [...v].length > 50 ? '名称不能超过50个字符' : null),
  ],
  connectionMode: [required('请选择连接方式')],
  host: [required('请输入 IP 地址或域名')],
  port: [
    required('请输入端口号'),
    (v) =>
      typeof v === 'number' && Number.isInteger(v) && v >= 1 && v <= 65535
        ? null
        : '端口号必须在 1 到 65535 之间',
  ],
  token: [],
  instanceUrl: [
    required('请输入完整的实例 URL'),
    (v) => (typeof v === 'string' && isValidInstanceUrl(v) ? null : '请输入有效的 URL'),
  ],
  group: [required('请选择或输入分组')],
  boundModelConfigId: [],
};

export function fieldError(field: keyof EditorValues, value: unknown): string | null {
  for (const check of EDITOR_RULES[field]) {
    const message = check(value);
    if (message) return message;
  }
  return null;
}

export function editorFields(mode: ConnectionMode | undefined): (keyof EditorValues)[] {
  const connection: (keyof EditorValues)[] =
    mode === 'url' ? ['instanceUrl'] : ['host', 'port', 'token'];
  return ['name', 'connectionMode', ...connection, 'group', 'boundModelConfigId'];
}

/** The message of the first failing shown field, or null when the form passes. */
export function firstEditorError(values: EditorValues): string | null {
  for (const field of editorFields(values.connectionMode)) {
    const message = fieldError(field, values[field]);
    if (message) return message;
  }
  return null;
}

/** The change record saved through the instance store. */
export function buildInstanceChange(
  values: EditorValues,
  carried: EditorCarried,
): Partial<InstanceRecord> {
  const url = values.connectionMode === 'url';
  const token = (values.token ?? '').trim();
  const change: Partial<InstanceRecord> = {
    name: (values.name ?? '').trim(),
    connectionMode: url ? 'url' : 'host-port',
    host: url ? '' : (values.host ?? '').trim(),
    port: url ? 0 : Number(values.port),
    group: values.group ?? '',
    tasks: carried.tasks,
    resource: carried.resource,
    modelConfigIds: carried.modelConfigIds,
    models: [],
    // null clears the binding on the server; the store sends every present field.
    boundModelConfigId: (values.boundModelConfigId ?? null) as InstanceRecord['boundModelConfigId'],
  };
  if (url) change.instanceUrl = (values.instanceUrl ?? '').trim();
  else if (token) change.token = token;
  return change;
}

const sameId = (a: ConfigId | null | undefined, b: ConfigId | null | undefined) =>
  a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);

export interface ConfigOption {
  value: ConfigId;
  label: string;
}

/** The editor's two option groups: own configurations and the ones shared with the user. */
export function editorConfigOptions(
  configs: readonly ModelConfig[],
  userId: ConfigId | null | undefined,
): { own: ConfigOption[]; shared: ConfigOption[] } {
  const own: ConfigOption[] = [];
  const shared: ConfigOption[] = [];
  for (const c of configs) {
    if (sameId(c.userId, userId)) {
      own.push({ value: c.id, label: `${c.name} (${c.provider})` });
    } else if (c.isPublic || c.userId === null) {
      const owner = c.userId === null ? '平台' : '其他用户';
      shared.push({ value: c.id, label: `${c.name} (${c.provider}) - ${owner}` });
    }
  }
  return { own, shared };
}

/** The managed-instance dialog's shared models: public or platform ones, own ones included. */
export function dialogConfigOptions(configs: readonly ModelConfig[]): {
  platform: ConfigOption[];
  others: ConfigOption[];
} {
  const option = (c: ModelConfig) => ({ value: c.id, label: `${c.name} (${c.provider})` });
  const shared = configs.filter((c) => c.isPublic || c.userId === null);
  return {
    platform: shared.filter((c) => c.userId === null).map(option),
    others: shared.filter((c) => c.userId !== null).map(option),
  };
}

export const MANAGED_PROVIDERS: [string, string][] = [
  ['tencent', '腾讯云'],
  ['openai', 'OpenAI'],
  ['deepseek', 'DeepSeek'],
  ['anthropic', 'Anthropic'],
  ['volcengine', '火山引擎'],
  ['minimax', 'MiniMax'],
  ['moonshot', 'Moonshot'],
  ['zhipu', '智谱'],
  ['custom', '自定义'],
];

export interface ManagedInstanceValues {
  name: string;
  modelConfigId?: ConfigId;
  model_provider?: string;
  api_key?: string;
  base_url?: string;
  models?: string;
  default_model?: string;
}

/** Model names split at ASCII commas only, trimmed, empty pieces dropped. */
export function splitModelNames(text: string | undefined): string[] {
  return (text ?? '')
    .split(',')
    .map((m) => m.trim())
    .filter((m) => m !== '');
}

export function buildManagedInstanceBody(values: ManagedInstanceValues): Record<string, unknown> {
  if (
    values.modelConfigId !== undefined &&
    values.modelConfigId !== null &&
    values.modelConfigId !== ''
  ) {
    return { name: values.name, model_provider: 'shared', model_config_id: values.modelConfigId };
  }
  const body: Record<string, unknown> = {
    name: values.name,
    model_provider: values.model_provider,
    api_key: values.api_key,
    base_url: values.base_url,
    models: splitModelNames(values.models),
  };
  if (values.default_model !== undefined) body.default_model = values.default_model;
  return body;
}
