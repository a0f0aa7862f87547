import { describe, expect, it } from 'vitest';
import { highlightParts, searchPath } from './searchApi';

const marked = (snippet: string, matches: [number, number][]) =>
  highlightParts(snippet, matches)
    .map((p) => (p.matched ? `[${p.text}]` : p.text))
    .join('');

describe('highlightParts', () => {
  it.each<[string, string, [number, number][], string]>([
    ['one match inside', '我们讨论了数据库迁移方案', [[5, 5]], '我们讨论了[数据库迁移]方案'],
    [
      'at both ends',
      'abcdef',
      [
        [0, 2],
        [4, 2],
      ],
      '[ab]cd[ef]',
    ],
    [
      'out of order',
      'abcdef',
      [
        [4, 1],
        [1, 1],
      ],
      'a[b]cd[e]f',
    ],
    [
      'overlapping ones merge into the first',
      'abcdef',
      [
        [1, 3],
        [2, 3],
      ],
      'a[bcd][e]f',
    ],
    [
      'clipped to the snippet',
      'abc',
      [
        [2, 10],
        [7, 2],
      ],
      'ab[c]',
    ],
    [
      'empty and negative lengths ignored',
      'abc',
      [
        [1, 0],
        [2, -1],
      ],
      'abc',
    ],
    // Offsets count UTF-16 code units, as the server sends them: the emoji takes two.
    ['after a character outside the basic plane', '😀 数据库', [[3, 3]], '😀 [数据库]'],
    ['none', '没有匹配', [], '没有匹配'],
  ])('%s', (_, snippet, matches, expected) => {
    expect(marked(snippet, matches)).toBe(expected);
  });
});

describe('searchPath', () => {
  it.each<[string, Parameters<typeof searchPath>[0], string]>([
    ['text only, encoded', { q: '数据 & co' }, '/api/search?q=%E6%95%B0%E6%8D%AE+%26+co'],
    [
      'every filter',
      { q: 'abc', kind: 'group_message', groupId: 'g 1', before: '170:3', limit: 20 },
      '/api/search?q=abc&kind=group_message&group_id=g+1&before=170%3A3&limit=20',
    ],
  ])('%s', (_, query, expected) => {
    expect(searchPath(query)).toBe(expected);
  });
});
