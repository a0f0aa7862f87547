import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { groupsApi } from '../../core/api';
import { FakeWebSocket } from '../../testing/fakeWebSocket';
import { jsonResponse, stubFetch } from '../../testing/fakeFetch';
import { useGroupWebSocket } from './useGroupWebSocket';

beforeEach(() => {
  vi.useFakeTimers();
  FakeWebSocket.instances = [];
  vi.stubGlobal('WebSocket', FakeWebSocket);
  localStorage.setItem('orvanta_token', 'tok');
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const joins = (socket: FakeWebSocket) =>
  socket.sent.filter((f) => (f as { type: string }).type === 'join_group');

describe('group live channel', () => {
  it('joins on open, again after a 1006 reconnect, and on a group change', () => {
    const { result, rerender } = renderHook(({ id }) => useGroupWebSocket(id), {
      initialProps: { id: 'g1' },
    });
    expect(FakeWebSocket.last.url).toMatch(/\/ws\?token=tok$/);
    act(() => FakeWebSocket.last.open());
    expect(result.current.connected).toBe(true);
    expect(joins(FakeWebSocket.last)).toEqual([{ type: 'join_group', group_id: 'g1' }]);

    act(() => FakeWebSocket.last.drop(1006));
    expect(result.current.connected).toBe(false);
    act(() => vi.advanceTimersByTime(3000));
    act(() => FakeWebSocket.last.open());
    expect(FakeWebSocket.instances).toHaveLength(2);
    expect(joins(FakeWebSocket.last)).toEqual([{ type: 'join_group', group_id: 'g1' }]);

    rerender({ id: 'g2' });
    expect(joins(FakeWebSocket.last)).toHaveLength(2);
    expect(joins(FakeWebSocket.last)[1]).toEqual({ type: 'join_group', group_id: 'g2' });
    expect(FakeWebSocket.instances).toHaveLength(2); // a group change keeps the connection
  });

  it('replaces the status maps and passes each frame on once', () => {
    const seen: unknown[] = [];
    const { result } = renderHook(() => useGroupWebSocket('g1', (m) => seen.push(m)));
    act(() => FakeWebSocket.last.open());
    const before = result.current.memberStatuses;
    act(() => {
      FakeWebSocket.last.receive({
        type: 'member_status',
        data: { member_id: 'a', status: 'thinking' },
      });
      FakeWebSocket.last.receive({
        type: 'member_status',
        data: { member_id: 'b', status: 'busy' },
      });
      FakeWebSocket.last.receive({
        type: 'member_status',
        data: { member_id: 'a', status: 'online' },
      });
      FakeWebSocket.last.receive({
        type: 'instance_status',
        data: { instance_id: 'i', status: 'offline' },
      });
      FakeWebSocket.last.receive({ type: 'pong' });
    });
    expect(before).toEqual({});
    expect(result.current.memberStatuses).toEqual({ a: 'online', b: 'busy' });
    expect(result.current.instanceStatuses).toEqual({ i: 'offline' });
    expect(result.current.lastMessage).toMatchObject({ type: 'instance_status' });
    expect(seen).toHaveLength(4);
  });

  it('names its open connection on group writes, so the server does not push them back', async () => {
    const fetchMock = stubFetch(async () => jsonResponse({}));
    const written = () => String(fetchMock.mock.calls.at(-1)?.[0 as never]);
    const { unmount } = renderHook(() => useGroupWebSocket('g1'));
    act(() => FakeWebSocket.last.open());
    act(() => FakeWebSocket.last.receive({ type: 'connected', data: { connection_id: 'c-7' } }));
    await groupsApi.update('g1', { name: 'x' });
    expect(written()).toMatch(/\/api\/groups\/g1\?connection_id=c-7$/);
    // A closed connection names nothing, nor does a screen that has left.
    act(() => FakeWebSocket.last.drop(1006));
    await groupsApi.update('g1', { name: 'y' });
    expect(written()).toMatch(/\/api\/groups\/g1$/);
    act(() => vi.advanceTimersByTime(3000));
    act(() => FakeWebSocket.last.open());
    act(() => FakeWebSocket.last.receive({ type: 'connected', data: { connection_id: 'c-8' } }));
    unmount();
    await groupsApi.update('g1', { name: 'z' });
    expect(written()).toMatch(/\/api\/groups\/g1$/);
  });

  it('closes with 1000 when the screen leaves and never reconnects', () => {
    const { unmount, rerender } = renderHook(({ n }) => useGroupWebSocket('g1', () => n), {
      initialProps: { n: 1 },
    });
    act(() => FakeWebSocket.last.open());
    rerender({ n: 2 }); // a new handler on every render keeps the connection
    const socket = FakeWebSocket.last;
    unmount();
    expect(socket.closedWith).toEqual({ code: 1000, reason: 'Component unmounting' });
    act(() => vi.advanceTimersByTime(60_000));
    expect(FakeWebSocket.instances).toHaveLength(1);
  });

  it('asks to catch up after the join of every open, the first one included, never on a group change', () => {
    const order: string[] = [];
    const { rerender } = renderHook(
      ({ id }) =>
        useGroupWebSocket(id, undefined, () =>
          order.push(`catch up after ${joins(FakeWebSocket.last).length} join`),
        ),
      { initialProps: { id: 'g1' } },
    );
    expect(order).toEqual([]); // nothing before the channel is in
    act(() => FakeWebSocket.last.open());
    expect(order).toEqual(['catch up after 1 join']);
    rerender({ id: 'g2' });
    expect(order).toHaveLength(1);
    for (const round of [2, 3]) {
      act(() => FakeWebSocket.last.drop(1006));
      act(() => vi.advanceTimersByTime(3000));
      act(() => FakeWebSocket.last.open());
      expect(order).toHaveLength(round);
    }
    expect(order).toEqual([
      'catch up after 1 join',
      'catch up after 1 join',
      'catch up after 1 join',
    ]);
  });

  it('says when it gave up after the tenth failed retry, and a retry opens and catches up again', () => {
    const reopened = vi.fn();
    const { result } = renderHook(() => useGroupWebSocket('g1', undefined, reopened));
    act(() => FakeWebSocket.last.open());
    act(() => FakeWebSocket.last.drop(1006));
    for (let retry = 1; retry <= 10; retry += 1) {
      expect(result.current.gaveUp).toBe(false);
      act(() => vi.advanceTimersByTime(3000));
      act(() => FakeWebSocket.last.drop(1006));
    }
    expect(result.current.gaveUp).toBe(true);
    act(() => vi.advanceTimersByTime(60_000));
    expect(FakeWebSocket.instances).toHaveLength(11);

    act(() => result.current.reconnect());
    expect(result.current.gaveUp).toBe(false);
    act(() => FakeWebSocket.last.open());
    expect(result.current.connected).toBe(true);
    expect(joins(FakeWebSocket.last)).toEqual([{ type: 'join_group', group_id: 'g1' }]);
    expect(reopened).toHaveBeenCalledTimes(2); // the first open, then the retry's
  });
});
