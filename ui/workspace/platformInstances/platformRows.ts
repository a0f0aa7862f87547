// Managed instances: records as read, status labels, totals and the search.

export interface PlatformInstance {
  id: string | number;
  name: string;
  user_name?: string | null;
  model_provider: string;
  default_model?: string | null;
  status: string;
  error_message?: string | null;
  total_messages?: number | null;
  total_tokens?: number | null;
  created_at: string;
}

export interface PortStatus {
  total: number;
  available: number;
  allocated: number;
}

export type Operation = 'stop' | 'start';

export interface StatusLook {
  color: string;
  label: string;
  animated?: boolean;
  operation?: Operation;
}

const STATUSES: Record<string, StatusLook> = {
  creating: { color: 'processing', label: '创建中', animated: true },
  running: { color: 'green', label: '运行中', operation: 'stop' },
  stopped: { color: 'orange', label: '已停止', operation: 'start' },
  error: { color: 'red', label: '错误' },
  deleted: { color: 'default', label: '已删除' },
};

/** Tag and offered operation of a status; an unknown status is shown raw in grey. */
export function statusLook(status: string): StatusLook {
  return Object.hasOwn(STATUSES, status) ? STATUSES[status] : { color: 'default', label: status };
}

/**
 * The provider shown for a managed instance: "shared" is a model configuration shared with
 * the user, any other key is looked up in the provider catalogue, and an unknown one is
 * shown as it came.
 */
export function providerLabel(
  provider: string,
  providers: Readonly<Record<string, { name: string }>>,
): string {
  if (provider === 'shared') return '共享模型';
  return Object.hasOwn(providers, provider) ? providers[provider].name : provider;
}

export interface Totals {
  count: number;
  running: number;
  stopped: number;
  error: number;
  messages: number;
  tokens: number;
}

export function totalsOf(list: readonly PlatformInstance[]): Totals {
  const having = (status: string) => list.filter((i) => i.status === status).length;
  return {
    count: list.length,
    running: having('running'),
    stopped: having('stopped'),
    error: having('error'),
    messages: list.reduce((sum, i) => sum + (i.total_messages ?? 0), 0),
    tokens: list.reduce((sum, i) => sum + (i.total_tokens ?? 0), 0),
  };
}

/** Rows whose name or owner's name holds the text, ignoring letter case. */
export function matchingRows(
  list: readonly PlatformInstance[],
  search: string,
): PlatformInstance[] {
  const needle = search.toLowerCase();
  if (!needle) return [...list];
  return list.filter(
    (i) =>
      (i.name ?? '').toLowerCase().includes(needle) ||
      (i.user_name ?? '').toLowerCase().includes(needle),
  );
}

/** Share of the pool in use as a whole percent; an empty pool is at 0. */
export function allocatedPercent(port: PortStatus): number {
  return port.total ? Math.round((port.allocated / port.total) * 100) : 0;
}

export function grouped(n: number): string {
  return n.toLocaleString('en-US');
}
