/** Model configurations: the interface record and its mapping to and from the server form. */

export interface ModelEntry {
  id: string;
  name: string;
  reasoning?: boolean;
}

export type ConfigId = string | number;

export interface ModelConfig {
  id: ConfigId;
  name: string;
  provider: string;
  /** Only what the user typed in this page: the server never sends a stored key back. */
  apiKey: string;
  /** The server holds a key for this configuration. */
  hasApiKey?: boolean;
  baseUrl: string;
  models: ModelEntry[];
  defaultModel: string;
  enableTools: boolean;
  enableThinking: boolean;
  description?: string;
  isActive: boolean;
  isPublic: boolean;
  isPlatform: boolean;
  userId: ConfigId | null;
  allowedRoles: string[];
  createdAt: string;
  updatedAt: string;
}

export interface ServerModelConfig {
  id: ConfigId;
  name: string;
  provider: string;
  api_key?: string | null;
  has_api_key?: boolean | null;
  base_url: string;
  models?: unknown;
  default_model: string;
  enable_tools: boolean;
  enable_thinking: boolean;
  description?: string | null;
  is_active: boolean;
  is_public: boolean;
  user_id?: ConfigId | null;
  allowed_roles?: string[] | null;
  created_at: string;
  updated_at: string;
}

/** A model as the dialog and older records give it: a bare name or an entry. */
export type ModelInput = string | ModelEntry;

export function isReasoningModel(name: string): boolean {
  return name.includes('thinking') || name.includes('r1') || name.includes('t1');
}

export function fromServerModelConfig(raw: ServerModelConfig): ModelConfig {
  const models: ModelEntry[] = Array.isArray(raw.models)
    ? (raw.models as unknown[]).map((m) =>
        typeof m === 'string' ? { id: m, name: m } : (m as ModelEntry),
      )
    : [];
  const owner = raw.user_id;
  const config: ModelConfig = {
    id: raw.id,
    name: raw.name,
    provider: raw.provider,
    apiKey: raw.api_key ?? '',
    hasApiKey: Boolean(raw.has_api_key) || Boolean(raw.api_key),
    baseUrl: raw.base_url,
    models,
    defaultModel: raw.default_model,
    enableTools: raw.enable_tools,
    enableThinking: raw.enable_thinking,
    isActive: raw.is_active,
    isPublic: raw.is_public,
    isPlatform: owner === undefined || owner === null || owner === '',
    userId: owner === undefined || owner === '' ? null : owner,
    allowedRoles: raw.allowed_roles ?? [],
    createdAt: raw.created_at,
    updatedAt: raw.updated_at,
  };
  if (raw.description) config.description = raw.description;
  return config;
}

function toServerModels(models: ModelInput[]) {
  return models.map((m) =>
    typeof m === 'string'
      ? { id: m, name: m, reasoning: isReasoningModel(m) }
      : { id: m.id, name: m.name, reasoning: m.reasoning },
  );
}

/** A configuration as the dialog builds it: any field may be missing. */
export type ModelConfigInput = Partial<Omit<ModelConfig, 'models'>> & { models?: ModelInput[] };

const UPDATE_FIELDS: [keyof ModelConfigInput, string][] = [
  ['name', 'name'],
  ['provider', 'provider'],
  ['apiKey', 'api_key'],
  ['baseUrl', 'base_url'],
  ['models', 'models'],
  ['defaultModel', 'default_model'],
  ['enableTools', 'enable_tools'],
  ['enableThinking', 'enable_thinking'],
  ['description', 'description'],
  ['isPublic', 'is_public'],
  ['allowedRoles', 'allowed_roles'],
];

function pick(config: ModelConfigInput, fields: [keyof ModelConfigInput, string][]) {
  const body: Record<string, unknown> = {};
  for (const [from, to] of fields) {
    const value = config[from];
    if (value === undefined || value === null) continue;
    body[to] = from === 'models' ? toServerModels(value as ModelInput[]) : value;
  }
  return body;
}

/** The creation body; fields without a value are left out, models always go as a list. */
export function toServerModelConfig(config: ModelConfigInput): Record<string, unknown> {
  const body = pick(config, [...UPDATE_FIELDS, ['isPlatform', 'is_platform']]);
  body.models = toServerModels(config.models ?? []);
  return body;
}

/** The update body: only the fields present in the change; is_platform is never sent. */
export function toServerModelConfigUpdate(change: ModelConfigInput): Record<string, unknown> {
  return pick(change, UPDATE_FIELDS);
}
