import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fromServerGroup, toServerGroupUpdate, type ServerGroup } from './types';
import { storeGroupUpdate } from '../testing/groupServer';

const api = vi.hoisted(() => ({
  list: vi.fn(),
  create: vi.fn(),
  update: vi.fn(),
  delete: vi.fn(),
}));
vi.mock('../core/api', () => ({ groupsApi: api }));

import { useGroupStore } from './useGroupStore';

const serverGroup = (over: Partial<ServerGroup> = {}): ServerGroup => ({
  id: 'g1',
  name: '研发群',
  description: '',
  members: [],
  messages: [],
  tasks: [],
  status: 'active',
  chat_mode: 'free',
  created_at: '2025-01-01T00:00:00',
  updated_at: '2025-01-01T00:00:00',
  ...over,
});

type Message = NonNullable<ServerGroup['messages']>[number];

/** A server that stores the group as the real one does and answers with what it holds. */
function echoServer(initial: ServerGroup) {
  const stored: ServerGroup = { ...initial };
  api.update.mockImplementation(async (_id: string, body: Partial<ServerGroup>) =>
    storeGroupUpdate(stored, body),
  );
  return stored;
}

function reset(groups: ServerGroup[] = [serverGroup()]) {
  useGroupStore.setState({
    groups: groups.map(fromServerGroup),
    activeGroupId: null,
    loading: false,
    error: null,
  });
}

beforeEach(() => {
  vi.resetAllMocks();
  reset();
});

describe('group mappings', () => {
  it.each([
    [
      'fills defaults for missing fields',
      {
        chat_mode: undefined,
        status: undefined,
        members: undefined,
        messages: null,
        tasks: undefined,
      },
      { chatMode: 'free', status: 'active', members: [], messages: [], tasks: [] },
      [],
    ],
    ['drops an empty description', { description: '' }, {}, ['description']],
    ['keeps a description', { description: '说明' }, { description: '说明' }, []],
    ['reads turn-based mode', { chat_mode: 'turn-based' }, { chatMode: 'turn-based' }, []],
    ['numbers its id as text, as routes carry it', { id: 7 }, { id: '7' }, []],
    [
      'keeps member keys unchanged',
      { members: [{ id: 'm1', instance_id: 'i1', roleName: '产品经理' }] },
      { members: [{ id: 'm1', instance_id: 'i1', roleName: '产品经理' }] },
      [],
    ],
  ])('%s', (_name, over, expected, absent) => {
    const group = fromServerGroup(serverGroup(over as Partial<ServerGroup>));
    expect(group).toMatchObject(expected);
    for (const key of absent) expect(key in group).toBe(false);
  });

  it.each([
    ['only chat mode', { chatMode: 'turn-based' as const }, { chat_mode: 'turn-based' }],
    ['name and status', { name: 'x', status: 'archived' }, { name: 'x', status: 'archived' }],
    ['nothing', {}, {}],
  ])('update body with %s', (_name, changes, body) => {
    expect(toServerGroupUpdate(changes)).toEqual(body);
  });
});

