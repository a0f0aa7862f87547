import { beforeEach, describe, expect, it } from 'vitest';
import {
  DEFAULT_NAV_ORDER,
  loadNavOrder,
  moveNavKey,
  navItemsFor,
  resolveNavOrder,
  saveNavOrder,
} from './navigation';

describe('navigation order', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    { stored: null, order: DEFAULT_NAV_ORDER },
    { stored: '[broken', order: DEFAULT_NAV_ORDER },
    { stored: '{"a":1}', order: DEFAULT_NAV_ORDER },
    {
      stored: '["files","groups"]',
      order: [
        'files',
        'groups',
        'model-configs',
        'settings',
        'route-stats',
        'platform-instances',
        'role-permissions',
      ],
    },
    {
      stored: '["ghost","settings",3,"settings","groups"]',
      order: [
        'settings',
        'groups',
        'model-configs',
        'route-stats',
        'platform-instances',
        'files',
        'role-permissions',
      ],
    },
  ])(
    'stored $stored shows known keys in stored order, then the missing ones',
    ({ stored, order }) => {
      if (stored !== null) localStorage.setItem('nav_order', stored);
      expect(loadNavOrder()).toEqual(order);
    },
  );

  it('saves a compact JSON list', () => {
    saveNavOrder(['a', 'b']);
    expect(localStorage.getItem('nav_order')).toBe('["a","b"]');
    expect(resolveNavOrder(['b'])).toEqual([...DEFAULT_NAV_ORDER]);
  });

  it.each([
    { index: 0, dir: 1 as const, first: ['model-configs', 'groups'] },
    { index: 1, dir: -1 as const, first: ['model-configs', 'groups'] },
    { index: 0, dir: -1 as const, first: ['groups', 'model-configs'] },
    { index: 6, dir: 1 as const, first: ['groups', 'model-configs'] },
  ])('moving index $index by $dir', ({ index, dir, first }) => {
    const moved = moveNavKey(DEFAULT_NAV_ORDER, index, dir);
    expect(moved.slice(0, 2)).toEqual(first);
    expect(moved).toHaveLength(7);
  });

  it.each([
    {
      role: 'super_admin',
      labels: ['协作群', '模型配置', '设置', '路由统计', '平台实例', '文件管理', '角色权限'],
    },
    { role: 'admin', labels: ['协作群', '模型配置', '设置', '平台实例', '文件管理'] },
    { role: undefined, labels: ['协作群', '模型配置', '设置', '平台实例', '文件管理'] },
  ])('role $role sees $labels', ({ role, labels }) => {
    expect(navItemsFor(DEFAULT_NAV_ORDER, role ? { role } : null).map((i) => i.label)).toEqual(
      labels,
    );
  });
});
