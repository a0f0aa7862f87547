import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { fromServerGroup, type GroupMessageRecord, type ServerGroup } from '../types';
import { storeGroupUpdate } from '../../testing/groupServer';
import { jsonResponse, sseEvent, stubFetch, streamResponse } from '../../testing/fakeFetch';

const api = vi.hoisted(() => ({ update: vi.fn(), getMessages: vi.fn() }));
vi.mock('../../core/api', () => ({ groupsApi: api }));

import { useGroupStore } from '../useGroupStore';
import { setLiveConnectionId } from '../../core/liveConnection';
import type { Toasts } from '../../core/toasts';
import { createConversation } from './conversation';
import { applyLiveEvent } from './liveMessages';

const members = [
  { id: 'a', name: '甲', roleName: '产品经理' },
  { id: 'b', name: '乙', roleName: '架构师' },
];
let stored: ServerGroup;

function setGroup(over: Partial<ServerGroup> = {}) {
  stored = {
    id: 'g1',
    name: '研发群',
    members,
    messages: [],
    chat_mode: 'turn-based',
    created_at: '2025-01-01T00:00:00',
    updated_at: '2025-01-01T00:00:00',
    ...over,
  };
  useGroupStore.setState({ groups: [fromServerGroup(stored)], loading: false, error: null });
}

const notify = (): Toasts & Record<string, ReturnType<typeof vi.fn>> => ({
  info: vi.fn(),
  success: vi.fn(),
  warning: vi.fn(),
  error: vi.fn(),
});

const messages = () => useGroupStore.getState().groups[0].messages;
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
/** Lets the queued group writes finish. */
const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await vi.waitFor(() => expect(useGroupStore.getState().loading).toBe(false));
};

/** A stream whose chunks come 50 ms apart, as a model's answer does. */
function slowStreamResponse(chunks: string[]): Response {
  const encoder = new TextEncoder();
  let next = 0;
  const body = new ReadableStream<Uint8Array>({
    async pull(controller) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      if (next < chunks.length) controller.enqueue(encoder.encode(chunks[next++]));
      else controller.close();
    },
  });
  return new Response(body, { status: 200 });
}
const json = (value: unknown, status = 200) =>
  jsonResponse(value, status, { 'Content-Type': 'application/json' });

