import { describe, expect, it } from 'vitest';
import type { GroupMemberRecord } from '../types';
import { parseMentions, selectResponders } from './mentions';

const members: GroupMemberRecord[] = [
  { id: 'pm', name: '产品小云', roleName: '产品经理', is_active: true },
  { id: 'fe', name: '前端小峰', nickname: 'feng', roleName: '前端开发', is_active: true },
  { id: 'qa', name: '测试小敏', roleName: '测试工程师', is_active: false },
  { id: 'off', name: '停用成员', roleName: '产品经理', enabled: false },
  { id: 'anon', name: '无名' },
];

describe('parseMentions', () => {
  it.each([
    ['"@全体" sets the all-flag', '@全体 大家好', { all: true, members: [], roles: [] }],
    ['"@ALL" in any case', '请 @ALL 看一下', { all: true, members: [], roles: [] }],
    ['a role word', '@产品经理 请评审', { all: false, members: [], roles: ['产品经理'] }],
    ['a name and a nickname, duplicates kept', '@产品小云 @feng @产品小云', { members: ['pm', 'fe', 'pm'] }],
    // The token runs over letters, digits, "_" and "-" and stops at punctuation.
    ['a token ends at punctuation', '@前端小峰，你好', { members: ['fe'] }],
    ['a token that is longer than a name matches nothing', '@前端小峰你好', { members: [] }],
    ['a role name outside the role words matches nobody', '@前端开发 看看', { members: [], roles: [] }],
  ])('%s', (_name, text, expected) => {
    expect(parseMentions(text, members)).toMatchObject(expected);
  });
});

describe('selectResponders', () => {
  const ids = (text: string) => selectResponders(text, members).map((m) => m.id);

  it.each([
    ['"@全体" selects every active member', '@全体 开会', ['pm', 'fe', 'anon']],
    ['no mention selects every active member', '大家好', ['pm', 'fe', 'anon']],
    ['a role word selects its active bearers only', '@产品经理 需求', ['pm']],
    ['"前端开发" matches nobody, so everyone answers', '@前端开发 看看', ['pm', 'fe', 'anon']],
    ['a mentioned member is chosen', '@前端小峰 改样式', ['fe']],
    ['mentioned members answer in member order', '@无名 @产品小云', ['pm', 'anon']],
    // Mentioned by name but switched off: nobody is left to answer.
    ['a member with enabled false is never asked', '@停用成员 在吗', []],
    ['a member with is_active false is never asked', '@测试工程师 测一下', []],
  ])('%s', (_name, text, expected) => {
    expect(ids(text)).toEqual(expected);
  });
});
