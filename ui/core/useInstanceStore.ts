// The signed-in user's agent instances and the interface settings.
import { create } from 'zustand';
import { instancesApi } from './api';
import { errorText } from './errors';

export interface InstanceRecord {
  id: string;
  name: string;
  host: string;
  port: number;
  token?: string;
  instanceUrl?: string;
  connectionMode: string;
  group: string;
  tasks: unknown[];
  models: string[];
  resource: string;
  modelConfigIds: (string | number)[];
  status: string;
  lastActive: string;
  boundModelConfigId?: string | number;
  messages: unknown[];
  /** A managed instance the platform runs for the user (shown with the group "托管"); not editable here. */
  managed?: boolean;
}

/** The server's snake_case instance record. */
export interface ServerInstance {
  id: string;
  name: string;
  host?: string | null;
  port: number;
  token?: string | null;
  instance_url?: string | null;
  connection_mode?: string | null;
  group: string;
  tasks?: unknown[] | null;
  models?: unknown;
  resource?: string | null;
  model_config_ids?: (string | number)[] | null;
  status?: string | null;
  last_active: string;
  bound_model_config_id?: string | number | null;
  messages?: unknown[] | null;
  managed?: boolean | null;
}

export interface WindowSize {
  width: number;
  height: number;
}

/** How replies are shown: "plain" text (the default) or rendered "markdown". */
export type MessageDisplay = 'plain' | 'markdown';

export interface AppConfig {
  theme: string;
  refreshInterval: number;
  windowSize: WindowSize;
  /** Desktop notifications ("桌面通知"); absent means on. */
  desktopNotifications?: boolean;
  /** Absent means plain text. */
  messageDisplay?: MessageDisplay;
}

export const THEME_KEY = 'orvanta-theme';
export const MESSAGE_DISPLAY_KEY = 'orvanta-message-display';

function freshConfig(theme: string, messageDisplay?: MessageDisplay): AppConfig {
  return {
    theme,
    refreshInterval: 10,
    windowSize: { width: 1400, height: 900 },
    ...(messageDisplay === 'markdown' ? { messageDisplay } : {}),
  };
}

/** The reply display kept in browser storage; plain text when none is stored. */
export function storedMessageDisplay(): MessageDisplay {
  try {
    return localStorage.getItem(MESSAGE_DISPLAY_KEY) === 'markdown' ? 'markdown' : 'plain';
  } catch {
    return 'plain';
  }
}

function keepMessageDisplay(display: MessageDisplay | undefined) {
  try {
    localStorage.setItem(MESSAGE_DISPLAY_KEY, display === 'markdown' ? 'markdown' : 'plain');
  } catch {
    // storage unavailable: the choice still applies for this page
  }
}

/** The theme kept in browser storage, "light" when none is stored or storage is unavailable. */
export function storedTheme(): string {
  try {
    return localStorage.getItem(THEME_KEY) || 'light';
  } catch {
    return 'light';
  }
}

/** Computed once, when the store is created. */
export const DEFAULT_APP_CONFIG: AppConfig = freshConfig(storedTheme(), storedMessageDisplay());

/** Maps one server record to the interface form, filling in defaults. */
export function fromServerInstance(s: ServerInstance): InstanceRecord {
  const record: InstanceRecord = {
    id: s.id,
    name: s.name,
    host: s.host ?? '',
    port: s.port,
    connectionMode: s.connection_mode || 'host-port',
    group: s.group,
    tasks: s.tasks ?? [],
    models: [],
    resource: s.resource ?? '',
    modelConfigIds: s.model_config_ids ?? [],
    status: s.status || 'offline',
    lastActive: s.last_active,
    messages: s.messages ?? [],
  };
  if (s.token) record.token = s.token;
  if (s.managed === true) record.managed = true;
  if (s.instance_url) record.instanceUrl = s.instance_url;
  if (
    s.bound_model_config_id !== undefined &&
    s.bound_model_config_id !== null &&
    s.bound_model_config_id !== ''
  )
    record.boundModelConfigId = s.bound_model_config_id;
  return record;
}

/** Interface field -> server field, for everything a client may send. */
const SERVER_FIELDS: [keyof InstanceRecord, string][] = [
  ['name', 'name'],
  ['host', 'host'],
  ['port', 'port'],
  ['token', 'token'],
  ['instanceUrl', 'instance_url'],
  ['connectionMode', 'connection_mode'],
  ['group', 'group'],
  ['tasks', 'tasks'],
  ['resource', 'resource'],
  ['modelConfigIds', 'model_config_ids'],
  ['boundModelConfigId', 'bound_model_config_id'],
];

function pickServerFields(
  record: Partial<InstanceRecord>,
  fields: [keyof InstanceRecord, string][],
) {
  const body: Record<string, unknown> = {};
  for (const [from, to] of fields) {
    if (record[from] !== undefined) body[to] = record[from];
  }
  return body;
}

/** The creation body: absent fields are left out; id, status, models, lastActive, messages never sent. */
export function toServerInstance(record: Partial<InstanceRecord>): Record<string, unknown> {
  return pickServerFields(record, SERVER_FIELDS);
}

