// Reads build.settings (KEY=VALUE lines); an environment variable of the same
// name overrides a value. Shared by the Vite and Vitest configurations so that
// the interface is always built with the values the native host uses.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

export interface BuildSettings {
  ORVANTA_BASE_URL: string;
  ORVANTA_SAMPLE_SERVER: string;
  ORVANTA_LOCAL_MODEL_SERVER: string;
}

const KEYS: (keyof BuildSettings)[] = [
  'ORVANTA_BASE_URL',
  'ORVANTA_SAMPLE_SERVER',
  'ORVANTA_LOCAL_MODEL_SERVER',
];

export function loadBuildSettings(env: NodeJS.ProcessEnv = process.env): BuildSettings {
  const file = join(dirname(fileURLToPath(import.meta.url)), 'build.settings');
  const values: Record<string, string> = {};
  for (const raw of readFileSync(file, 'utf8').split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const eq = line.indexOf('=');
    if (eq > 0) values[line.slice(0, eq).trim()] = line.slice(eq + 1).trim();
  }
  const out = {} as BuildSettings;
  for (const key of KEYS) {
    const value = env[key] || values[key];
    if (!value) throw new Error(`build.settings: ${key} is not set`);
    out[key] = value.replace(/\/+$/, '');
  }
  return out;
}

/** The product version: package.json's "version", which the native build reads too. */
export function productVersion(): string {
  const file = join(dirname(fileURLToPath(import.meta.url)), 'package.json');
  const version: unknown = JSON.parse(readFileSync(file, 'utf8')).version;
  if (typeof version !== 'string' || !version) throw new Error('package.json: version is not set');
  return version;
}

/** Compile-time constants handed to the interface through Vite's `define`. */
export function buildDefines(
  settings: BuildSettings,
  version = productVersion(),
): Record<string, string> {
  return {
    __ORVANTA_VERSION__: JSON.stringify(version),
    __ORVANTA_BASE_URL__: JSON.stringify(settings.ORVANTA_BASE_URL),
    __ORVANTA_SAMPLE_SERVER__: JSON.stringify(settings.ORVANTA_SAMPLE_SERVER),
    __ORVANTA_LOCAL_MODEL_SERVER__: JSON.stringify(settings.ORVANTA_LOCAL_MODEL_SERVER),
  };
}