describe('group store actions', () => {
  it('sends only chat_mode when only the mode changes and takes the answer', async () => {
    api.update.mockResolvedValue(serverGroup({ chat_mode: 'turn-based' }));
    await useGroupStore.getState().updateGroup('g1', { chatMode: 'turn-based' });
    expect(api.update).toHaveBeenCalledWith('g1', { chat_mode: 'turn-based' });
    expect(useGroupStore.getState().groups[0].chatMode).toBe('turn-based');
  });

  it('creates with name, description and chat_mode and appends the answer', async () => {
    api.create.mockResolvedValue(serverGroup({ id: 'g2', name: '新群' }));
    const id = await useGroupStore.getState().createGroup('新群', '描述', 'turn-based');
    expect(id).toBe('g2');
    expect(api.create).toHaveBeenCalledWith({
      name: '新群',
      description: '描述',
      chat_mode: 'turn-based',
    });
    expect(useGroupStore.getState().groups.map((g) => g.id)).toEqual(['g1', 'g2']);
  });

  it('adds a member with a fresh id and sends the whole member list', async () => {
    reset([serverGroup({ members: [{ id: 'm1', name: 'A' }] })]);
    const stored = echoServer(serverGroup({ members: [{ id: 'm1', name: 'A' }] }));
    await useGroupStore.getState().addMember('g1', { name: 'B', instance_id: 'i2' });
    const sent = api.update.mock.calls[0][1].members;
    expect(sent).toHaveLength(2);
    expect(sent[1].id).toMatch(/^[0-9a-f-]{36}$/);
    expect(stored.members).toEqual(useGroupStore.getState().groups[0].members);
  });

  it.each([
    ['addMember', () => useGroupStore.getState().addMember('nope', { name: 'B' })],
    ['removeMember', () => useGroupStore.getState().removeMember('nope', 'm1')],
    [
      'addMessage',
      () => useGroupStore.getState().addMessage('nope', { senderId: 'user', content: 'x' }),
    ],
  ])('%s on an unknown group sends nothing', async (_name, action) => {
    await action();
    expect(api.update).not.toHaveBeenCalled();
  });

  it('updates a member by merging and a task status with a new time', async () => {
    const initial = serverGroup({
      members: [{ id: 'm1', name: 'A', role: 'frontend' }],
      tasks: [
        {
          id: 't1',
          title: 'T',
          assigneeId: 'm1',
          status: 'pending',
          createdAt: '2025-01-01T00:00:00.000Z',
          updatedAt: '2025-01-01T00:00:00.000Z',
        },
      ],
    });
    reset([initial]);
    echoServer(initial);
    await useGroupStore.getState().updateMember('g1', 'm1', { nickname: '小A' });
    await useGroupStore.getState().updateTaskStatus('g1', 't1', 'done');
    const group = useGroupStore.getState().groups[0];
    expect(group.members[0]).toEqual({ id: 'm1', name: 'A', role: 'frontend', nickname: '小A' });
    expect(group.tasks[0].status).toBe('done');
    expect(group.tasks[0].updatedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(group.tasks[0].updatedAt).not.toBe('2025-01-01T00:00:00.000Z');
  });

  it('creates a pending task assigned to the member', async () => {
    echoServer(serverGroup());
    await useGroupStore.getState().createTask('g1', '写文档', 'm1');
    expect(useGroupStore.getState().groups[0].tasks[0]).toMatchObject({
      title: '写文档',
      assigneeId: 'm1',
      status: 'pending',
    });
  });

  it('updateMessageContent changes only the latest message of the sender and sends nothing', () => {
    reset([
      serverGroup({
        messages: ['一', '二', '三'].map((content, i) => ({
          id: `x${i}`,
          senderId: 'm1',
          content,
          timestamp: '2025-01-01T00:00:00.000Z',
        })),
      }),
    ]);
    useGroupStore.getState().updateMessageContent('g1', 'm1', '新');
    expect(useGroupStore.getState().groups[0].messages.map((m) => m.content)).toEqual([
      '一',
      '二',
      '新',
    ]);
    expect(api.update).not.toHaveBeenCalled();
  });

  it.each([
    ['the active group', 'g1', null],
    ['another group', 'g2', 'g1'],
  ])('deleting %s', async (_name, deleted, activeAfter) => {
    reset([serverGroup(), serverGroup({ id: 'g2' })]);
    useGroupStore.getState().setActiveGroup('g1');
    api.delete.mockResolvedValue({});
    await useGroupStore.getState().deleteGroup(deleted);
    expect(useGroupStore.getState().activeGroupId).toBe(activeAfter);
    expect(useGroupStore.getState().groups.map((g) => g.id)).not.toContain(deleted);
  });
});

describe('group store failure rules', () => {
  it('loadGroups failing empties the list, records the message and resolves', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    api.list.mockRejectedValue(new TypeError('Failed to fetch'));
    await expect(useGroupStore.getState().loadGroups()).resolves.toBeUndefined();
    expect(useGroupStore.getState()).toMatchObject({
      groups: [],
      loading: false,
      error: 'Failed to fetch',
    });
  });

  it.each([
    [
      'createGroup',
      () => useGroupStore.getState().createGroup('n', undefined, 'free'),
      'create',
      '创建失败',
    ],
    [
      'updateGroup',
      () => useGroupStore.getState().updateGroup('g1', { name: 'n' }),
      'update',
      '更新失败',
    ],
    ['deleteGroup', () => useGroupStore.getState().deleteGroup('g1'), 'delete', '删除失败'],
    [
      'addMessage',
      () => useGroupStore.getState().addMessage('g1', { senderId: 'user', content: 'x' }),
      'update',
      '更新失败',
    ],
  ] as const)(
    '%s rejects, keeps the groups and records a message',
    async (_n, action, call, fallback) => {
      const before = useGroupStore.getState().groups;
      for (const [message, expected] of [
        ['登录已过期，请重新登录', '登录已过期，请重新登录'],
        ['', fallback],
      ]) {
        api[call].mockRejectedValueOnce(new Error(message));
        await expect(action()).rejects.toThrow();
        expect(useGroupStore.getState()).toMatchObject({ loading: false, error: expected });
        expect(useGroupStore.getState().groups).toEqual(before);
      }
    },
  );

  it('a failed write does not block the next write to the same group', async () => {
    echoServer(serverGroup());
    api.update.mockRejectedValueOnce(new Error('网络错误'));
    const first = useGroupStore.getState().addMessage('g1', { senderId: 'user', content: 'a' });
    const second = useGroupStore.getState().addMessage('g1', { senderId: 'user', content: 'b' });
    await expect(first).rejects.toThrow('网络错误');
    await second;
    expect(useGroupStore.getState().groups[0].messages.map((m) => m.content)).toEqual(['b']);
  });
});

