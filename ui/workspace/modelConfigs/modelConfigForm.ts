/** Field values of the model configuration dialog and the configuration built from them. */
import { PROVIDERS, getProviderEntries } from '../../core/providers';
import { isReasoningModel, type ModelConfig, type ModelConfigInput } from './modelConfig';

export type ModelType = 'local' | 'cloud';

export const LOCAL_PROVIDER = 'ollama';
export const LOCAL_DEFAULT_MODEL = 'qwen3:32b';

export interface ModelConfigFormValues {
  name?: string;
  modelType: ModelType;
  provider: string;
  apiKey?: string;
  baseUrl?: string;
  models: string[];
  defaultModel?: string;
  description?: string;
  enableTools: boolean;
  enableThinking: boolean;
}

/** Base address, models and default model taken from the provider catalogue. */
export function providerDefaults(provider: string) {
  const entry = PROVIDERS[provider];
  const models = [...(entry?.popularModels ?? [])];
  return { baseUrl: entry?.defaultBaseUrl ?? '', models, defaultModel: models[0] ?? '' };
}

export function newConfigValues(): ModelConfigFormValues {
  return {
    modelType: 'cloud',
    provider: 'openai',
    ...providerDefaults('openai'),
    enableTools: true,
    enableThinking: true,
  };
}

export function valuesOfConfig(config: ModelConfig): ModelConfigFormValues {
  return {
    name: config.name,
    modelType: config.provider === LOCAL_PROVIDER ? 'local' : 'cloud',
    provider: config.provider,
    // The stored key never comes back: the field starts empty, and empty keeps it.
    apiKey: '',
    baseUrl: config.baseUrl,
    models: config.models.map((m) => m.id),
    defaultModel: config.defaultModel,
    description: config.description,
    enableTools: config.enableTools,
    enableThinking: config.enableThinking,
  };
}

/** The fields that change with the model type of a new configuration. */
export function valuesForModelType(type: ModelType): Partial<ModelConfigFormValues> {
  if (type === 'local') {
    return {
      provider: LOCAL_PROVIDER,
      baseUrl: __ORVANTA_LOCAL_MODEL_SERVER__,
      apiKey: '',
      models: [...(PROVIDERS[LOCAL_PROVIDER]?.popularModels ?? [])],
      defaultModel: LOCAL_DEFAULT_MODEL,
      enableTools: true,
    };
  }
  return { provider: 'openai', ...providerDefaults('openai') };
}

export function providerOptions(type: ModelType) {
  return getProviderEntries()
    .filter(([key]) => (type === 'local' ? key === LOCAL_PROVIDER : key !== LOCAL_PROVIDER))
    .map(([key, entry]) => ({ value: key, label: entry.name }));
}

/** Suggestions for the default model: the chosen models matching the typed text. */
export function defaultModelSuggestions(models: readonly string[], typed: string | undefined) {
  const needle = (typed ?? '').toLowerCase();
  return models.filter((m) => m.toLowerCase().includes(needle)).map((m) => ({ value: m }));
}

export function configFromValues(values: ModelConfigFormValues): ModelConfigInput {
  const config: ModelConfigInput = {
    name: values.name,
    provider: values.provider,
    baseUrl: values.baseUrl,
    models: values.models.map((m) => ({ id: m, name: m, reasoning: isReasoningModel(m) })),
    defaultModel: values.defaultModel,
    description: values.description || undefined,
    enableTools: values.enableTools,
    enableThinking: values.enableThinking,
  };
  // An empty key is left out: an edited configuration keeps the key it has.
  if (values.modelType !== 'local' && values.apiKey) config.apiKey = values.apiKey;
  return config;
}
