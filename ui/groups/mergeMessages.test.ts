import { describe, expect, it } from 'vitest';
import { mergeMessages } from './mergeMessages';
import type { GroupMessageRecord } from './types';

const at = (id: string, minute: number, content = `消息 ${id}`): GroupMessageRecord => ({
  id,
  senderId: 'm',
  content,
  timestamp: `2025-01-02T08:${String(minute).padStart(2, '0')}:00.000Z`,
});

describe('merging the latest messages into the shown list', () => {
  it.each([
    [
      'a missed message goes after the last one not later than it',
      [at('a', 1), at('c', 3)],
      [at('b', 2)],
      'a b c',
    ],
    [
      'missed messages at the end keep the server order',
      [at('a', 1)],
      [at('a', 1), at('b', 2), at('c', 2)],
      'a b c',
    ],
    [
      'a message of the same time goes after the shown one',
      [at('a', 1), at('b', 2)],
      [at('x', 2)],
      'a b x',
    ],
    ['a known id is not added twice', [at('a', 1), at('b', 2)], [at('b', 2), at('a', 1)], 'a b'],
    [
      'shown messages the server did not answer stay',
      [at('local', 1), at('a', 2)],
      [at('a', 2)],
      'local a',
    ],
    [
      'a message older than the oldest shown is left for its history page',
      [at('b', 5)],
      [at('a', 1), at('b', 5)],
      'b',
    ],
    ['into an empty list everything is taken', [], [at('a', 1), at('b', 2)], 'a b'],
    ['a message without an id is ignored', [at('a', 1)], [{ ...at('', 2) }], 'a'],
  ])('%s', (_, shown, latest, ids) => {
    expect(
      mergeMessages(shown, latest)
        .map((m) => m.id)
        .join(' '),
    ).toBe(ids);
  });

  it('takes the server copy of a known id in place, and answers the same list when nothing changed', () => {
    const shown = [at('a', 1, '💭 正在思考...'), at('b', 2)];
    const merged = mergeMessages(shown, [at('a', 1, '完整回复')]);
    expect(merged.map((m) => m.content)).toEqual(['完整回复', '消息 b']);
    expect(shown[0].content).toBe('💭 正在思考...');
    expect(mergeMessages(shown, [at('b', 2)])).toBe(shown);
  });
});