let fetchMock: Mock;
beforeEach(() => {
  vi.resetAllMocks();
  fetchMock = stubFetch();
  localStorage.setItem('orvanta_token', 'tok');
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  api.update.mockImplementation(async (_id: string, body: Partial<ServerGroup>) => {
    return storeGroupUpdate(stored, body);
  });
  setGroup();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('turn-based replies', () => {
  it('posts the text and ids with the bearer credential and builds each reply in place', async () => {
    fetchMock.mockResolvedValue(
      streamResponse([
        sseEvent('member_start', { member_id: 'a', member_name: '甲', role_icon: '' }),
        sseEvent('member_start', { member_id: 'b', member_name: '乙', role_icon: '🏗️' }),
        sseEvent('content', { member_id: 'a', chunk: '你' }) + 'event: content\n',
        'data: {"member_id":"b","chunk":"好"}\n' +
          sseEvent('content', { member_id: 'a', chunk: '好' }),
        sseEvent('member_done', { member_id: 'a', full_content: '你好。' }),
        sseEvent('error', { member_id: 'b', error: '超时' }),
      ]),
    );
    const conversation = createConversation('g1', notify());
    await conversation.streamReplies('@全体 hi', ['a', 'b']);
    await settle();

    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toMatch(/\/api\/chat\/groups\/g1\/chat\/stream$/);
    expect(init.headers).toMatchObject({
      Authorization: 'Bearer tok',
      'Content-Type': 'application/json',
    });
    expect(JSON.parse(init.body)).toEqual({ message: '@全体 hi', member_ids: ['a', 'b'] });
    expect(messages().map((m) => [m.senderId, m.senderIcon, m.content])).toEqual([
      ['a', '🤖', '你好。'],
      ['b', '🏗️', '❌ 抱歉，我遇到了问题：超时'],
    ]);
    expect(conversation.store.getState()).toMatchObject({ failedMembers: { b: '超时' } });
    expect(conversation.store.getState().thinkingMembers.size).toBe(0);
  });

  it('stores each reply as it ended, also the last one, while writes answer slowly', async () => {
    api.update.mockImplementation(async (_id: string, body: Partial<ServerGroup>) => {
      await new Promise((resolve) => setTimeout(resolve, 20));
      return storeGroupUpdate(stored, body);
    });
    fetchMock.mockResolvedValue(
      slowStreamResponse([
        sseEvent('member_start', { member_id: 'a', member_name: '甲' }),
        sseEvent('content', { member_id: 'a', chunk: '好的' }),
        sseEvent('member_done', { member_id: 'a', full_content: '好的。' }),
        sseEvent('member_start', { member_id: 'b', member_name: '乙' }),
        sseEvent('content', { member_id: 'b', chunk: '收到' }),
        sseEvent('member_done', { member_id: 'b', full_content: '收到。' }),
      ]),
    );
    const conversation = createConversation('g1', notify());
    await conversation.streamReplies('@全体 hi', ['a', 'b']);
    await vi.waitFor(() =>
      expect((stored.messages ?? []).map((m) => (m as GroupMessageRecord).content)).toEqual([
        '好的。',
        '收到。',
      ]),
    );
  });

  it('keeps the last text of a reply that ends as its placeholder is being stored', async () => {
    // Each event its own chunk: the end arrives while the placeholder's write is answered.
    fetchMock.mockResolvedValue(
      streamResponse([
        sseEvent('member_start', { member_id: 'a', member_name: '甲' }),
        sseEvent('content', { member_id: 'a', chunk: '好' }),
        sseEvent('member_done', { member_id: 'a', full_content: '好的。' }),
      ]),
    );
    await createConversation('g1', notify()).streamReplies('@甲 hi', ['a']);
    await settle();
    expect(messages().map((m) => m.content)).toEqual(['好的。']);
    expect(stored.messages?.map((m) => m.content)).toEqual(['好的。']);
  });

  it('gives a member that starts twice a second message with a fresh text', async () => {
    fetchMock.mockResolvedValue(
      streamResponse([
        sseEvent('member_start', { member_id: 'a', member_name: '甲' }),
        sseEvent('content', { member_id: 'a', chunk: '第一' }),
        sseEvent('member_start', { member_id: 'a', member_name: '甲' }),
        sseEvent('content', { member_id: 'a', chunk: '第二' }),
      ]),
    );
    await createConversation('g1', notify()).streamReplies('x', ['a']);
    await settle();
    expect(messages().map((m) => m.content)).toEqual(['第一', '第二']);
  });

  it('keeps the reply begun in the same chunk as a broken data line', async () => {
    fetchMock.mockResolvedValue(
      streamResponse([
        sseEvent('member_start', { member_id: 'a', member_name: '甲' }) +
          sseEvent('content', { member_id: 'a', chunk: '已写到这里' }) +
          'event: content\ndata: {x\n',
      ]),
    );
    const toasts = notify();
    await createConversation('g1', toasts).streamReplies('x', ['a']);
    await settle();
    expect(messages().map((m) => [m.senderId, m.content])).toEqual([['a', '已写到这里']]);
    expect(toasts.error).toHaveBeenCalledWith(expect.stringMatching(/^获取回复失败: /));
  });

  it.each([
    ['a detail', () => json({ detail: '成员不存在' }, 400), '获取回复失败: 成员不存在'],
    ['no detail', () => new Response('oops', { status: 502 }), '获取回复失败: API 错误: 502'],
    ['no body', () => new Response(null, { status: 200 }), '获取回复失败: 无法读取响应流'],
    ['a broken data line', () => streamResponse(['event: content\ndata: {x\n']), /^获取回复失败: /],
  ])('reports an answer with %s and clears the thinking members', async (_n, answer, shown) => {
    fetchMock.mockResolvedValue(answer());
    const toasts = notify();
    const conversation = createConversation('g1', toasts);
    await conversation.streamReplies('x', ['a', 'b']);
    expect(toasts.error).toHaveBeenCalledWith(expect.stringMatching(shown));
    expect(conversation.store.getState().thinkingMembers.size).toBe(0);
  });
});

/** A stream the test writes to as it goes; `end` closes it. */
function openStream() {
  const encoder = new TextEncoder();
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
  return {
    response: new Response(body, { status: 200 }),
    write: (...events: string[]) => controller.enqueue(encoder.encode(events.join(''))),
    end: () => controller.close(),
  };
}

describe('free-mode replies', () => {
  const start = (id: string, name: string, icon = '') =>
    sseEvent('member_start', { member_id: id, member_name: name, role_icon: icon });
  const piece = (id: string, chunk: string) => sseEvent('content', { member_id: id, chunk });
  const done = (id: string, full: string) =>
    sseEvent('member_done', { member_id: id, full_content: full });
  const shown = () => messages().map((m) => m.senderId);

  it('shows each reply in the order asked, 200 to 500 ms after the one before, however they arrive', async () => {
    vi.useFakeTimers();
    vi.spyOn(Math, 'random').mockReturnValue(0.5); // 350 ms
    const stream = openStream();
    fetchMock.mockResolvedValue(stream.response);
    const conversation = createConversation('g1', notify());
    const finished = conversation.fetchReplies('x', ['a', 'b']);
    await vi.advanceTimersByTimeAsync(0);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toMatch(/\/api\/chat\/groups\/g1\/chat\/stream$/);
    expect(JSON.parse(init.body)).toEqual({ message: 'x', member_ids: ['a', 'b'], mode: 'free' });

    // 乙 answers first, whole, but waits for 甲, who was asked before it.
    stream.write(start('b', '乙'), piece('b', '二'), done('b', '二。'));
    await vi.advanceTimersByTimeAsync(400);
    expect(shown()).toEqual([]);
    stream.write(start('a', '甲', '📋'), piece('a', '一'));
    await vi.advanceTimersByTimeAsync(0);
    expect(shown()).toEqual(['a']);
    expect(conversation.store.getState().thinkingMembers).toEqual(new Set(['a', 'b']));
    await vi.advanceTimersByTimeAsync(349);
    expect(shown()).toEqual(['a']);
    await vi.advanceTimersByTimeAsync(1);
    expect(shown()).toEqual(['a', 'b']);
    expect(conversation.store.getState().thinkingMembers).toEqual(new Set(['a']));

    stream.write(piece('a', '好'), done('a', '一好。'));
    stream.end();
    await finished;
    await vi.advanceTimersByTimeAsync(0);
    expect(messages().map((m) => [m.senderId, m.senderIcon, m.content])).toEqual([
      ['a', '📋', '一好。'],
      ['b', '🤖', '二。'],
    ]);
    expect(conversation.store.getState().thinkingMembers.size).toBe(0);
  });

  it('shows what came at once when the stream breaks, and passes over who never began', async () => {
    vi.spyOn(Math, 'random').mockReturnValue(1); // 500 ms
    fetchMock.mockResolvedValue(
      streamResponse([
        start('b', '乙') + piece('b', '写到') + start('a', '甲') + 'event: content\ndata: {x\n',
      ]),
    );
    const toasts = notify();
    const begun = Date.now();
    await createConversation('g1', toasts).fetchReplies('x', ['a', 'b', 'c']);
    await settle();
    expect(Date.now() - begun).toBeLessThan(400);
    expect(messages().map((m) => [m.senderId, m.content])).toEqual([
      ['a', ''],
      ['b', '写到'],
    ]);
    expect(toasts.error).toHaveBeenCalledWith(expect.stringMatching(/^获取回复失败: /));
  });

  it('keeps a member thinking until its reply is shown, though the live channel ended its typing', async () => {
    vi.useFakeTimers();
    vi.spyOn(Math, 'random').mockReturnValue(0); // 200 ms
    const stream = openStream();
    fetchMock.mockResolvedValue(stream.response);
    const conversation = createConversation('g1', notify());
    const thinking = () => conversation.store.getState().thinkingMembers;
    const finished = conversation.fetchReplies('x', ['a']);
    conversation.setThinking('a', false);
    conversation.setThinking('c', true); // another window's send
    expect(thinking()).toEqual(new Set(['a', 'c']));
    await vi.advanceTimersByTimeAsync(0);
    stream.write(start('a', '甲'), done('a', '一'));
    conversation.setThinking('a', false); // the server's end of typing comes before the reveal
    await vi.advanceTimersByTimeAsync(0);
    expect(thinking()).toEqual(new Set(['a', 'c']));
    stream.end();
    await vi.advanceTimersByTimeAsync(200);
    await finished;
    expect(thinking()).toEqual(new Set(['c']));
    // Once shown, the member follows the live channel again.
    conversation.setThinking('a', true);
    conversation.setThinking('a', false);
    expect(thinking()).toEqual(new Set(['c']));
  });

  it('warns when no member began a reply', async () => {
    fetchMock.mockResolvedValue(streamResponse([]));
    const toasts = notify();
    const conversation = createConversation('g1', toasts);
    await conversation.fetchReplies('x', ['a']);
    expect(toasts.warning).toHaveBeenCalledWith('没有收到任何回复');
    expect(conversation.store.getState().thinkingMembers.size).toBe(0);
  });
});

describe('sendMessage', () => {
  it('stores the user message with mentions, quote and pasted images, then clears the composer', async () => {
    setGroup({ chat_mode: 'free' });
    fetchMock.mockResolvedValue(json({ responses: [] }));
    const conversation = createConversation('g1', notify());
    conversation.store.setState({
      input: '  @甲 看图  ',
      quote: { messageId: 'q1', senderId: 'b', senderName: '乙', senderIcon: '🏗️', excerpt: '旧' },
      pastedImages: [{ name: '图片_1.png', dataUrl: 'data:image/png;base64,AAA' }],
    });
    await conversation.sendMessage();
    const [user] = messages();
    expect(user).toMatchObject({
      senderId: 'user',
      senderName: '我',
      senderIcon: '👤',
      content: '💬 引用 乙\n@甲 看图',
      mentions: { members: ['a'], roles: [], all: false },
      replyTo: 'q1',
      attachments: [{ type: 'image', name: '图片_1.png', base64: 'data:image/png;base64,AAA' }],
    });
    expect(JSON.parse(fetchMock.mock.calls[0][1].body).member_ids).toEqual(['a']);
    expect(conversation.store.getState()).toMatchObject({
      input: '',
      quote: null,
      pastedImages: [],
      sendPhase: 'done',
      sending: false,
    });
  });

  it.each([
    ['a network failure', '网络错误', '发送失败'],
    [
      'a body over the server limit',
      '请求体过大',
      '发送失败：消息超过服务器允许的大小（8 MB），请删除部分图片后重试',
    ],
    [
      'a 413 without a detail',
      '请求失败: 413',
      '发送失败：消息超过服务器允许的大小（8 MB），请删除部分图片后重试',
    ],
  ])(
    'keeps the composer when the user message cannot be written: %s',
    async (_, failure, toast) => {
      api.update.mockRejectedValue(new Error(failure));
      const toasts = notify();
      const conversation = createConversation('g1', toasts);
      const attachments = [{ name: 'a.txt', content: 'x', type: 'text/plain' }];
      const pastedImages = [{ name: '图片_101010.png', dataUrl: 'data:image/jpeg;base64,AAAA' }];
      conversation.store.setState({ input: '你好', attachments, pastedImages });
      await conversation.sendMessage();
      expect(toasts.error).toHaveBeenCalledWith(toast);
      expect(fetchMock).not.toHaveBeenCalled();
      expect(conversation.store.getState()).toMatchObject({
        input: '你好',
        attachments,
        pastedImages,
        sendPhase: 'error',
        sending: false,
      });
    },
  );

  it('warns when no member can answer and sends no reply request', async () => {
    setGroup({ members: [{ id: 'a', name: '甲', enabled: false }] });
    const toasts = notify();
    const conversation = createConversation('g1', toasts);
    conversation.store.setState({ input: '在吗' });
    await conversation.sendMessage();
    expect(toasts.warning).toHaveBeenCalledWith('没有可回复的成员');
    expect(messages()).toHaveLength(1);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(conversation.store.getState().sendPhase).toBe('done');
  });

  it.each([
    ['blank input', { input: '   ' }],
    ['a running send', { input: 'x', sending: true }],
  ])('does nothing for %s', async (_n, state) => {
    const conversation = createConversation('g1', notify());
    conversation.store.setState(state);
    await conversation.sendMessage();
    expect(api.update).not.toHaveBeenCalled();
  });
});

describe('history, reactions and chat mode', () => {
  const msg = (id: string, timestamp: string): GroupMessageRecord => ({
    id,
    senderId: 'user',
    content: id,
    timestamp,
  });

  it.each([
    ['a message before the oldest shown', [msg('m2', '2025-01-02T00:00:00Z')], true],
    ['none', [], false],
  ])('opening asks for one message before the oldest shown: %s', async (_n, page, hasMore) => {
    setGroup({ messages: [msg('m3', '2025-01-03T00:00:00Z'), msg('m4', '2025-01-04T00:00:00Z')] });
    const conversation = createConversation('g1', notify());
    api.getMessages.mockResolvedValueOnce({ messages: page, has_more: false });
    await conversation.loadHistory(false);
    expect(api.getMessages).toHaveBeenCalledWith('g1', {
      before: '2025-01-03T00:00:00Z',
      limit: 1,
    });
    expect(conversation.store.getState().hasMore).toBe(hasMore);
    expect(messages().map((m) => m.id)).toEqual(['m3', 'm4']);
  });

  it('opening an empty group asks for nothing', async () => {
    setGroup({ messages: [] });
    const conversation = createConversation('g1', notify());
    await conversation.loadHistory(false);
    expect(api.getMessages).not.toHaveBeenCalled();
    expect(conversation.store.getState().hasMore).toBe(false);
  });

  it('puts an older page in front without copies', async () => {
    setGroup({ messages: [msg('m3', '2025-01-03T00:00:00Z'), msg('m4', '2025-01-04T00:00:00Z')] });
    const conversation = createConversation('g1', notify());
    api.getMessages.mockResolvedValueOnce({ messages: [msg('m2', '2025-01-02T00:00:00Z')] });
    await conversation.loadHistory(false);
    expect(conversation.store.getState().hasMore).toBe(true);

    api.getMessages.mockResolvedValueOnce({
      messages: [
        msg('m1', '2025-01-01T00:00:00Z'),
        msg('m2', '2025-01-02T00:00:00Z'),
        msg('m3', '2025-01-03T00:00:00Z'),
      ],
      has_more: false,
    });
    await conversation.loadHistory(true);
    expect(api.getMessages).toHaveBeenLastCalledWith('g1', {
      before: '2025-01-03T00:00:00Z',
      limit: 50,
    });
    expect(messages().map((m) => m.id)).toEqual(['m1', 'm2', 'm3', 'm4']);
    expect(conversation.store.getState()).toMatchObject({ hasMore: false, loadingOlder: false });

    await conversation.loadHistory(true); // nothing more to load
    expect(api.getMessages).toHaveBeenCalledTimes(2);
  });

  it('logs a failed history load and changes nothing', async () => {
    const conversation = createConversation('g1', notify());
    conversation.store.setState({ hasMore: true });
    api.getMessages.mockRejectedValue(new Error('网络错误'));
    await conversation.loadHistory(true);
    expect(console.error).toHaveBeenCalledWith('加载历史消息失败:', expect.any(Error));
    expect(conversation.store.getState()).toMatchObject({ hasMore: true, loadingOlder: false });
  });

  it.each([
    [
      'a 2xx answer replaces the reactions',
      json({ reactions: [{ type: 'heart', emoji: '❤️', count: 3 }] }),
      [{ type: 'heart', emoji: '❤️', count: 3 }],
    ],
    ['a refusal changes nothing', json({ detail: 'x' }, 400), undefined],
    ['an answer without reactions changes nothing', json({}), undefined],
  ])('reaction: %s', async (_n, answer, reactions) => {
    setGroup({ messages: [msg('m1', '2025-01-01T00:00:00Z')] });
    fetchMock.mockResolvedValue(answer);
    await createConversation('g1', notify()).addReaction('m1', 'heart');
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toMatch(/\/api\/chat\/groups\/g1\/messages\/m1\/reactions$/);
    expect(JSON.parse(init.body)).toEqual({ reaction_type: 'heart' });
    expect(messages()[0].reactions).toEqual(reactions);
  });

  // The server toggles a reaction when the request arrives and answers `answerAfter` ms later;
  // it pushes the new counts to the group's connections 10 ms later, except to the connection
  // the request names (this window is "c1").
  it.each([
    { order: 'the second answer overtakes the first', answerAfter: [30, 0] },
    { order: 'the answers come in order', answerAfter: [0, 30] },
  ])('two quick clicks never take a count back: $order', async ({ answerAfter }) => {
    setGroup({ messages: [msg('m1', '2025-01-01T00:00:00Z')] });
    setLiveConnectionId('c1');
    const conversation = createConversation('g1', notify());
    const given = new Set<string>();
    const emoji: Record<string, string> = { thumbsUp: '👍', heart: '❤️' };
    let arrived = 0;
    fetchMock.mockImplementation(async (url: string, init: RequestInit) => {
      const { reaction_type: type } = JSON.parse(String(init.body)) as { reaction_type: string };
      if (!given.delete(type)) given.add(type);
      const reactions = ['thumbsUp', 'heart']
        .filter((t) => given.has(t))
        .map((t) => ({ type: t, emoji: emoji[t], count: 1 }));
      if (!url.includes('connection_id=c1')) {
        setTimeout(
          () =>
            applyLiveEvent(
              'g1',
              { type: 'reaction_update', data: { message_id: 'm1', reactions } },
              conversation,
            ),
          10,
        );
      }
      await sleep(answerAfter[arrived++]);
      return json({ message_id: 'm1', reactions });
    });
    const totals: number[] = [];
    const unsubscribe = useGroupStore.subscribe((state) => {
      const shown = state.groups[0].messages[0].reactions ?? [];
      totals.push(shown.reduce((sum, r) => sum + r.count, 0));
    });
    await Promise.all([
      conversation.addReaction('m1', 'thumbsUp'),
      conversation.addReaction('m1', 'heart'),
    ]);
    await sleep(40);
    await settle();
    unsubscribe();
    setLiveConnectionId(null);

    expect(messages()[0].reactions).toEqual([
      { type: 'thumbsUp', emoji: '👍', count: 1 },
      { type: 'heart', emoji: '❤️', count: 1 },
    ]);
    totals.forEach((total, i) => expect(total).toBeGreaterThanOrEqual(totals[i - 1] ?? 0));
    // One click, one write: the reaction itself. The list is not written back.
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(api.update).not.toHaveBeenCalled();
  });

  it.each([
    ['turn-based', 'free', '已切换到自由发言模式'],
    ['free', 'turn-based', '已切换到轮流发言模式'],
  ])('switches from %s to %s', async (from, to, toast) => {
    setGroup({ chat_mode: from });
    const toasts = notify();
    await createConversation('g1', toasts).toggleChatMode();
    expect(api.update).toHaveBeenCalledWith('g1', { chat_mode: to });
    expect(toasts.info).toHaveBeenCalledWith(toast);
  });

  it('keeps the mode and shows nothing when the switch fails', async () => {
    api.update.mockRejectedValue(new Error('x'));
    const toasts = notify();
    await createConversation('g1', toasts).toggleChatMode();
    expect(toasts.info).not.toHaveBeenCalled();
    expect(useGroupStore.getState().groups[0].chatMode).toBe('turn-based');
  });
});

describe('set input and send', () => {
  it('sends the new text 200 ms later', async () => {
    vi.useFakeTimers();
    setGroup({ chat_mode: 'free' });
    fetchMock.mockResolvedValue(json({ responses: [] }));
    const conversation = createConversation('g1', notify());
    conversation.setInputAndSend('@甲 开始需求');
    expect(conversation.store.getState().input).toBe('@甲 开始需求');
    await vi.advanceTimersByTimeAsync(199);
    expect(api.update).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(fetchMock).toHaveBeenCalled());
    expect(messages()[0].content).toBe('@甲 开始需求');
  });
});

describe('reply cost and budget', () => {
  const cost = { input_tokens: 1234, output_tokens: 567, cost_yuan: 0.0123, estimated: false };

  it.each([
    ['each event in a chunk of its own', false],
    ['the whole reply in one chunk', true],
  ])(
    'stores a reply under the id the server gave it and keeps the cost its end reported (%s)',
    async (_, whole) => {
      const events = [
        sseEvent('member_start', { member_id: 'a', member_name: '甲', message_id: 'r1' }),
        sseEvent('content', { member_id: 'a', chunk: '好' }),
        sseEvent('member_done', {
          member_id: 'a',
          message_id: 'r1',
          full_content: '好的。',
          usage: cost,
        }),
      ];
      fetchMock.mockResolvedValue(streamResponse(whole ? events.join('') : events));
      const conversation = createConversation('g1', notify());
      await conversation.streamReplies('@甲 hi', ['a']);
      await settle();
      // The server keeps the cost itself: the write's answer does not carry the client's copy.
      expect(stored.messages?.map((m) => [m.id, m.content, m.usage])).toEqual([
        ['r1', '好的。', undefined],
      ]);
      expect(messages().map((m) => [m.id, m.content, m.usage])).toEqual([['r1', '好的。', cost]]);
    },
  );

  const refused = (code: string, detail: string) =>
    json({ detail, code }, 409) as unknown as Response;
  const reply = () =>
    streamResponse([
      sseEvent('member_start', { member_id: 'a', member_name: '甲' }),
      sseEvent('member_done', { member_id: 'a', full_content: '好。' }),
    ]);

  it.each([
    { mode: 'turn-based', code: 'budget_reached', agrees: true },
    { mode: 'free', code: 'budget_reached', agrees: true },
    { mode: 'turn-based', code: 'budget_reached', agrees: false },
    { mode: 'free', code: 'budget_reached', agrees: false },
    { mode: 'turn-based', code: 'user_budget_reached', agrees: true },
    { mode: 'free', code: 'user_budget_reached', agrees: true },
  ])('at the limit ($code, $mode, agrees: $agrees)', async ({ mode, code, agrees }) => {
    const detail =
      code === 'budget_reached'
        ? '本群已达到预算上限（¥2.5）'
        : '已达到用户每月预算上限（¥10），请联系管理员提高预算';
    fetchMock.mockResolvedValueOnce(refused(code, detail)).mockResolvedValueOnce(reply());
    const toasts = { ...notify(), confirm: vi.fn(async () => agrees) };
    const conversation = createConversation('g1', toasts);
    if (mode === 'free') await conversation.fetchReplies('@甲 hi', ['a']);
    else await conversation.streamReplies('@甲 hi', ['a']);
    await settle();

    const bodies = fetchMock.mock.calls.map(([, init]) => JSON.parse(init.body));
    if (code === 'user_budget_reached') {
      // No override for the user's own monthly limit: its reason is shown as it is.
      expect(toasts.confirm).not.toHaveBeenCalled();
      expect(toasts.error).toHaveBeenCalledWith(detail);
      expect(bodies).toHaveLength(1);
    } else {
      expect(toasts.confirm).toHaveBeenCalledWith('本群已达到预算上限，仍要发送吗？');
      expect(toasts.error).not.toHaveBeenCalled();
      expect(bodies.map((b) => b.over_budget)).toEqual(agrees ? [undefined, true] : [undefined]);
    }
    expect(messages().map((m) => m.content)).toEqual(
      agrees && code === 'budget_reached' ? ['好。'] : [],
    );
    expect(conversation.store.getState().thinkingMembers.size).toBe(0);
  });
});
