// Streamed replies are shown in frames, at most once an interval: the pieces that arrive between
// two showings are drawn together, nothing of them is lost when the stream ends, fails or is
// stopped before the next showing, and the growing text stays out of the message list until the
// reply ends.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fromServerGroup, type ServerGroup } from '../types';
import { storeGroupUpdate } from '../../testing/groupServer';
import { sseEvent, stubFetch } from '../../testing/fakeFetch';

const api = vi.hoisted(() => ({ update: vi.fn(), getMessages: vi.fn() }));
vi.mock('../../core/api', () => ({ groupsApi: api }));

import { useGroupStore } from '../useGroupStore';
import { createConversation, STOPPED_MARK, type Conversation } from './conversation';
import { growingText } from './growingText';
import { SHOW_INTERVAL_MS } from './growingReplies';

let stored: ServerGroup;

/** A reply stream the test writes piece by piece; each `send` is one read of the page. */
function heldStream(signal?: AbortSignal | null) {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
  signal?.addEventListener('abort', () =>
    controller.error(new DOMException('aborted', 'AbortError')),
  );
  const encoder = new TextEncoder();
  return {
    response: new Response(body),
    send: (event: string, data: object) =>
      controller.enqueue(encoder.encode(sseEvent(event, data))),
    close: () => controller.close(),
    fail: () => controller.error(new TypeError('network error')),
  };
}

/** Lets the page read everything sent so far, without letting a frame or a timer come. */
const drain = async () => {
  for (let i = 0; i < 50; i++) await Promise.resolve();
};

const listMessages = () => useGroupStore.getState().groups[0].messages;
const replyOf = (memberId: string) =>
  listMessages().find((m) => m.senderId === memberId) ??
  (() => {
    throw new Error(`no reply of ${memberId}`);
  })();

let stream: ReturnType<typeof heldStream>;
let conversation: Conversation;
let replying: Promise<void>;
let shown: ReturnType<typeof vi.spyOn>;
let listChanges: number;
let unsubscribe: () => void;

/** Starts the replies of `members`, each begun, and lets the placeholders reach the list. */
async function begin(members: string[]) {
  replying = conversation.streamReplies('@全体 进展', members);
  await vi.waitFor(() => expect(stream).toBeDefined());
  for (const id of members) stream.send('member_start', { member_id: id, member_name: id });
  await vi.waitFor(() => expect(listMessages().map((m) => m.senderId)).toEqual(members));
  listChanges = 0;
  shown.mockClear();
}

/** Sends `text` as one piece per character. */
async function pieces(memberId: string, text: string) {
  for (const chunk of text) {
    stream.send('content', { member_id: memberId, chunk });
    await drain();
  }
}

beforeEach(() => {
  vi.resetAllMocks();
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'],
  });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  localStorage.setItem('orvanta_token', 'tok');
  stored = {
    id: 'g1',
    name: '研发群',
    members: [
      { id: 'a', name: '甲' },
      { id: 'b', name: '乙' },
    ],
    messages: [],
    chat_mode: 'turn-based',
    created_at: '2025-01-01T00:00:00',
    updated_at: '2025-01-01T00:00:00',
  };
  api.update.mockImplementation(async (_id: string, body: Partial<ServerGroup>) =>
    storeGroupUpdate(stored, body),
  );
  useGroupStore.setState({ groups: [fromServerGroup(stored)], loading: false, error: null });
  stubFetch(async (_url, init) => {
    stream = heldStream(init?.signal);
    return stream.response;
  });
  stream = undefined as unknown as typeof stream;
  conversation = createConversation('g1', {
    info: vi.fn(),
    success: vi.fn(),
    warning: vi.fn(),
    error: vi.fn(),
  });
  shown = vi.spyOn(growingText, 'show');
  listChanges = 0;
  unsubscribe = useGroupStore.subscribe((state, before) => {
    if (state.groups[0]?.messages !== before.groups[0]?.messages) listChanges += 1;
  });
});

