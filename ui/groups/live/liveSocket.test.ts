import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeWebSocket } from '../../testing/fakeWebSocket';
import { LiveSocket, liveSocketUrl } from './liveSocket';

beforeEach(() => {
  vi.useFakeTimers();
  FakeWebSocket.instances = [];
  vi.stubGlobal('WebSocket', FakeWebSocket);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function start(options = {}) {
  const events = { connected: [] as boolean[], messages: [] as unknown[] };
  const live = new LiveSocket(() => 'ws://h/ws', {
    onConnectedChange: (c) => events.connected.push(c),
    onMessage: (m) => events.messages.push(m),
    ...options,
  });
  live.connect();
  return { live, events };
}

describe('live socket address', () => {
  it.each([
    ['https://orvanta.example', 'tok.1', 'wss://orvanta.example/ws?token=tok.1'],
    ['http://127.0.0.1:8000', 'abc', 'ws://127.0.0.1:8000/ws?token=abc'],
    ['https://orvanta.example', null, 'wss://orvanta.example/ws'],
  ])('%s with token %s', (base, token, url) => {
    expect(liveSocketUrl(base, token)).toBe(url);
  });
});

describe('reconnect policy', () => {
  it('reconnects 3 s after an abnormal close', () => {
    start();
    FakeWebSocket.last.open();
    FakeWebSocket.last.drop(1006);
    vi.advanceTimersByTime(2999);
    expect(FakeWebSocket.instances).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(FakeWebSocket.instances).toHaveLength(2);
  });

  it('gives up after ten failures in a row, and counts again after an open', () => {
    const { live } = start();
    for (let i = 0; i < 10; i++) {
      FakeWebSocket.last.drop(1006);
      vi.advanceTimersByTime(3000);
    }
    expect(FakeWebSocket.instances).toHaveLength(11);
    FakeWebSocket.last.drop(1006);
    vi.advanceTimersByTime(60_000);
    expect(FakeWebSocket.instances).toHaveLength(11);

    live.reconnect();
    FakeWebSocket.last.open();
    FakeWebSocket.last.drop(1006);
    vi.advanceTimersByTime(3000);
    expect(FakeWebSocket.instances).toHaveLength(13);
  });

  it('keeps reconnecting through any number of drops when every retry opens', () => {
    // Without reconnect(): only a successful open may bring the count back to 0.
    start();
    const drops = 25;
    for (let i = 0; i < drops; i++) {
      FakeWebSocket.last.open();
      FakeWebSocket.last.drop(1006);
      vi.advanceTimersByTime(3000);
      expect(FakeWebSocket.instances).toHaveLength(i + 2);
    }
  });

  it('never retries a 1000 close, nor after close()', () => {
    const { live } = start();
    FakeWebSocket.last.open();
    FakeWebSocket.last.drop(1000);
    vi.advanceTimersByTime(60_000);
    expect(FakeWebSocket.instances).toHaveLength(1);

    live.reconnect();
    const socket = FakeWebSocket.last;
    socket.open();
    live.close();
    expect(socket.closedWith).toEqual({ code: 1000, reason: 'Component unmounting' });
    vi.advanceTimersByTime(60_000);
    expect(FakeWebSocket.instances).toHaveLength(2);
  });

  it('cancels a pending reconnect on close()', () => {
    const { live } = start();
    FakeWebSocket.last.drop(1006);
    live.close();
    vi.advanceTimersByTime(60_000);
    expect(FakeWebSocket.instances).toHaveLength(1);
  });

  it('stops after a constructor that throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.stubGlobal(
      'WebSocket',
      class {
        constructor() {
          throw new Error('bad url');
        }
      },
    );
    const { events } = start();
    vi.advanceTimersByTime(60_000);
    expect(console.error).toHaveBeenCalledWith('WebSocket connection failed:', expect.any(Error));
    expect(events.connected).toEqual([]);
  });
});

describe('frames and heartbeat', () => {
  it('pings every 30 s while open and stops when closed', () => {
    start();
    const socket = FakeWebSocket.last;
    socket.open();
    vi.advanceTimersByTime(60_000);
    expect(socket.sent).toEqual([{ type: 'ping' }, { type: 'ping' }]);
    socket.drop(1006);
    vi.advanceTimersByTime(29_000);
    expect(socket.sent).toHaveLength(2);
  });

  it('hands over JSON frames except pong and drops what is not JSON', () => {
    const { events } = start();
    const socket = FakeWebSocket.last;
    socket.open();
    socket.receive({ type: 'pong' });
    socket.receive('not json');
    socket.receive({ type: 'typing_start', data: { member_id: 'a' } });
    expect(events.messages).toEqual([{ type: 'typing_start', data: { member_id: 'a' } }]);
  });

  it('drops a send while not open', () => {
    const { live } = start();
    live.send({ type: 'join_group', group_id: 'g' });
    expect(FakeWebSocket.last.sent).toEqual([]);
  });
});