/** The update body: the fields `changes` carries, messages included. */
export function toServerChanges(changes: Partial<InstanceRecord>): Record<string, unknown> {
  return pickServerFields(changes, [...SERVER_FIELDS, ['messages', 'messages']]);
}

export interface InstanceState {
  instances: InstanceRecord[];
  config: AppConfig | null;
  loading: boolean;
  error: string | null;
  loadConfig: () => Promise<boolean>;
  saveConfig: (instances: Partial<InstanceRecord>[], config: AppConfig) => Promise<void>;
  setTheme: (theme: string) => void;
  addInstance: (record: Omit<InstanceRecord, 'id'> | Partial<InstanceRecord>) => Promise<void>;
  updateInstance: (id: string, changes: Partial<InstanceRecord>) => Promise<void>;
  deleteInstance: (id: string) => Promise<void>;
  refreshInstanceStatus: (id: string) => Promise<void>;
  refreshAllInstanceStatus: () => Promise<void>;
  setLoading: (loading: boolean) => void;
  setError: (error: string | null) => void;
}

// Settings saved during this page's life; a later reload of the instance list
// keeps them instead of falling back to the start-up defaults.
let savedConfig: AppConfig | null = null;

export const useInstanceStore = create<InstanceState>()((set, get) => {
  /** Runs a server-changing action with the shared busy flag and error rule. */
  async function changing(action: () => Promise<void>): Promise<void> {
    set({ loading: true, error: null });
    try {
      await action();
    } catch (error) {
      set({ error: errorText(error) });
      throw error;
    } finally {
      set({ loading: false });
    }
  }

  return {
    instances: [],
    config: null,
    loading: false,
    error: null,

    loadConfig: async () => {
      console.log('[loadConfig] 开始加载实例...');
      set({ loading: true, error: null });
      const config = savedConfig ?? DEFAULT_APP_CONFIG;
      try {
        const list = await instancesApi.list<ServerInstance>();
        const instances = list.map(fromServerInstance);
        set({ instances, config, error: null });
        console.log('[loadConfig] 加载成功，instances:', instances.length);
        return true;
      } catch (error) {
        const message = errorText(error);
        console.error('[loadConfig] 加载失败:', message);
        set({ error: message, config });
        return false;
      } finally {
        set({ loading: false });
      }
    },

    saveConfig: (instances, config) =>
      changing(async () => {
        for (const record of instances) {
          if (!record.id) await instancesApi.create(toServerInstance(record));
        }
        savedConfig = { ...freshConfig(config.theme), ...config };
        keepMessageDisplay(savedConfig.messageDisplay);
        get().setTheme(savedConfig.theme);
        await get().loadConfig();
      }),

    setTheme: (theme) => {
      try {
        localStorage.setItem(THEME_KEY, theme);
      } catch {
        // storage unavailable: the theme still applies for this page
      }
      const config = get().config;
      set({ config: config ? { ...config, theme } : freshConfig(theme) });
      if (savedConfig) savedConfig = { ...savedConfig, theme };
    },

    addInstance: async (record) => {
      let created: InstanceRecord | null = null;
      await changing(async () => {
        created = fromServerInstance(
          await instancesApi.create<ServerInstance>(toServerInstance(record)),
        );
        set((s) => ({ instances: [...s.instances, created!] }));
      });
      // Probed at once: a new instance would read "offline" until the next periodic refresh.
      if (created) void get().refreshInstanceStatus((created as InstanceRecord).id);
    },

    updateInstance: (id, changes) =>
      changing(async () => {
        const updated = fromServerInstance(
          await instancesApi.update<ServerInstance>(id, toServerChanges(changes)),
        );
        set((s) => ({ instances: s.instances.map((i) => (i.id === id ? updated : i)) }));
      }),

    deleteInstance: (id) =>
      changing(async () => {
        await instancesApi.delete(id);
        set((s) => ({ instances: s.instances.filter((i) => i.id !== id) }));
      }),

    refreshInstanceStatus: async (id) => {
      try {
        const { status } = await instancesApi.checkStatus(id);
        set((s) => ({ instances: s.instances.map((i) => (i.id === id ? { ...i, status } : i)) }));
      } catch (error) {
        console.error('[refreshInstanceStatus] 刷新失败:', error);
      }
    },

    refreshAllInstanceStatus: async () => {
      try {
        const { results } = await instancesApi.checkAllStatus();
        const statuses = new Map<string, string>();
        for (const r of results ?? []) statuses.set(String(r.instance_id), r.status);
        set((s) => ({
          instances: s.instances.map((i) => ({
            ...i,
            status: statuses.get(String(i.id)) || 'offline',
          })),
        }));
      } catch (error) {
        console.error('[refreshAllInstanceStatus] 刷新失败:', error);
      }
    },

    setLoading: (loading) => set({ loading }),
    setError: (error) => set({ error }),
  };
});

/** For tests: forget settings saved during this page's life. */
export function resetSavedConfig(): void {
  savedConfig = null;
}
