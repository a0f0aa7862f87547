import { describe, expect, it } from 'vitest';
import type { GroupMemberRecord } from '../../types';
import {
  filterCandidates,
  insertMention,
  mentionCandidates,
  mentionQuery,
} from './mentionCandidates';

describe('mention query', () => {
  it.each([
    ['a partial name after "@"', '你好 @前端', 6, { query: '前端', anchor: 3 }],
    ['a bare "@"', '@', 1, { query: '', anchor: 0 }],
    ['the caret before the "@"', '你好 @前端', 2, null],
    ['a blank typed after the name closes it', '@前端 ', 4, null],
    ['a line feed after the name closes it', '@前端\n', 4, null],
    ['no "@"', '你好', 2, null],
    ['the last "@" counts', '@甲 和 @乙', 7, { query: '乙', anchor: 5 }],
  ])('%s', (_name, text, caret, expected) => {
    expect(mentionQuery(text, caret)).toEqual(expected);
  });
});

describe('mention candidates', () => {
  const members: GroupMemberRecord[] = [
    { id: '1', name: '前端小峰', role: 'frontend', roleName: '前端开发', roleIcon: '🎨' },
    { id: '2', nickname: '小月', role: 'frontend', roleName: '前端二号' },
    { id: '3' },
  ];

  it('offers the whole group, one entry per role key, then every member', () => {
    expect(mentionCandidates(members).map((c) => [c.kind, c.name, c.icon, c.tone])).toEqual([
      ['all', '全体', '👥', 'gold'],
      ['role', '前端开发', '🎨', 'blue'],
      ['member', '前端小峰', '🎨', 'blue'],
      ['member', '小月', '🤖', 'blue'],
      ['member', 'AI助手', '🤖', 'grey'],
    ]);
  });

  it.each([
    ['', 5],
    ['前端', 2],
    ['ai', 1],
    ['无此人', 0],
  ])('filters by %j', (query, count) => {
    expect(filterCandidates(mentionCandidates(members), query)).toHaveLength(count);
  });

  it('shows at most eight', () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ id: String(i), name: `成员${i}` }));
    expect(filterCandidates(mentionCandidates(many), '')).toHaveLength(8);
  });
});

describe('inserting a mention', () => {
  it.each([
    [
      'keeps the greeting and the words after the partial name',
      '你好 @前端 请看一下',
      3,
      '你好 @前端小峰 请看一下',
    ],
    [
      'replaces everything after the "@" when no blank follows',
      '你好 @前\n第二行',
      3,
      '你好 @前端小峰 ',
    ],
    ['line breaks are no boundary', '@前\n端 尾巴', 0, '@前端小峰 尾巴'],
  ])('%s', (_name, text, anchor, expected) => {
    const result = insertMention(text, anchor, '前端小峰');
    expect(result.text).toBe(expected);
    expect(result.caret).toBe(result.text.indexOf('前端小峰 ') + '前端小峰 '.length);
  });
});
