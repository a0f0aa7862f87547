import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setToken } from '../../../core/request';
import { fakeServer, type Route } from '../../../testing/fakeServer';
import type { GroupMessageRecord } from '../../types';
import { useGroupStore } from '../../useGroupStore';
import { createMessageWindow } from './messageWindow';

/** Message n of the group's history, one second after the one before. */
const msg = (n: number): GroupMessageRecord => ({
  id: `m${n}`,
  senderId: 'a',
  content: `消息 ${n}`,
  timestamp: new Date(Date.UTC(2025, 0, 1, 0, 0, n)).toISOString(),
});
const range = (from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => msg(from + i));
const path = '/api/groups/g1/messages';
const q = (query: string) => `GET ${path}?${query}`;

/** The group holds its latest messages 900..999 in the list. */
function seed() {
  useGroupStore.setState({
    groups: [
      {
        id: 'g1',
        name: '研发群',
        members: [],
        messages: range(900, 999),
        tasks: [],
        status: 'active',
        chatMode: 'free',
        createdAt: '',
        updatedAt: '',
      },
    ],
  });
}
const listed = () => useGroupStore.getState().groups[0].messages.map((m) => m.id);

function open(routes: Record<string, Route>) {
  const server = fakeServer(routes);
  const hasMore = vi.fn();
  const errors = vi.fn();
  const win = createMessageWindow('g1', hasMore, errors);
  const shown = () => win.store.getState().messages?.map((m) => m.id) ?? null;
  return { server, win, hasMore, errors, shown };
}

beforeEach(() => {
  setToken('tok');
  seed();
});
afterEach(() => vi.restoreAllMocks());

describe('a jump far back', () => {
  const around = { body: { messages: range(100, 199), has_more: true, has_newer: true } };

  it('shows the page around the message, grows it both ways and hands it to the list at the end', async () => {
    const older = range(50, 99);
    const newer = range(200, 249);
    const { win, hasMore, shown } = open({
      [q('around=m150&limit=100')]: around,
      [q(`before=${encodeURIComponent(msg(100).timestamp)}&limit=50`)]: {
        body: { messages: older, has_more: false },
      },
      [q(`after=${encodeURIComponent(msg(199).timestamp)}&limit=50`)]: {
        body: { messages: newer, has_newer: true },
      },
      // The last newer page reaches the list's latest messages and overlaps them.
      [q(`after=${encodeURIComponent(msg(249).timestamp)}&limit=50`)]: {
        body: { messages: [...range(250, 260), ...range(900, 999)], has_newer: false },
      },
    });

    expect(await win.jumpTo('m150')).toBe(true);
    expect(shown()).toEqual(range(100, 199).map((m) => m.id));
    expect(win.store.getState().focus?.id).toBe('m150');
    expect(listed()).toEqual(range(900, 999).map((m) => m.id));

    await win.loadOlder();
    expect(shown()?.slice(0, 2)).toEqual(['m50', 'm51']);
    expect(win.store.getState().hasOlder).toBe(false);
    await win.loadOlder(); // nothing older: no call
    await win.loadNewer();
    expect(shown()?.at(-1)).toBe('m249');

    await win.loadNewer();
    expect(shown()).toBeNull();
    const all = [...range(50, 260), ...range(900, 999)].map((m) => m.id);
    expect(listed()).toEqual(all);
    expect(hasMore).toHaveBeenLastCalledWith(false);
  });

  it('reports an unknown message and keeps what is shown', async () => {
    const { win, errors, shown } = open({
      [q('around=m150&limit=100')]: around,
      [q('around=gone&limit=100')]: { status: 404, body: { detail: '消息不存在' } },
    });
    await win.jumpTo('m150');
    expect(await win.jumpTo('gone')).toBe(false);
    expect(errors).toHaveBeenCalledWith('消息不存在');
    expect(shown()?.length).toBe(100);
    expect(win.store.getState().loading).toBe(false);
  });

  it('drops the answer of a jump overtaken by another', async () => {
    let release: () => void = () => {};
    const slow = new Promise<void>((resolve) => (release = resolve));
    const { win, shown } = open({
      [q('around=m150&limit=100')]: around,
      [q('around=m920&limit=100')]: { body: { messages: range(870, 969), has_newer: true } },
    });
    const spy = vi.spyOn(globalThis, 'fetch');
    const inner = spy.getMockImplementation()!;
    spy.mockImplementation(async (input, init) => {
      if (String(input).includes('m150')) await slow;
      return inner(input, init);
    });
    const first = win.jumpTo('m150');
    await win.jumpTo('m920');
    release();
    expect(await first).toBe(false);
    // m920 is in the list already: no page is read for it, and the list is shown.
    expect(shown()).toBeNull();
    expect(win.store.getState().focus?.id).toBe('m920');
    expect(win.store.getState().loading).toBe(false);
  });
});

describe('a jump near the end', () => {
  const latest = range(900, 999).map((m) => m.id);
  it.each<[string, string, Record<string, Route>, string[], string[] | null]>([
    ['a message the list shows: no request', 'm950', {}, latest, null],
    [
      'a message near the oldest the list shows: read with its neighbours',
      'm901',
      { [q('around=m901&limit=100')]: { body: { messages: range(851, 950), has_newer: true } } },
      latest,
      range(851, 950).map((m) => m.id),
    ],
    [
      'a page that already reaches the latest message goes into the list',
      'm850',
      {
        [q('around=m850&limit=100')]: {
          body: { messages: range(800, 899), has_more: true, has_newer: false },
        },
      },
      range(800, 999).map((m) => m.id),
      null,
    ],
  ])('%s', async (_, id, routes, expectedList, expectedShown) => {
    const { win, server, shown } = open(routes);
    expect(await win.jumpTo(id)).toBe(true);
    expect(shown()).toEqual(expectedShown);
    expect(listed()).toEqual(expectedList);
    expect(win.store.getState().focus?.id).toBe(id);
    expect(server.calls.length).toBe(Object.keys(routes).length);
  });
});
