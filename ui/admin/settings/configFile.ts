// The exported configuration file: { instances, config }. Each instance entry names its
// record by a text `id` and its address by `ip`; an instance's token is in the file only when
// the user asks for the secrets at export. Imports read those files and older ones, whose
// entries carry the record's numeric `id` and `host`.
import type { AppConfig, InstanceRecord } from '../../core/useInstanceStore';

export interface ConfigFile {
  instances: Partial<InstanceRecord>[];
  config: AppConfig;
}

export function exportFileName(now: Date = new Date()): string {
  return `openclaw-config-${now.toISOString().slice(0, 10)}.json`;
}

/**
 * The file's text; `withSecrets` keeps each instance's token, which is left out otherwise.
 * Managed instances are the platform's, not the user's configuration: they stay out.
 */
export function exportConfigText(
  instances: InstanceRecord[],
  config: AppConfig,
  withSecrets = false,
): string {
  const own = instances.filter((instance) => !instance.managed);
  const entries = own.map(({ id, host, token, ...rest }) => {
    const entry: Record<string, unknown> = { id: String(id), ...rest, ip: host };
    if (withSecrets && token) entry.token = token;
    return entry;
  });
  return JSON.stringify({ instances: entries, config }, null, 2);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** An entry's address: `ip`, or `host` when `ip` is absent (files this screen exports). */
function entryAddress(entry: Record<string, unknown>): unknown {
  return entry.ip !== undefined ? entry.ip : entry.host;
}

/** True when `data` has the shape of a configuration file. */
export function isValidConfigFile(
  data: unknown,
): data is { instances: Record<string, unknown>[]; config: object } {
  if (!isObject(data) || !Array.isArray(data.instances) || !isObject(data.config)) return false;
  return data.instances.every(
    (entry) =>
      isObject(entry) &&
      (typeof entry.id === 'string' ||
        (typeof entry.id === 'number' && Number.isFinite(entry.id))) &&
      typeof entry.name === 'string' &&
      typeof entryAddress(entry) === 'string' &&
      typeof entry.port === 'number',
  );
}

const COPIED_FIELDS: (keyof InstanceRecord)[] = [
  'name',
  'port',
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
 * keep it (nothing to create, so the stored instance keeps its token); the
 * others lose it so that they are created, with the file's token if it has one.
 */
export function importedInstances(
  entries: Record<string, unknown>[],
  existingIds: ReadonlySet<string>,
): Partial<InstanceRecord>[] {
  return entries.map((entry) => {
    const record: Record<string, unknown> = { host: entryAddress(entry) };
    for (const field of COPIED_FIELDS) if (entry[field] !== undefined) record[field] = entry[field];
    if (typeof entry.token === 'string' && entry.token) record.token = entry.token;
    const id = String(entry.id);
    if (existingIds.has(id)) record.id = id;
    return record as Partial<InstanceRecord>;
  });
}

/**
 * The settings to save: the file's values where they have the right type, else `current`'s.
 * Replies show as Markdown only when the file says so.
 */
export function importedConfig(raw: Record<string, unknown>, current: AppConfig): AppConfig {
  const size = raw.windowSize;
  const validSize =
    isObject(size) && typeof size.width === 'number' && typeof size.height === 'number'
      ? { width: size.width, height: size.height }
      : current.windowSize;
  return {
    theme: typeof raw.theme === 'string' ? raw.theme : current.theme,
    refreshInterval:
      typeof raw.refreshInterval === 'number' &&
      Number.isFinite(raw.refreshInterval) &&
      raw.refreshInterval >= 0
        ? raw.refreshInterval
        : current.refreshInterval,
    windowSize: validSize,
    desktopNotifications:
      typeof raw.desktopNotifications === 'boolean'
        ? raw.desktopNotifications
        : current.desktopNotifications,
    ...(raw.messageDisplay === 'markdown' ? { messageDisplay: 'markdown' as const } : {}),
  };
}
