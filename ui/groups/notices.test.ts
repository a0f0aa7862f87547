// The desktop notices of the group screens: a long reply that finished, a run waiting for the
// user's verdict and a mention from another client; each only while the user looks elsewhere
// and the setting is on.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fromServerGroup, type ServerGroup } from './types';
import { storeGroupUpdate } from '../testing/groupServer';
import { sseEvent, stubFetch } from '../testing/fakeFetch';

const api = vi.hoisted(() => ({ update: vi.fn(), getMessages: vi.fn() }));
vi.mock('../core/api', () => ({ groupsApi: api }));

import { useAuthStore } from '../core/useAuthStore';
import { useInstanceStore } from '../core/useInstanceStore';
import { setWorkflowStatus, forgetWorkflowStatus } from './board/workflowStatus';
import { createConversation } from './chat/conversation';
import { applyLiveEvent } from './chat/liveMessages';
import { mentionsUser } from './chat/mentionNotices';
import { replyNotices } from './chat/replyNotices';
import { useGroupStore } from './useGroupStore';

const ROUTE = '/groups/g1/chat';
let stored: ServerGroup;
const hostInvoke = vi.fn(async (_command: string, _args: Record<string, unknown>) => null);

const notifier = () => ({ info: vi.fn(), success: vi.fn(), warning: vi.fn(), error: vi.fn() });
const notices = () => hostInvoke.mock.calls.filter(([command]) => command === 'notify');

/** A reply stream that the test feeds event by event. */
function manualStream() {
  const encoder = new TextEncoder();
  let feed!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (feed = c) });
  return {
    response: new Response(body, { status: 200 }),
    send: (event: string, data: object) => feed.enqueue(encoder.encode(sseEvent(event, data))),
    end: () => feed.close(),
  };
}

/** Streams one reply of member 甲 that takes `ms`; `last` is how it ends. */
async function streamReply(ms: number, last: 'member_done' | 'error' = 'member_done') {
  const stream = manualStream();
  stubFetch().mockResolvedValue(stream.response);
  const conversation = createConversation('g1', notifier());
  const done = conversation.streamReplies('@甲 写一份方案', ['a']);
  stream.send('member_start', { member_id: 'a', member_name: '甲', role_icon: '' });
  await vi.waitFor(() =>
    expect(useGroupStore.getState().groups[0].messages.length).toBeGreaterThan(0),
  );
  vi.setSystemTime(Date.now() + ms);
  stream.send(last, { member_id: 'a', full_content: '方案如下', error: '超时' });
  stream.end();
  await done;
}

function liveMessage(message: Record<string, unknown>) {
  applyLiveEvent(
    'g1',
    { type: 'new_message', data: { message } },
    createConversation('g1', notifier()),
  );
}

