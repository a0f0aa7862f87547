// The home screen's top navigation entries and their stored order.
import type { UserRecord } from './types';

export interface NavItem {
  key: string;
  label: string;
  path: string;
  roles?: string[];
}

export const NAV_ITEMS: readonly NavItem[] = [
  { key: 'groups', label: '协作群', path: '/groups' },
  { key: 'model-configs', label: '模型配置', path: '/model-configs' },
  { key: 'settings', label: '设置', path: '/settings' },
  { key: 'route-stats', label: '路由统计', path: '/route-stats', roles: ['super_admin'] },
  { key: 'platform-instances', label: '平台实例', path: '/platform-instances' },
  { key: 'files', label: '文件管理', path: '/files' },
  { key: 'role-permissions', label: '角色权限', path: '/role-permissions', roles: ['super_admin'] },
];

export const NAV_ORDER_KEY = 'nav_order';

export const DEFAULT_NAV_ORDER: readonly string[] = NAV_ITEMS.map((item) => item.key);

/** The stored list as it stands, or null when missing or not a JSON list. */
export function readStoredNavOrder(): unknown[] | null {
  const raw = localStorage.getItem(NAV_ORDER_KEY);
  if (raw === null) return null;
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

/**
 * The order to show and edit: the known keys of `stored` in stored order
 * (each once), followed by the known keys it lacks in default order; unknown
 * keys are dropped. Without a stored list, the default order.
 */
export function resolveNavOrder(stored: unknown[] | null): string[] {
  if (!stored) return [...DEFAULT_NAV_ORDER];
  const known = new Set(DEFAULT_NAV_ORDER);
  const order: string[] = [];
  for (const key of stored) {
    if (typeof key === 'string' && known.has(key) && !order.includes(key)) order.push(key);
  }
  for (const key of DEFAULT_NAV_ORDER) if (!order.includes(key)) order.push(key);
  return order;
}

/** Reads "nav_order" and resolves it (see `resolveNavOrder`). */
export function loadNavOrder(): string[] {
  return resolveNavOrder(readStoredNavOrder());
}

export function saveNavOrder(order: readonly string[]): void {
  localStorage.setItem(NAV_ORDER_KEY, JSON.stringify(order));
}

/** The entries for `order` that `user` may see, in that order. */
export function navItemsFor(
  order: readonly string[],
  user: Pick<UserRecord, 'role'> | null,
): NavItem[] {
  const items: NavItem[] = [];
  for (const key of order) {
    const item = NAV_ITEMS.find((i) => i.key === key);
    if (!item) continue;
    if (item.roles && !(user?.role && item.roles.includes(user.role))) continue;
    items.push(item);
  }
  return items;
}

/** Swaps the entry at `index` with its neighbour (`-1` up, `+1` down); out of range leaves it. */
export function moveNavKey(order: readonly string[], index: number, direction: -1 | 1): string[] {
  const next = [...order];
  const other = index + direction;
  if (index < 0 || index >= next.length || other < 0 || other >= next.length) return next;
  [next[index], next[other]] = [next[other], next[index]];
  return next;
}
