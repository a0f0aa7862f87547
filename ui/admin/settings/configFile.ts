// The exported configuration file: { instances, config }.
import type { AppConfig, InstanceRecord } from '../../core/useInstanceStore';

export interface ConfigFile {
  instances: Partial<InstanceRecord>[];
  config: AppConfig;
}

export function exportFileName(now: Date = new Date()): string {
  return `openclaw-config-${now.toISOString().slice(0, 10)}.json`;
}

export function exportConfigText(instances: InstanceRecord[], config: AppConfig): string {
  return JSON.stringify({ instances, config }, null, 2);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** An entry's address: `ip`, or `host` when `ip` is absent (files this screen exports). */
function entryAddress(entry: Record<string, unknown>): unknown {
  return entry.ip !== undefined ? entry.ip : entry.host;
}

/** True when `data` has the shape of a configuration file. */
export function isValidConfigFile(data: unknown): data is { instances: Record<string, unknown>[]; config: object } {
  if (!isObject(data) || !Array.isArray(data.instances) || !isObject(data.config)) return false;
  return data.instances.every(
    (entry) =>
      isObject(entry) &&
      typeof entry.id === 'string' &&
      typeof entry.name === 'string' &&
      typeof entryAddress(entry) === 'string' &&
      typeof entry.port === 'number',
  );
}

const COPIED_FIELDS: (keyof InstanceRecord)[] = [
  'name',
  'port',
  'token',
  'instanceUrl',
  'connectionMode',
  'group',
  'tasks',
  'resource',
  'modelConfigIds',
  'boundModelConfigId',
];

/**
 * The records to hand to the store. Entries whose id the store already holds
 * keep it (nothing to create); the others lose it so that they are created.
 */
export function importedInstances(
  entries: Record<string, unknown>[],
  existingIds: ReadonlySet<string>,
): Partial<InstanceRecord>[] {
  return entries.map((entry) => {
    const record: Record<string, unknown> = { host: entryAddress(entry) };
    for (const field of COPIED_FIELDS) if (entry[field] !== undefined) record[field] = entry[field];
    if (existingIds.has(entry.id as string)) record.id = entry.id;
    return record as Partial<InstanceRecord>;
  });
}

/** The settings to save: the file's values where they have the right type, else `current`'s. */
export function importedConfig(raw: Record<string, unknown>, current: AppConfig): AppConfig {
  const size = raw.windowSize;
  const validSize =
    isObject(size) && typeof size.width === 'number' && typeof size.height === 'number'
      ? { width: size.width, height: size.height }
      : current.windowSize;
  return {
    theme: typeof raw.theme === 'string' ? raw.theme : current.theme,
    refreshInterval:
      typeof raw.refreshInterval === 'number' && Number.isFinite(raw.refreshInterval) && raw.refreshInterval >= 0
        ? raw.refreshInterval
        : current.refreshInterval,
    windowSize: validSize,
  };
}