function lookAway(away: boolean) {
  vi.spyOn(document, 'hasFocus').mockReturnValue(!away);
  vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('visible');
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  hostInvoke.mockClear();
  window.__orvantaIpc = { invoke: hostInvoke };
  api.update.mockImplementation(async (_id: string, body: Partial<ServerGroup>) =>
    storeGroupUpdate(stored, body),
  );
  localStorage.setItem('orvanta_token', 'tok');
  stored = {
    id: 'g1',
    name: '研发群',
    members: [{ id: 'a', name: '甲', roleName: '产品经理' }],
    messages: [],
    chat_mode: 'turn-based',
    created_at: '2025-01-01T00:00:00',
    updated_at: '2025-01-01T00:00:00',
  };
  useGroupStore.setState({ groups: [fromServerGroup(stored)], loading: false, error: null });
  useAuthStore.setState({
    user: {
      id: 5,
      username: 'xiaoming',
      nickname: '小明',
      role: 'user',
      is_active: true,
      created_at: '',
    },
  });
  useInstanceStore.setState({ config: null });
  forgetWorkflowStatus('g1');
  lookAway(true);
});
afterEach(() => {
  delete window.__orvantaIpc;
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe.each([
  {
    name: 'a reply that streamed for more than 10 s',
    happen: () => streamReply(10_500),
    notice: { title: '研发群', body: '甲 的回复已完成', route: ROUTE },
  },
  {
    name: 'a run that reaches the tester’s verdict',
    happen: async () => {
      setWorkflowStatus('g1', { status: 'running', stage: 'development', step: 'working' });
      setWorkflowStatus('g1', { status: 'running', stage: 'testing', step: 'waiting_gate' });
    },
    notice: { title: '研发群', body: '测试结果等待你的确认', route: ROUTE },
  },
  {
    name: 'a message from another client that mentions the user',
    happen: async () =>
      liveMessage({
        id: 'm9',
        senderId: 'user',
        senderName: '小红',
        content: '@小明 请看一下\n方案',
      }),
    notice: { title: '小红 在 研发群 中提到了你', body: '@小明 请看一下 方案', route: ROUTE },
  },
])('$name', ({ happen, notice }) => {
  it('asks the host for one notice with the group chat as its route', async () => {
    await happen();
    expect(notices()).toEqual([['notify', notice]]);
  });

  it('asks for none while the window has the focus', async () => {
    lookAway(false);
    await happen();
    expect(notices()).toEqual([]);
  });

  it('asks for none with 桌面通知 turned off', async () => {
    useInstanceStore.setState({
      config: {
        theme: 'light',
        refreshInterval: 10,
        windowSize: { width: 1400, height: 900 },
        desktopNotifications: false,
      },
    });
    await happen();
    expect(notices()).toEqual([]);
  });
});

describe('what is no news', () => {
  it('a reply that failed after 20 s, or ended within 10 s', async () => {
    await streamReply(20_000, 'error');
    await streamReply(9_000);
    expect(notices()).toEqual([]);
  });

  it.each([
    { took: 10_000, finished: true, shown: 0 },
    { took: 10_001, finished: true, shown: 1 },
    { took: 60_000, finished: false, shown: 0 },
  ])('a reply that took $took ms (finished: $finished) → $shown', ({ took, finished, shown }) => {
    let clock = 0;
    const replies = replyNotices('g1', () => clock);
    replies.start('a', '甲');
    clock = took;
    replies.end('a', finished);
    // An end without a start is no reply of this window's.
    replies.end('b', true);
    expect(notices()).toHaveLength(shown);
  });

  it('a gate seen at the first reading, or read again, and not a gate that moved on', () => {
    const gate = { status: 'running', stage: 'testing', step: 'waiting_gate' };
    setWorkflowStatus('g1', gate);
    setWorkflowStatus('g1', { ...gate });
    expect(notices()).toEqual([]);
    setWorkflowStatus('g1', { status: 'running', stage: 'user_acceptance', step: 'waiting_gate' });
    expect(notices().map(([, n]) => (n as { body: string }).body)).toEqual(['交付物等待你的验收']);
  });

  it('a message this window already holds, or one that mentions nobody here', async () => {
    useGroupStore.setState({
      groups: [
        {
          ...fromServerGroup(stored),
          messages: [{ id: 'm1', senderId: 'user', content: '@小明 你好', timestamp: '' }],
        },
      ],
    });
    liveMessage({ id: 'm1', senderId: 'user', content: '@小明 你好' });
    liveMessage({ id: 'm2', senderId: 'a', content: '@小明白 你好' });
    liveMessage({ id: 'm3', senderId: 'a', content: '@全体 你好' });
    expect(notices()).toEqual([]);
  });
});

describe('mentionsUser', () => {
  const user = { username: 'xiaoming', nickname: '小明' };
  it.each([
    ['@小明 看看', true],
    ['请 @小明。', true],
    ['@xiaoming', true],
    ['@小明白 看看', false],
    ['@xiaoming2', false],
    ['小明 看看', false],
    ['@小明白 和 @小明', true],
  ])('%s → %s', (content, expected) => {
    expect(mentionsUser(content, user)).toBe(expected);
  });

  it('without a nickname matches the user name only', () => {
    expect(mentionsUser('@ 你好', { username: 'u', nickname: '' })).toBe(false);
    expect(mentionsUser('@u 你好', { username: 'u', nickname: null })).toBe(true);
  });
});
