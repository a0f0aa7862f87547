import { expect, it } from 'vitest';
import type { SearchItem } from '../../core/searchApi';
import { targetOf } from './resultTarget';

const base = { time: 0, title: 't', sender: null, snippet: '', matches: [] };

it.each<[string, Partial<SearchItem>, string | null]>([
  [
    'group message',
    { kind: 'group_message', group_id: 'g1', message_id: 'm/1' },
    '/groups/g1/chat?message=m%2F1',
  ],
  ['group', { kind: 'group', group_id: 'g1' }, '/groups/g1/chat'],
  [
    'deliverable',
    { kind: 'deliverable', group_id: 'g1', deliverable_id: 7 },
    '/groups/g1/chat?deliverable=7',
  ],
  [
    'session message, numeric ids',
    { kind: 'instance_message', instance_id: 'i1', session_id: 3, message_id: 12 },
    '/?instance=i1&session=3&message=12',
  ],
  [
    'instance log message without a session',
    { kind: 'instance_message', instance_id: 'i1', session_id: null, message_id: null },
    '/?instance=i1',
  ],
  ['session', { kind: 'session', instance_id: 'i1', session_id: 3 }, '/?instance=i1&session=3'],
  [
    'group message without its ids',
    { kind: 'group_message', group_id: 'g1', message_id: null },
    null,
  ],
  ['deliverable without its group', { kind: 'deliverable', deliverable_id: 7 }, null],
  ['session without its instance', { kind: 'session', session_id: 3 }, null],
])('%s', (_, item, expected) => {
  expect(targetOf({ ...base, ...item } as SearchItem)).toBe(expected);
});
