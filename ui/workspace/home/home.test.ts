import { beforeEach, describe, expect, it } from 'vitest';
import { formatServerTime } from '../../core/serverTime';
import type { InstanceRecord } from '../../core/useInstanceStore';
import {
  buildConsoleUrl,
  distinctGroups,
  filterInstances,
  homeNavItems,
  onlineCount,
  sectionsByGroup,
} from './home';

const instance = (over: Partial<InstanceRecord>): InstanceRecord => ({
  id: 'i',
  name: 'box',
  host: '10.0.0.2',
  port: 19000,
  connectionMode: 'host-port',
  group: '主控制',
  tasks: [],
  models: [],
  resource: '',
  modelConfigIds: [],
  status: 'offline',
  lastActive: '',
  messages: [],
  ...over,
});

describe('home navigation', () => {
  beforeEach(() => localStorage.clear());
  it.each([
    [
      'default order for a super admin',
      null,
      'super_admin',
      ['协作群', '模型配置', '设置', '路由统计', '平台实例', '文件管理', '角色权限'],
    ],
    [
      'default order for a user',
      null,
      'user',
      ['协作群', '模型配置', '设置', '平台实例', '文件管理'],
    ],
    [
      'admin sees no super admin entries',
      null,
      'admin',
      ['协作群', '模型配置', '设置', '平台实例', '文件管理'],
    ],
    ['stored order, missing keys hidden', '["files","groups"]', 'user', ['文件管理', '协作群']],
    ['unknown and repeated keys dropped', '["x","files","files",3]', 'user', ['文件管理']],
    ['stored super admin entry hidden for a user', '["route-stats","settings"]', 'user', ['设置']],
    [
      'invalid JSON falls back',
      '[oops',
      'user',
      ['协作群', '模型配置', '设置', '平台实例', '文件管理'],
    ],
    ['no role sees no limited entries', '["role-permissions"]', undefined, []],
  ])('%s', (_name, stored, role, labels) => {
    if (stored !== null) localStorage.setItem('nav_order', stored);
    const user = role ? { role } : null;
    expect(homeNavItems(user).map((i) => i.label)).toEqual(labels);
  });
});

describe('instance list', () => {
  const list = [
    instance({ id: '1', name: 'dev-box', group: '主控制', status: 'online' }),
    instance({ id: '2', name: 'other', group: 'DevOps', status: 'restarting' }),
    instance({ id: '3', name: 'third', group: '测试环境', status: 'offline' }),
    instance({ id: '4', name: 'fourth', group: '主控制', status: 'busy' }),
  ];

  it.each([
    ['', 'all', ['1', '2', '3', '4']],
    ['DEV', 'all', ['1', '2']],
    ['  dev ', '主控制', ['1']],
    ['测试', 'all', ['3']],
    ['', '主控制', ['1', '4']],
    ['nothing', 'all', []],
  ])('search %j in group %s', (search, group, ids) => {
    expect(filterInstances(list, search, group).map((i) => i.id)).toEqual(ids);
  });

  it('lists groups and sections in order of first appearance', () => {
    const three = [list[0], list[2], list[3]];
    expect(distinctGroups(three)).toEqual(['主控制', '测试环境']);
    expect(sectionsByGroup(three).map((s) => [s.group, s.instances.length])).toEqual([
      ['主控制', 2],
      ['测试环境', 1],
    ]);
  });

  it('counts every status but offline as online', () => {
    expect(onlineCount(list)).toBe(3);
  });
});

describe('buildConsoleUrl', () => {
  it.each([
    ['token with ampersand', { token: 'a&b c' }, 'http://10.0.0.2:19000/?token=a%26b%20c'],
    ['no token', {}, 'http://10.0.0.2:19000'],
    [
      'URL mode',
      { connectionMode: 'url', instanceUrl: 'https://x.test/?token=t' },
      'https://x.test/?token=t',
    ],
    [
      'URL mode without an address',
      { connectionMode: 'url', token: 't' },
      'http://10.0.0.2:19000/?token=t',
    ],
    [
      'https host still gets http',
      { host: 'gw.example.com', port: 443 },
      'http://gw.example.com:443',
    ],
  ])('%s', (_name, over, expected) => {
    expect(buildConsoleUrl(instance(over as Partial<InstanceRecord>))).toBe(expected);
  });
});

describe('formatServerTime', () => {
  it.each([
    ['no zone counts as UTC', '2025-03-05T01:07:03', '2025/3/5 09:07:03'],
    ['Z suffix', '2025-03-05T01:07:03.120Z', '2025/3/5 09:07:03'],
    ['past midnight in Beijing', '2025-12-31T20:00:00', '2026/1/1 04:00:00'],
    ['explicit offset kept', '2025-03-05T09:07:03+08:00', '2025/3/5 09:07:03'],
    ['empty', '', '-'],
    ['null', null, '-'],
    ['unreadable shown as is', 'yesterday', 'yesterday'],
  ])('%s', (_name, value, expected) => {
    expect(formatServerTime(value)).toBe(expected);
  });
});
