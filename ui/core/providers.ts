// The provider catalogue: built-in providers, overridden by /models.json of the
// interface's own origin once it has loaded.

export interface ProviderEntry {
  name: string;
  defaultBaseUrl: string;
  popularModels: string[];
}

export type ProviderTable = Record<string, ProviderEntry>;

const TENCENT_BASE_URL = 'https://api.lkeap.cloud.tencent.com/plan/v3';
const TENCENT_MODELS = ['glm-5', 'hunyuan-2.0-thinking', 'tc-code-latest'];

export const DEFAULT_PROVIDERS: Readonly<ProviderTable> = Object.freeze({
  openai: {
    name: 'OpenAI',
    defaultBaseUrl: 'https://api.openai.com/v1',
    popularModels: ['gpt-4o', 'gpt-4o-mini', 'gpt-4-turbo'],
  },
  anthropic: {
    name: 'Anthropic',
    defaultBaseUrl: 'https://api.anthropic.com/v1',
    popularModels: ['claude-3.5-sonnet', 'claude-3.5-haiku'],
  },
  tencent: { name: '腾讯云', defaultBaseUrl: TENCENT_BASE_URL, popularModels: [...TENCENT_MODELS] },
  'tencent-token-plan': {
    name: '腾讯 Token Plan',
    defaultBaseUrl: TENCENT_BASE_URL,
    popularModels: [...TENCENT_MODELS],
  },
  minimax: {
    name: 'MiniMax',
    defaultBaseUrl: 'https://api.minimax.chat/v1',
    popularModels: ['abab6.5-chat', 'minimax-m2.5'],
  },
  moonshot: {
    name: 'Moonshot (Kimi)',
    defaultBaseUrl: 'https://api.moonshot.cn/v1',
    popularModels: ['moonshot-v1-8k', 'kimi-latest', 'kimi-k2.5'],
  },
  zhipu: {
    name: '智谱 AI',
    defaultBaseUrl: 'https://open.bigmodel.cn/api/paas/v4',
    popularModels: ['glm-4', 'glm-4-plus', 'glm-4-air'],
  },
  deepseek: {
    name: 'DeepSeek',
    defaultBaseUrl: 'https://api.deepseek.com/v1',
    popularModels: ['deepseek-chat', 'deepseek-coder'],
  },
  volcengine: {
    name: '火山引擎',
    defaultBaseUrl: 'https://ark.cn-beijing.volces.com/api/v3',
    popularModels: [
      'doubao-pro-32k',
      'doubao-pro-128k',
      'doubao-1.5-pro-256k',
      'deepseek-v3-241226',
      'deepseek-r1-250120',
      'ark-code-latest',
    ],
  },
  ollama: {
    name: 'Ollama (本地)',
    defaultBaseUrl: __ORVANTA_LOCAL_MODEL_SERVER__,
    popularModels: ['llama3.2:1b', 'phi3:mini', 'qwen2.5:3b', 'deepseek-r1:32b'],
  },
  mimo: {
    name: '小米 MiMo',
    defaultBaseUrl: 'https://token-plan-cn.xiaomimimo.com/v1',
    popularModels: ['mimo-v2-pro'],
  },
  custom: { name: '自定义', defaultBaseUrl: '', popularModels: [] },
});

/** The merged table; empty until a load succeeds. */
let merged: ProviderTable | null = null;

interface CatalogueFileEntry {
  name: string;
  defaultBaseUrl: string;
  models: string[];
  isLocal?: boolean;
  description?: string;
}

/** Fetches /models.json once; never rejects. */
export async function loadProviderCatalogue(): Promise<void> {
  try {
    const response = await fetch('/models.json');
    if (!response.ok) return;
    const data = (await response.json()) as {
      providers?: Record<string, CatalogueFileEntry>;
    } | null;
    const providers = data?.providers ?? {};
    const table: ProviderTable = { ...DEFAULT_PROVIDERS };
    for (const [key, entry] of Object.entries(providers)) {
      table[key] = {
        name: entry.name,
        defaultBaseUrl: entry.defaultBaseUrl,
        popularModels: entry.models,
      };
    }
    merged = table;
  } catch (error) {
    console.warn('加载 models.json 失败，使用默认配置:', error);
  }
}

export function getProviders(): Readonly<ProviderTable> {
  return merged ?? DEFAULT_PROVIDERS;
}

export function getProviderEntries(): [string, ProviderEntry][] {
  return Object.entries(getProviders());
}

/** For tests: forget a loaded catalogue. */
export function resetProviderCatalogue(): void {
  merged = null;
}

/**
 * Lookup by key sees every key of the current table; enumeration lists only
 * the built-in keys, in their order, each with the current value.
 */
export const PROVIDERS: Readonly<ProviderTable> = new Proxy({} as ProviderTable, {
  get(_target, key) {
    if (typeof key !== 'string') return undefined;
    const current = getProviders();
    if (Object.prototype.hasOwnProperty.call(current, key)) return current[key];
    if (Object.prototype.hasOwnProperty.call(DEFAULT_PROVIDERS, key)) return DEFAULT_PROVIDERS[key];
    return undefined;
  },
  has(_target, key) {
    return (
      typeof key === 'string' &&
      (Object.prototype.hasOwnProperty.call(getProviders(), key) ||
        Object.prototype.hasOwnProperty.call(DEFAULT_PROVIDERS, key))
    );
  },
  ownKeys() {
    return Object.keys(DEFAULT_PROVIDERS);
  },
  getOwnPropertyDescriptor(_target, key) {
    if (typeof key !== 'string' || !Object.prototype.hasOwnProperty.call(DEFAULT_PROVIDERS, key))
      return undefined;
    const current = getProviders();
    const value = Object.prototype.hasOwnProperty.call(current, key)
      ? current[key]
      : DEFAULT_PROVIDERS[key];
    return { value, enumerable: true, configurable: true, writable: false };
  },
  set() {
    return false;
  },
});