afterEach(() => {
  unsubscribe();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('replies shown in frames, at most once an interval', () => {
  it('draws the pieces that came within one frame once, and keeps them out of the list', async () => {
    await begin(['a']);
    await pieces('a', '你好，世界');
    expect(shown).not.toHaveBeenCalled();

    vi.advanceTimersToNextFrame();
    const id = replyOf('a').id;
    expect(shown.mock.calls).toEqual([[id, '你好，世界']]);
    expect(growingText.get(id)).toBe('你好，世界');
    expect(listChanges).toBe(0);
    expect(replyOf('a').content).toBe('💭 正在思考...');

    vi.advanceTimersByTime(SHOW_INTERVAL_MS);
    await pieces('a', '！');
    vi.advanceTimersToNextFrame();
    expect(shown.mock.calls).toEqual([
      [id, '你好，世界'],
      [id, '你好，世界！'],
    ]);
    stream.send('member_done', { member_id: 'a', full_content: '你好，世界！' });
    stream.close();
    await replying;
    expect(replyOf('a').content).toBe('你好，世界！');
    expect(growingText.get(id)).toBeUndefined();
  });

  it('after a showing, holds the pieces of every reply for the interval, then shows them in one frame', async () => {
    await begin(['a', 'b']);
    const [a, b] = [replyOf('a').id, replyOf('b').id];
    await pieces('a', '一');
    vi.advanceTimersToNextFrame();
    expect(shown.mock.calls).toEqual([[a, '一']]);

    // Frames come while the interval runs: none of them draws the new pieces.
    await pieces('a', '二');
    await pieces('b', '甲');
    for (let frame = 0; frame < 2; frame++) vi.advanceTimersToNextFrame();
    expect(shown).toHaveBeenCalledTimes(1);
    await pieces('b', '乙');
    vi.advanceTimersByTime(SHOW_INTERVAL_MS);
    vi.advanceTimersToNextFrame();
    expect(shown.mock.calls.slice(1)).toEqual([
      [a, '一二'],
      [b, '甲乙'],
    ]);
    expect(listChanges).toBe(0);

    // A piece after a quiet interval waits for no more than the next frame.
    vi.advanceTimersByTime(SHOW_INTERVAL_MS * 4);
    shown.mockClear();
    await pieces('b', '丙');
    vi.advanceTimersToNextFrame();
    expect(shown.mock.calls).toEqual([[b, '甲乙丙']]);
  });

  it('shows the pieces in a page that draws no frames, a moment later', async () => {
    vi.stubGlobal('requestAnimationFrame', undefined);
    await begin(['a']);
    await pieces('a', '后台');
    expect(shown).not.toHaveBeenCalled();
    vi.advanceTimersByTime(100);
    expect(shown.mock.calls).toEqual([[replyOf('a').id, '后台']]);
  });

  it.each([
    [
      'the member is done',
      () => {
        stream.send('member_done', { member_id: 'a', full_content: '一二三四' });
        stream.close();
      },
      '一二三四',
    ],
    ['the stream ends', () => stream.close(), '一二三四'],
    ['the stream breaks', () => stream.fail(), '一二三四'],
    ['停止 is pressed', () => conversation.stop(), `一二三四${STOPPED_MARK}`],
  ])('loses no piece when %s between two frames', async (_case, ending, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await begin(['a']);
    await pieces('a', '一二');
    vi.advanceTimersToNextFrame();
    await pieces('a', '三四');
    ending();
    await replying;
    expect(replyOf('a').content).toBe(text);
    // A frame after the end does not bring back a text the reply has left behind.
    vi.advanceTimersToNextFrame();
    vi.advanceTimersByTime(100);
    expect(growingText.get(replyOf('a').id)).toBeUndefined();
    expect(replyOf('a').content).toBe(text);
    await vi.waitFor(() =>
      expect(stored.messages?.find((m) => m.senderId === 'a')?.content).toBe(text),
    );
  });

  it('keeps the texts of two members whose pieces interleave apart, one draw each a frame', async () => {
    await begin(['a', 'b']);
    const [a, b] = [replyOf('a').id, replyOf('b').id];
    for (const [one, two] of [
      ['春', '夏'],
      ['眠', '日'],
    ]) {
      stream.send('content', { member_id: 'a', chunk: one });
      stream.send('content', { member_id: 'b', chunk: two });
      await drain();
    }
    vi.advanceTimersToNextFrame();
    expect(shown.mock.calls).toEqual([
      [a, '春眠'],
      [b, '夏日'],
    ]);
    await pieces('b', '长');
    await pieces('a', '不觉晓');
    expect(listChanges).toBe(0);
    stream.send('member_done', { member_id: 'b', full_content: '夏日长' });
    await pieces('a', '。');
    stream.close();
    await replying;
    expect(listMessages().map((m) => [m.senderId, m.content])).toEqual([
      ['a', '春眠不觉晓。'],
      ['b', '夏日长'],
    ]);
  });
});
