import { describe, expect, it } from 'vitest';
import type { GroupMemberRecord } from '../types';
import { addressedBy, parseMentions, respondersOf, selectResponders } from './mentions';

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
    [
      'a name and a nickname, duplicates kept',
      '@产品小云 @feng @产品小云',
      { members: ['pm', 'fe', 'pm'] },
    ],
    // The token runs over letters, digits, "_" and "-" and stops at punctuation.
    ['a token ends at punctuation', '@前端小峰，你好', { members: ['fe'] }],
    ['a token that is longer than a name matches nothing', '@前端小峰你好', { members: [] }],
    [
      'a role of the groups screen is a role mention',
      '@前端开发 看看',
      { members: [], roles: ['前端开发'] },
    ],
    [
      'a role name outside the role words matches nobody',
      '@前端二号 看看',
      { members: [], roles: [] },
    ],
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
    ['"@前端开发" selects the front-end member only', '@前端开发 看看', ['fe']],
    [
      'an unknown role name matches nobody, so everyone answers',
      '@前端二号 看看',
      ['pm', 'fe', 'anon'],
    ],
    ['a member without a role name is addressed as "自定义"', '@自定义 在吗', ['anon']],
    ['a mentioned member is chosen', '@前端小峰 改样式', ['fe']],
    ['mentioned members answer in member order', '@无名 @产品小云', ['pm', 'anon']],
    // Mentioned by name but switched off: nobody is left to answer.
    ['a member with enabled false is never asked', '@停用成员 在吗', []],
    ['a member with is_active false is never asked', '@测试工程师 测一下', []],
  ])('%s', (_name, text, expected) => {
    expect(ids(text)).toEqual(expected);
  });
});

describe('a reply to a quoted message', () => {
  const quote = (typed: string) => `【引用 前端小峰 的消息】\n> 页面已完成 @产品小云\n\n${typed}`;
  const asked = (typed: string, quoted?: string) =>
    respondersOf(addressedBy(quote(typed), typed, members, quoted), members).map((m) => m.id);

  it.each([
    ['addresses the quoted member when the text mentions nobody', '再细一点', 'fe', ['fe']],
    ["follows the text's own mention of someone else", '@产品小云 你看呢', 'fe', ['pm']],
    ["follows the text's role mention", '@产品经理 你看呢', 'fe', ['pm']],
    ['"@全体" in the text still reaches everyone', '@全体 看看', 'fe', ['pm', 'fe', 'anon']],
    // The user's own message, or one of a member no longer in the group: the quote's mentions count.
    ["a quoted message of the user keeps the quote's mentions", '再细一点', 'user', ['pm']],
    ["a quoted member who left keeps the quote's mentions", '再细一点', 'gone', ['pm']],
    ['without a quote the mentions decide', '再细一点', undefined, ['pm']],
  ])('%s', (_name, typed, quoted, expected) => {
    expect(asked(typed, quoted)).toEqual(expected);
  });

  it('records the quoted member as the one addressed', () => {
    expect(addressedBy(quote('再细一点'), '再细一点', members, 'fe')).toEqual({
      members: ['fe'],
      roles: [],
      all: false,
    });
  });
});
