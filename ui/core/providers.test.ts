import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  DEFAULT_PROVIDERS,
  PROVIDERS,
  getProviderEntries,
  getProviders,
  loadProviderCatalogue,
  resetProviderCatalogue,
} from './providers';

const SHIPPED = readFileSync(join(process.cwd(), 'ui/public/models.json'), 'utf8');
const BUILT_IN_KEYS = Object.keys(DEFAULT_PROVIDERS);

function serve(body: string, status = 200) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response(body, { status })),
  );
}

describe('provider catalogue', () => {
  beforeEach(() => resetProviderCatalogue());
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('serves the built-in table before any load', () => {
    expect(getProviders()).toBe(DEFAULT_PROVIDERS);
    expect(BUILT_IN_KEYS).toEqual([
      'openai',
      'anthropic',
      'tencent',
      'tencent-token-plan',
      'minimax',
      'moonshot',
      'zhipu',
      'deepseek',
      'volcengine',
      'ollama',
      'mimo',
      'custom',
    ]);
  });

  it('merges the shipped file: openai gets seven models, mimo keeps its own, order unchanged', async () => {
    serve(SHIPPED);
    await loadProviderCatalogue();
    expect(getProviders().openai.popularModels).toHaveLength(7);
    expect(getProviders().mimo.popularModels).toEqual(['mimo-v2-pro']);
    expect(getProviders()['tencent-token-plan']).toEqual(DEFAULT_PROVIDERS['tencent-token-plan']);
    expect(getProviderEntries().map(([k]) => k)).toEqual(BUILT_IN_KEYS);
    expect(getProviders().ollama).toEqual({
      name: 'Ollama (本地)',
      defaultBaseUrl: DEFAULT_PROVIDERS.ollama.defaultBaseUrl,
      popularModels: ['llama3.2:1b', 'phi3:mini', 'qwen2.5:3b', 'deepseek-r1:32b'],
    });
  });

  it('a key only the file has: listed last, found by lookup, not enumerated on PROVIDERS', async () => {
    serve(
      JSON.stringify({
        providers: { extra: { name: 'X', defaultBaseUrl: 'https://x', models: ['m'] } },
      }),
    );
    await loadProviderCatalogue();
    expect(getProviderEntries().at(-1)).toEqual([
      'extra',
      { name: 'X', defaultBaseUrl: 'https://x', popularModels: ['m'] },
    ]);
    expect(PROVIDERS.extra?.name).toBe('X');
    expect('extra' in PROVIDERS).toBe(true);
    expect(Object.keys(PROVIDERS)).toEqual(BUILT_IN_KEYS);
    expect(PROVIDERS.nothing).toBeUndefined();
  });

  it('PROVIDERS enumerates the current value of each built-in key', async () => {
    serve(SHIPPED);
    await loadProviderCatalogue();
    const entries = Object.entries(PROVIDERS);
    expect(entries.map(([k]) => k)).toEqual(BUILT_IN_KEYS);
    expect(Object.fromEntries(entries).openai.popularModels).toHaveLength(7);
  });

  it.each([
    { name: '404', body: 'not here', status: 404, warns: false },
    { name: 'malformed JSON', body: '{"providers":', status: 200, warns: true },
  ])(
    'with the file $name all accessors give the built-in table',
    async ({ body, status, warns }) => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      serve(body, status);
      await expect(loadProviderCatalogue()).resolves.toBeUndefined();
      expect(getProviders()).toBe(DEFAULT_PROVIDERS);
      expect(PROVIDERS.openai.popularModels).toHaveLength(3);
      expect(warn).toHaveBeenCalledTimes(warns ? 1 : 0);
      if (warns) expect(warn.mock.calls[0][0]).toBe('加载 models.json 失败，使用默认配置:');
    },
  );

  it('a file without providers gives the built-in entries', async () => {
    serve('{}');
    await loadProviderCatalogue();
    expect(getProviderEntries()).toEqual(Object.entries(DEFAULT_PROVIDERS));
  });
});