describe('overlapping message writes', () => {
  it('keeps every message with its final content when answers come back out of order', async () => {
    // Each answer is delayed by a pseudo-random amount so that answers to writes sent close
    // together would arrive in a different order than they were sent.
    const stored = { a: serverGroup({ id: 'ga' }), b: serverGroup({ id: 'gb' }) };
    let seed = 7;
    const jitter = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % 7;
    };
    api.update.mockImplementation(async (id: string, body: Partial<ServerGroup>) => {
      const key = id === 'ga' ? 'a' : 'b';
      const snapshot = storeGroupUpdate(stored[key], body);
      await new Promise((resolve) => setTimeout(resolve, jitter()));
      return snapshot;
    });
    reset([stored.a, stored.b]);
    const store = useGroupStore.getState();
    const writes: Promise<unknown>[] = [];
    for (const groupId of ['ga', 'gb']) {
      writes.push(store.addMessage(groupId, { senderId: 'user', content: '@all 开始' }));
      for (let round = 0; round < 5; round++) {
        for (const member of ['m1', 'm2']) {
          writes.push(store.addMessage(groupId, { senderId: member, content: '思考中...' }));
          store.updateMessageContent(groupId, member, `${member}-${round} 部分`);
        }
        store.updateMessageContent(groupId, 'm1', `m1-${round} 完成`);
        store.updateMessageContent(groupId, 'm2', `m2-${round} 完成`);
        await new Promise((resolve) => setTimeout(resolve, jitter()));
      }
    }
    await Promise.all(writes);
    const expected = [
      '@all 开始',
      ...[0, 1, 2, 3, 4].flatMap((r) => [`m1-${r} 完成`, `m2-${r} 完成`]),
    ];
    for (const groupId of ['ga', 'gb']) {
      const group = useGroupStore.getState().groups.find((g) => g.id === groupId)!;
      expect(group.messages.map((m) => m.content)).toEqual(expected);
      expect(new Set(group.messages.map((m) => m.id)).size).toBe(expected.length);
    }
    // The last content updates reach the server with the next write of the list.
    await store.addMessage('ga', { senderId: 'user', content: '谢谢' });
    expect(stored.a.messages!.map((m) => m.content)).toEqual([...expected, '谢谢']);
  });
});

describe('text only this window shows', () => {
  it('goes with the next write, though an answer in between left its message out', async () => {
    const stored = echoServer(
      serverGroup({
        messages: [
          { id: 'r1', senderId: 'm1', content: '思考中...', timestamp: '2025-01-01T08:00:00Z' },
        ],
      }),
    );
    reset([stored]);
    const answer = api.update.getMockImplementation()!;
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    api.update.mockImplementationOnce(async (id: string, body: Partial<ServerGroup>) => {
      await held;
      return answer(id, body);
    });
    const store = useGroupStore.getState();
    // A newer message is being written; its answer carries only the messages from it on.
    const later = store.addMessage('g1', { senderId: 'm2', content: '另一条' });
    await vi.waitFor(() => expect(api.update).toHaveBeenCalled());
    store.setMessageContent('g1', 'r1', '最终的回答');
    release();
    await later;
    await store.editMessages('g1', (messages) => messages);
    expect(stored.messages!.find((m) => m.id === 'r1')?.content).toBe('最终的回答');
  });

  it('keeps the members and tasks it shows when a write answers them unchanged, and takes changed ones', async () => {
    echoServer(serverGroup({ members: [{ id: 'm1', name: '甲' }] }));
    const group = () => useGroupStore.getState().groups[0];
    const store = useGroupStore.getState();
    await store.addMessage('g1', { senderId: 'user', content: '你好' });
    const { members, tasks } = group();
    await store.addMessage('g1', { senderId: 'm1', content: '收到' });
    expect(group().members).toBe(members);
    expect(group().tasks).toBe(tasks);
    await store.updateMember('g1', 'm1', { name: '甲二' });
    expect(group().members.map((m) => m.name)).toEqual(['甲二']);
  });
});

