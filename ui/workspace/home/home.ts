/** Pure helpers of the home screen: navigation, instance list and console links. */
import {
  DEFAULT_NAV_ORDER,
  navItemsFor,
  readStoredNavOrder,
  type NavItem,
} from '../../core/navigation';
import type { UserRecord } from '../../core/types';
import type { InstanceRecord } from '../../core/useInstanceStore';

/**
 * The navigation entries of the top bar: the stored keys in stored order (keys the stored
 * list lacks are not shown), or the default order when nothing valid is stored; entries
 * limited to other roles are left out.
 */
export function homeNavItems(user: Pick<UserRecord, 'role'> | null): NavItem[] {
  const stored = readStoredNavOrder();
  const order = stored
    ? [...new Set(stored.filter((k): k is string => typeof k === 'string'))]
    : DEFAULT_NAV_ORDER;
  return navItemsFor(order, user);
}

export const ALL_GROUPS = 'all';

export function filterInstances(
  instances: readonly InstanceRecord[],
  search: string,
  groupFilter: string,
): InstanceRecord[] {
  const needle = search.trim().toLowerCase();
  return instances.filter((i) => {
    if (groupFilter !== ALL_GROUPS && i.group !== groupFilter) return false;
    if (!needle) return true;
    return (
      (i.name ?? '').toLowerCase().includes(needle) ||
      (i.group ?? '').toLowerCase().includes(needle)
    );
  });
}

/** Distinct groups in order of first appearance. */
export function distinctGroups(instances: readonly InstanceRecord[]): string[] {
  return [...new Set(instances.map((i) => i.group))];
}

export interface InstanceSection {
  group: string;
  instances: InstanceRecord[];
}

export function sectionsByGroup(instances: readonly InstanceRecord[]): InstanceSection[] {
  const sections = new Map<string, InstanceRecord[]>();
  for (const instance of instances) {
    const list = sections.get(instance.group);
    if (list) list.push(instance);
    else sections.set(instance.group, [instance]);
  }
  return [...sections].map(([group, list]) => ({ group, instances: list }));
}

/** Instances that are not offline count as online (busy, restarting and degraded too). */
export function onlineCount(instances: readonly InstanceRecord[]): number {
  return instances.filter((i) => i.status !== 'offline').length;
}

export function instanceAddress(instance: InstanceRecord): string {
  return instance.connectionMode === 'url'
    ? (instance.instanceUrl ?? '')
    : `${instance.host}:${instance.port}`;
}

export function buildConsoleUrl(instance: InstanceRecord): string {
  if (instance.connectionMode === 'url' && instance.instanceUrl) return instance.instanceUrl;
  const base = `http://${instance.host}:${instance.port}`;
  return instance.token ? `${base}/?token=${encodeURIComponent(instance.token)}` : base;
}

export interface StatusStyle {
  color: string;
  text: string;
}

const STATUS_STYLES: Record<string, StatusStyle> = {
  online: { color: 'green', text: '在线' },
  offline: { color: 'default', text: '离线' },
  busy: { color: 'blue', text: '忙碌' },
  restarting: { color: 'orange', text: '重启中' },
  degraded: { color: 'orange', text: '降级' },
};

export function statusStyle(status: string): StatusStyle {
  return STATUS_STYLES[status] ?? STATUS_STYLES.offline;
}

/** The names of the role keys that group members carry (the team builder's roles among them). */
const ROLE_LABELS: Record<string, string> = {
  coordinator: '项目经理',
  product: '产品经理',
  architect: '架构师',
  frontend: '前端开发',
  backend: '后端开发',
  fullstack: '全栈工程师',
  tester: '测试工程师',
  devops: '运维工程师',
  security: '安全专家',
  designer: 'UI设计师',
  analyst: '数据分析师',
  researcher: '市场研究员',
  writer: '文案撰写师',
  reviewer: '审核校对员',
  support: '客服专员',
  operations: '运营专员',
  custom: '自定义',
};

/** A member's role as shown: its name for a known key, else the key as it came. */
export function roleLabel(key: string): string {
  return Object.hasOwn(ROLE_LABELS, key) ? ROLE_LABELS[key] : key;
}