describe('messages made elsewhere', () => {
  const received = (id: string, timestamp = '2025-01-02T00:00:00Z') => ({
    id,
    senderId: 'm1',
    content: `消息 ${id}`,
    timestamp,
  });

  it('keeps the id and time of a received message and ignores it the second time', async () => {
    const stored = echoServer(serverGroup({ messages: [received('old')] }));
    reset([stored]);
    const store = useGroupStore.getState();
    // The second copy arrives while the first is still being written.
    await Promise.all([
      store.receiveMessage('g1', received('x')),
      store.receiveMessage('g1', received('x')),
    ]);
    await store.receiveMessage('g1', received('old'));
    expect(api.update).toHaveBeenCalledTimes(1);
    expect(stored.messages).toEqual([received('old'), received('x')]);
    expect(useGroupStore.getState().groups[0].messages.map((m) => m.id)).toEqual(['old', 'x']);
  });

  it('edits the list as the earlier queued writes left it', async () => {
    const stored = echoServer(serverGroup({ messages: [received('a')] }));
    reset([stored]);
    const store = useGroupStore.getState();
    const added = store.addMessage('g1', { senderId: 'user', content: '新' });
    const edited = store.editMessages('g1', (messages) =>
      messages.map((m) => ({ ...m, content: `${m.content}！` })),
    );
    await Promise.all([added, edited]);
    expect(stored.messages!.map((m) => m.content)).toEqual(['消息 a！', '新！']);
  });
});

describe('catching up with the server', () => {
  const msg = (id: string, minute: number, content = `消息 ${id}`) => ({
    id,
    senderId: id === 'mine' ? 'user' : 'm1',
    content,
    timestamp: `2025-01-02T08:0${minute}:00.000Z`,
  });

  it('shows what was missed and keeps a reply in progress and a message still waiting to be written', async () => {
    const stored = echoServer(serverGroup({ messages: [msg('a', 1), msg('r', 2, '💭')] }));
    reset([stored]);
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const echo = api.update.getMockImplementation()!;
    api.update.mockImplementation(async (id: string, body: Partial<ServerGroup>) => {
      await held;
      return echo(id, body);
    });
    const store = useGroupStore.getState();
    store.updateMessageContent('g1', 'm1', '部分回复');
    const sent = store.addMessage('g1', { senderId: 'user', content: '我的消息' });
    // Meanwhile the server stored a hand-off that this window never received.
    const handOff = msg('h', 3);
    stored.messages = [msg('a', 1), msg('r', 2, '💭'), handOff];
    store.mergeLatest('g1', stored.messages);
    const shown = () =>
      useGroupStore.getState().groups[0].messages.map((m) => `${m.id}:${m.content}`);
    expect(shown()).toEqual(['a:消息 a', 'r:部分回复', 'h:消息 h']);
    expect(api.update).toHaveBeenCalledTimes(0);
    release();
    await sent;
    expect(stored.messages!.map((m) => m.content)).toEqual([
      '消息 a',
      '部分回复',
      '消息 h',
      '我的消息',
    ]);
    expect(shown().slice(0, 3)).toEqual(['a:消息 a', 'r:部分回复', 'h:消息 h']);
  });
});

describe('long histories', () => {
  const MB = 1024 * 1024;
  const photo = (i: number): Message => ({
    id: `p${i}`,
    senderId: 'user',
    content: `图 ${i}`,
    timestamp: new Date(Date.UTC(2025, 0, 2, 8, i)).toISOString(),
    attachments: [{ type: 'image', name: `p${i}.jpg`, base64: 'A'.repeat(MB) }],
  });

  it('loads every page of 40 images and keeps writing, sending only what is new', async () => {
    const all = Array.from({ length: 40 }, (_, i) => photo(i));
    const stored = echoServer(serverGroup({ messages: all }));
    // The window opened on the latest page and read the older ones page by page.
    reset([{ ...stored, messages: all.slice(30) }]);
    const store = useGroupStore.getState();
    for (const start of [20, 10, 0]) store.showOlder('g1', all.slice(start, start + 10));
    store.showOlder('g1', all.slice(0, 5));

    await store.addMessage('g1', { senderId: 'user', content: '继续' });
    await store.editMessages('g1', (messages) =>
      messages.map((m) => (m.id === 'p3' ? { ...m, content: '图 3（已改）' } : m)),
    );

    const bodies = api.update.mock.calls.map(([, body]) => body as Partial<ServerGroup>);
    expect(bodies.map((b) => b.messages?.map((m) => m.content))).toEqual([
      ['继续'],
      ['图 3（已改）'],
    ]);
    const ids = (list: readonly { id: string }[]) => list.map((m) => m.id);
    const expected = [...ids(all), useGroupStore.getState().groups[0].messages.at(-1)!.id];
    expect(ids(stored.messages!)).toEqual(expected);
    expect(ids(useGroupStore.getState().groups[0].messages)).toEqual(expected);
    expect(stored.messages![3].content).toBe('图 3（已改）');
  });

  it('an edit that changes nothing writes nothing', async () => {
    echoServer(serverGroup({ messages: [photo(1)] }));
    reset([serverGroup({ messages: [photo(1)] })]);
    await useGroupStore.getState().editMessages('g1', (messages) => messages);
    expect(api.update).not.toHaveBeenCalled();
  });
});
