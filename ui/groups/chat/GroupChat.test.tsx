import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { stubDom } from '../../testing/testDom';
import type { GroupMessageRecord, ServerGroup } from '../types';
import { storeGroupUpdate } from '../../testing/groupServer';
import { FakeWebSocket } from '../../testing/fakeWebSocket';
import { jsonResponse, sseEvent, streamResponse, stubFetch } from '../../testing/fakeFetch';

const api = vi.hoisted(() => ({
  list: vi.fn(),
  update: vi.fn(),
  getMessages: vi.fn(),
  export: vi.fn(),
}));
vi.mock('../../core/api', () => ({ groupsApi: api }));

import GroupChat from './GroupChat';
import { useGroupStore } from '../useGroupStore';
import { useSearchPanel } from '../../core/searchPanel';

stubDom();
vi.setConfig({ testTimeout: 90_000 });

let stored: ServerGroup;
const message = (over: Partial<GroupMessageRecord>): GroupMessageRecord => ({
  id: 'x',
  senderId: 'a',
  content: '',
  timestamp: '2025-01-01T08:00:00Z',
  ...over,
});

function seed(over: Partial<ServerGroup> = {}) {
  stored = {
    id: 'g1',
    name: '研发群',
    members: [
      { id: 'a', name: '前端小峰', role: 'frontend', roleName: '前端开发', roleIcon: '🎨' },
      { id: 'b', name: '产品小云', role: 'product', roleName: '产品经理', is_active: false },
    ],
    messages: [],
    chat_mode: 'turn-based',
    created_at: '2025-01-01T00:00:00',
    updated_at: '2025-01-01T00:00:00',
    ...over,
  };
}

let fetchMock: Mock;

beforeEach(() => {
  vi.resetAllMocks();
  seed();
  useGroupStore.setState({ groups: [], loading: false, error: null });
  localStorage.setItem('orvanta_token', 'tok');
  FakeWebSocket.instances = [];
  vi.stubGlobal('WebSocket', FakeWebSocket);
  fetchMock = stubFetch();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  api.list.mockImplementation(async () => [JSON.parse(JSON.stringify(stored))]);
  api.update.mockImplementation(async (_id: string, body: Partial<ServerGroup>) => {
    return storeGroupUpdate(stored, body);
  });
  api.getMessages.mockResolvedValue({ messages: [], has_more: false });
  fetchMock.mockImplementation(async (url: string) =>
    url.endsWith('/status')
      ? jsonResponse({ status: 'running', current_stage: { name: '开发' } })
      : jsonResponse({}),
  );
});
afterEach(() => vi.unstubAllGlobals());

const open = async (id = 'g1') => {
  renderScreen(<GroupChat />, `/groups/${id}/chat`, '/groups/:groupId/chat');
  return (await screen.findByPlaceholderText(/输入消息/)) as HTMLTextAreaElement;
};
const type = (input: HTMLTextAreaElement, text: string) => {
  fireEvent.change(input, { target: { value: text, selectionStart: text.length } });
};
const streamCalls = () =>
  fetchMock.mock.calls.filter(([url]) => String(url).endsWith('/chat/stream'));

describe('group chat screen', () => {
  it('shows the group, its counts and the turn-based hint, and the live state', async () => {
    await open();
    expect(screen.getByText('研发群')).toBeInTheDocument();
    expect(screen.getByText('2 位成员 · 1 启用')).toBeInTheDocument();
    expect(
      screen.getByText(/🔄 轮流模式：成员依次回复 \| @成员名 触发特定成员 \| @全体 触发所有成员/),
    ).toBeInTheDocument();
    expect(screen.getByLabelText('实时连接断开')).toBeInTheDocument();
    act(() => FakeWebSocket.last.open());
    expect(screen.getByLabelText('实时连接已建立')).toBeInTheDocument();
    expect(FakeWebSocket.last.sent).toContainEqual({ type: 'join_group', group_id: 'g1' });
    expect(await screen.findByText('项目看板')).toBeInTheDocument();
    await waitFor(() =>
      expect(screen.getByText('项目看板').closest('button')).toHaveAttribute(
        'data-running',
        'true',
      ),
    );
  });

  it.each([
    ['Markdown 格式', 'markdown', null, '导出成功'],
    ['JSON 格式', 'json', new Error('导出失败'), '导出失败'],
  ])('exports with %s', async (item, format, failure, toast) => {
    if (failure) api.export.mockRejectedValue(failure);
    else api.export.mockResolvedValue('chat_export.md');
    await open();
    fireEvent.mouseEnter(screen.getByLabelText('导出聊天记录'));
    fireEvent.click(await screen.findByText(item));
    expect(await screen.findByText(toast)).toBeInTheDocument();
    expect(api.export).toHaveBeenCalledWith('g1', format);
  });

  it('offers the way back when the group does not exist', async () => {
    renderScreen(<GroupChat />, '/groups/nope/chat', '/groups/:groupId/chat');
    const back = await screen.findByRole('button', { name: '返回群组列表' });
    expect(screen.getByText('群组不存在')).toBeInTheDocument();
    fireEvent.click(back);
    expect(screen.getByTestId('location')).toHaveTextContent('/groups');
  });

  it('sends with Enter, streams the reply and shows a failed member', async () => {
    fetchMock.mockImplementation(async (url: string) => {
      if (url.endsWith('/chat/stream')) {
        return streamResponse(
          sseEvent('member_start', { member_id: 'a', member_name: '前端小峰', role_icon: '🎨' }) +
            sseEvent('content', { member_id: 'a', chunk: '收到' }) +
            sseEvent('error', { member_id: 'a', error: '上游超时' }),
        );
      }
      return jsonResponse({ status: 'idle' });
    });
    const input = await open();
    type(input, '第一行');
    fireEvent.keyDown(input, { key: 'Enter', shiftKey: true });
    expect(streamCalls()).toHaveLength(0);
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(await screen.findByText('⚠️ 1 名成员回复失败')).toBeInTheDocument();
    expect(JSON.parse(streamCalls()[0][1].body)).toEqual({ message: '第一行', member_ids: ['a'] });
    expect(await screen.findByText('❌ 抱歉，我遇到了问题：上游超时')).toBeInTheDocument();
    expect(input.value).toBe('');
  });

  it('with the picker open, a click inserts the member; a blank after the name closes it', async () => {
    const input = await open();
    type(input, '你好 @前端');
    const picker = await screen.findByRole('listbox');
    expect(
      within(picker)
        .getAllByRole('option')
        .map((o) => o.textContent),
    ).toEqual(['🎨前端开发角色', '🎨前端小峰成员']);
    fireEvent.click(within(picker).getByText('前端小峰'));
    expect(input.value).toBe('你好 @前端小峰 ');
    expect(screen.queryByRole('listbox')).not.toBeInTheDocument();
    type(input, '你好 @前端 ');
    expect(screen.queryByRole('listbox')).not.toBeInTheDocument();
  });

  describe('the picker from the keyboard', () => {
    const marked = (input: HTMLTextAreaElement) => {
      const option = screen
        .getAllByRole('option')
        .find((o) => o.getAttribute('aria-selected') === 'true');
      expect(input.getAttribute('aria-activedescendant')).toBe(option?.id);
      return option?.textContent;
    };

    it.each([
      { keys: [], marked: '🎨前端开发角色', text: '你好 @前端开发 ' },
      { keys: ['ArrowDown'], marked: '🎨前端小峰成员', text: '你好 @前端小峰 ' },
      { keys: ['ArrowDown', 'ArrowDown'], marked: '🎨前端开发角色', text: '你好 @前端开发 ' },
      { keys: ['ArrowUp'], marked: '🎨前端小峰成员', text: '你好 @前端小峰 ' },
      { keys: ['ArrowDown', 'ArrowUp'], marked: '🎨前端开发角色', text: '你好 @前端开发 ' },
    ])(
      '$keys then Enter chooses the marked row "$marked" without sending',
      async ({ keys, marked: row, text }) => {
        const input = await open();
        type(input, '你好 @前端');
        await screen.findByRole('listbox');
        for (const key of keys) expect(fireEvent.keyDown(input, { key })).toBe(false);
        expect(marked(input)).toBe(row);
        expect(fireEvent.keyDown(input, { key: 'Enter' })).toBe(false); // no line break
        expect(input.value).toBe(text);
        expect(screen.queryByRole('listbox')).not.toBeInTheDocument();
        expect(input).not.toHaveAttribute('aria-activedescendant');
        expect(streamCalls()).toHaveLength(0);
      },
    );

    it('a narrower query marks its first row again', async () => {
      const input = await open();
      type(input, '@');
      await screen.findByRole('listbox');
      fireEvent.keyDown(input, { key: 'ArrowDown' });
      fireEvent.keyDown(input, { key: 'ArrowDown' });
      type(input, '@产');
      expect(marked(input)).toBe('🤖产品经理角色');
    });

    it('Escape closes it and leaves the text; then Enter sends, and typing on opens it again', async () => {
      const input = await open();
      type(input, '你好 @前端');
      await screen.findByRole('listbox');
      expect(fireEvent.keyDown(input, { key: 'Escape' })).toBe(false);
      expect(screen.queryByRole('listbox')).not.toBeInTheDocument();
      expect(input.value).toBe('你好 @前端');
      type(input, '你好 @前端小');
      expect(await screen.findByRole('listbox')).toBeInTheDocument();
      fireEvent.keyDown(input, { key: 'Escape' });
      fireEvent.keyDown(input, { key: 'Enter' });
      await waitFor(() => expect(streamCalls()).toHaveLength(1));
      expect(JSON.parse(streamCalls()[0][1].body).message).toBe('你好 @前端小');
    });

    it('with no match, Enter does nothing', async () => {
      const input = await open();
      type(input, '你好 @后端');
      expect(await screen.findByText('无匹配项')).toBeInTheDocument();
      expect(fireEvent.keyDown(input, { key: 'Enter' })).toBe(false);
      expect(input.value).toBe('你好 @后端');
      expect(streamCalls()).toHaveLength(0);
    });
  });

  it('closes the picker when the send button empties the input', async () => {
    fetchMock.mockImplementation(async (url: string) =>
      url.endsWith('/chat/stream')
        ? streamResponse(sseEvent('member_done', { member_id: 'a', full_content: '好' }))
        : jsonResponse({ status: 'idle' }),
    );
    const input = await open();
    type(input, '请看 @前端');
    expect(await screen.findByRole('listbox')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /发送/ }));
    await waitFor(() => expect(input.value).toBe(''));
    expect(streamCalls()).toHaveLength(1);
    expect(screen.queryByRole('listbox')).not.toBeInTheDocument();
  });

  it('opens the board with the start dialog holding the task it was sent with', async () => {
    fetchMock.mockImplementation(async (url: string) =>
      url.includes('/templates')
        ? jsonResponse({ templates: [] })
        : jsonResponse({ status: 'idle' }),
    );
    renderScreen(<GroupChat />, '/groups/g1/chat', '/groups/:groupId/chat', {
      startProject: '做一个待办应用',
    });
    const box = await screen.findByPlaceholderText(/描述您的项目需求/);
    expect(box).toHaveValue('做一个待办应用');
    expect(screen.getByText('启动项目工作流')).toBeInTheDocument();
  });

  it('draws reactions, quotes and attachments as the message says', async () => {
    seed({
      messages: [
        message({
          id: 'm1',
          senderId: 'a',
          content: '方案',
          reactions: [
            { type: 'thumbsUp', emoji: '👍', count: 1 },
            { type: 'heart', emoji: '❤️', count: 3 },
          ],
          attachments: [{ type: 'file', name: 'spec.pdf', size: 2048, url: 'http://f' }],
        }),
        message({ id: 'm2', senderId: 'user', senderName: '我', content: '谢谢', replyTo: 'gone' }),
        message({ id: 'm3', senderId: 'user', senderName: '我', content: '再问', replyTo: 'm1' }),
      ],
    });
    await open();
    const [first, second, third] = screen
      .getAllByText(/^(方案|谢谢|再问)$/)
      .map((e) => e.closest('[data-message-id]') as HTMLElement);
    expect(within(first).getByText('👍')).toBeInTheDocument();
    expect(within(first).getByText('❤️ 3')).toBeInTheDocument();
    expect(within(first).getByText('2.0 KB')).toBeInTheDocument();
    expect(within(first).getByLabelText('引用回复')).toBeInTheDocument();
    expect(within(second).queryByText(/↩️ 回复/)).not.toBeInTheDocument();
    expect(within(second).queryByLabelText('引用回复')).not.toBeInTheDocument();
    expect(within(second).queryByLabelText('添加反应')).not.toBeInTheDocument();
    expect(within(third).getByText(/↩️ 回复/)).toBeInTheDocument();

    fetchMock.mockResolvedValueOnce(
      jsonResponse({ reactions: [{ type: 'heart', emoji: '❤️', count: 2 }] }),
    );
    fireEvent.click(within(first).getByText('❤️ 3'));
    expect(await within(first).findByText('❤️ 2')).toBeInTheDocument();

    fireEvent.click(within(first).getByLabelText('引用回复'));
    const bar = screen.getByLabelText('取消引用').parentElement!;
    expect(bar).toHaveTextContent('回复 前端小峰:方案');
  });

  it('adds a message from the live channel once, under its own id', async () => {
    await open();
    act(() => FakeWebSocket.last.open());
    const frame = {
      type: 'new_message',
      data: { message: message({ id: 'live-1', content: '来自另一个窗口' }) },
    };
    act(() => {
      FakeWebSocket.last.receive(frame);
      FakeWebSocket.last.receive(frame);
    });
    expect(await screen.findByText('来自另一个窗口')).toBeInTheDocument();
    await waitFor(() => expect(useGroupStore.getState().loading).toBe(false));
    expect(stored.messages!.map((m) => m.id)).toEqual(['live-1']);
    act(() => FakeWebSocket.last.receive({ type: 'typing_start', data: { member_id: 'a' } }));
    expect(screen.getByText('💭 1 名成员正在思考回复...')).toBeInTheDocument();
  });

  it('after the live channel comes back, shows the message stored while it was down', async () => {
    seed({ messages: [message({ id: 'm1', content: '第一条' })] });
    await open();
    act(() => FakeWebSocket.last.open());
    await screen.findByText('第一条');
    act(() => FakeWebSocket.last.drop(1006));
    const handOff = message({
      id: 'h1',
      content: '交接：需求文档已完成',
      timestamp: '2025-01-01T08:05:00Z',
    });
    stored = { ...stored, messages: [...stored.messages!, handOff] };
    api.getMessages.mockResolvedValue({ messages: stored.messages, has_more: false });
    // The reconnect follows after the channel's fixed wait.
    await waitFor(() => expect(FakeWebSocket.instances).toHaveLength(2), { timeout: 10_000 });
    act(() => FakeWebSocket.last.open());
    expect(await screen.findByText('交接：需求文档已完成')).toBeInTheDocument();
    expect(screen.getAllByText('第一条')).toHaveLength(1);
    expect(FakeWebSocket.last.sent).toContainEqual({ type: 'join_group', group_id: 'g1' });
  });

  it('shows a message stored between the first load and the first join once the channel is in', async () => {
    seed({ messages: [message({ id: 'm1', content: '第一条' })] });
    await open();
    await screen.findByText('第一条');
    const late = message({
      id: 'h1',
      content: '交接：设计文档已完成',
      timestamp: '2025-01-01T08:05:00Z',
    });
    stored = { ...stored, messages: [...stored.messages!, late] };
    api.getMessages.mockResolvedValue({ messages: stored.messages, has_more: false });
    act(() => FakeWebSocket.last.open());
    expect(await screen.findByText('交接：设计文档已完成')).toBeInTheDocument();
    expect(screen.getAllByText('第一条')).toHaveLength(1);
    expect(FakeWebSocket.instances).toHaveLength(1);
  });

  it('reads the run again on each workflow change heard, and the open board follows', async () => {
    let status: Record<string, unknown> = { status: 'idle' };
    fetchMock.mockImplementation(async (url: string) => {
      if (url.endsWith('/templates'))
        return jsonResponse({
          templates: [{ name: '软件开发', stages: [{ id: 'testing', name: '测试验证' }] }],
        });
      if (url.endsWith('/interrupted')) return jsonResponse({ interrupted: [] });
      return jsonResponse(url.endsWith('/status') ? status : {});
    });
    await open();
    act(() => FakeWebSocket.last.open());
    const button = screen.getByText('项目看板').closest('button')!;
    fireEvent.click(button);
    const board = await screen.findByTestId('project-board');
    await within(board).findByText('启动您的项目');
    status = {
      status: 'running',
      template_name: '软件开发',
      stage: 'testing',
      step: 'waiting_gate',
      current_stage: { id: 'testing', name: '测试验证' },
    };
    act(() =>
      FakeWebSocket.last.receive({
        type: 'workflow_update',
        data: { status: 'running', stage: 'testing', step: 'waiting_gate' },
      }),
    );
    expect(await within(board).findByRole('button', { name: '测试通过' })).toBeInTheDocument();
    await waitFor(() => expect(button).toHaveAttribute('data-running', 'true'));
  });

  it('shows the status a board action led to in the header and settings while the board stays open', async () => {
    const waiting = {
      status: 'running',
      template_name: '软件开发',
      stage: 'testing',
      step: 'waiting_gate',
      current_stage: { id: 'testing', name: '测试验证' },
    };
    let status: Record<string, unknown> = waiting;
    fetchMock.mockImplementation(async (url: string) => {
      if (url.endsWith('/templates'))
        return jsonResponse({
          templates: [{ name: '软件开发', stages: [{ id: 'testing', name: '测试验证' }] }],
        });
      if (url.endsWith('/interrupted')) return jsonResponse({ interrupted: [] });
      if (url.endsWith('/testing-pass')) {
        status = { status: 'completed', template_name: '软件开发' };
        return jsonResponse({ success: true });
      }
      return jsonResponse(url.endsWith('/status') ? status : {});
    });
    await open();
    const button = screen.getByText('项目看板').closest('button')!;
    await waitFor(() => expect(button).toHaveAttribute('data-running', 'true'));
    fireEvent.click(button);
    const board = await screen.findByTestId('project-board');
    fireEvent.click(await within(board).findByRole('button', { name: '测试通过' }));
    // No live event and no closing of the board: the board's own read is the screen's status.
    await waitFor(() => expect(button).toHaveAttribute('data-running', 'false'));
    expect(screen.getByTestId('project-board')).toBeInTheDocument();
    fireEvent.click(screen.getByLabelText('群组设置'));
    expect(await screen.findByText('已完成')).toBeInTheDocument();
  });

  it('重新开始项目 in the settings resets a finished project and opens the start dialog', async () => {
    let status: Record<string, unknown> = { status: 'completed' };
    fetchMock.mockImplementation(async (url: string) => {
      if (url.endsWith('/reset')) {
        status = { status: 'idle' };
        return jsonResponse({ success: true });
      }
      return jsonResponse(url.endsWith('/status') ? status : {});
    });
    await open();
    fireEvent.click(screen.getByLabelText('群组设置'));
    fireEvent.click(await screen.findByRole('button', { name: '重新开始项目' }));
    expect(await screen.findByText('工作流已重置，请重新启动项目')).toBeInTheDocument();
    expect(await screen.findByPlaceholderText(/描述您的项目需求/)).toHaveValue('');
    expect(fetchMock.mock.calls.filter(([url]) => String(url).endsWith('/reset'))).toHaveLength(1);
  });

  it.each([
    ['running', true],
    ['idle', false],
    ['completed', false],
  ])('draws the board button for a workflow %s', async (status, green) => {
    fetchMock.mockImplementation(async () => jsonResponse({ status }));
    await open();
    const button = screen.getByText('项目看板').closest('button')!;
    await waitFor(() => expect(button.dataset.running).toBe(String(green)));
    // The running colours are the theme's greens; otherwise the accent's purple.
    expect(button.style.background.includes('rgb(35, 120, 4)')).toBe(green);
    expect(button.querySelector('.chat-pulse-dot') !== null).toBe(green);
  });

  it('starts a project from the empty conversation and hands the prompt to the first member', async () => {
    let started = false;
    fetchMock.mockImplementation(async (url: string, init?: RequestInit) => {
      if (url.endsWith('/start')) {
        started = true;
        return jsonResponse({
          success: true,
          stage_name: '需求分析',
          prompt: '请描述需求',
          actor_id: 'b',
        });
      }
      if (url.endsWith('/status')) return jsonResponse({ status: started ? 'running' : 'idle' });
      if (url.endsWith('/chat/stream')) return streamResponse('');
      return jsonResponse(init?.method === 'POST' ? { success: true } : {});
    });
    const input = await open();
    fireEvent.click(await screen.findByRole('button', { name: /启动项目/ }));
    const board = await screen.findByTestId('project-board');
    fireEvent.click(await within(board).findByRole('button', { name: /启动项目/ }));
    fireEvent.change(await screen.findByPlaceholderText(/描述您的项目需求/), {
      target: { value: '做一个记账工具' },
    });
    fireEvent.click(screen.getByRole('button', { name: '启动' }));
    await waitFor(() => expect(input.value).toBe('@产品小云 请描述需求'));
    expect(stored.messages).toHaveLength(0); // not yet: it goes out a moment later
    const startCall = fetchMock.mock.calls.find(([url]) => String(url).endsWith('/start'))!;
    expect(JSON.parse(startCall[1].body)).toEqual({ user_input: '做一个记账工具' });
    await waitFor(() =>
      expect(stored.messages!.map((m) => m.content)).toEqual(['@产品小云 请描述需求']),
    );
    expect(await screen.findByText('工作流已启动：需求分析')).toBeInTheDocument();
    // The header follows the started run.
    await waitFor(() =>
      expect(screen.getByText('项目看板').closest('button')).toHaveAttribute(
        'data-running',
        'true',
      ),
    );
  });

  it.each([
    ['a running', { status: 'running', current_stage: { name: '开发' } }, '进行中 — 开发'],
    ['a completed', { status: 'completed' }, '已完成'],
    ['an idle', { status: 'idle' }, '未启动'],
  ])('shows %s workflow in the settings', async (_name, status, tag) => {
    fetchMock.mockImplementation(async () => jsonResponse(status));
    await open();
    fireEvent.click(screen.getByLabelText('群组设置'));
    expect(await screen.findByText(tag)).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: '重置工作流' }) !== null).toBe(
      status.status === 'running',
    );
    expect(screen.queryByRole('button', { name: '重新开始项目' }) !== null).toBe(
      status.status === 'completed',
    );
  });

  it.each([
    [
      'an answer, whatever it says',
      async () => jsonResponse({ success: false }, 500),
      '工作流已重置',
    ],
    ['a network failure', async () => Promise.reject(new TypeError('Failed to fetch')), '重置失败'],
  ])('resets from the settings on %s', async (_name, answer, toast) => {
    fetchMock.mockImplementation(async (url: string) =>
      url.endsWith('/reset')
        ? answer()
        : jsonResponse({ status: 'running', current_stage: { name: '开发' } }),
    );
    await open();
    fireEvent.click(screen.getByLabelText('群组设置'));
    fireEvent.click(await screen.findByRole('button', { name: '重置工作流' }));
    expect(await screen.findByText(toast)).toBeInTheDocument();
    const [, init] = fetchMock.mock.calls.find(([url]) => String(url).endsWith('/reset'))!;
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ Authorization: 'Bearer tok' });
  });
});

describe('stopping and retrying replies', () => {
  /** An answer that sends `text` and then holds the connection until the request is aborted. */
  function held(init: RequestInit, text: string | null): Promise<Response> {
    const aborted = () => new DOMException('aborted', 'AbortError');
    if (text === null) {
      return new Promise((_, reject) =>
        init.signal?.addEventListener('abort', () => reject(aborted())),
      );
    }
    const body = new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode(text));
        init.signal?.addEventListener('abort', () => c.error(aborted()));
      },
    });
    return Promise.resolve(new Response(body));
  }
  const contents = () =>
    (stored.messages as GroupMessageRecord[]).map((m) => [m.senderId, m.content]);

  it.each([
    // turn-based: the reply so far stays; free mode: the member never began, the reply is empty
    [
      'turn-based',
      '/chat/stream',
      sseEvent('member_start', { member_id: 'a', member_name: '前端小峰' }) +
        sseEvent('content', { member_id: 'a', chunk: '写到一半' }),
      '写到一半',
    ],
    ['free', '/chat/stream', null, ''],
  ] as const)(
    'in %s mode, 停止 ends the replies, marked, and the send button is back',
    async (mode, path, answer, sofar) => {
      seed({ chat_mode: mode });
      fetchMock.mockImplementation(async (url: string, init: RequestInit) =>
        url.endsWith(path) ? held(init, answer) : jsonResponse({ status: 'idle' }),
      );
      const input = await open();
      type(input, '你好');
      fireEvent.click(screen.getByRole('button', { name: /发送/ }));
      const stop = await screen.findByRole('button', { name: /停止/ });
      if (sofar) await screen.findByText(sofar);
      fireEvent.click(stop);
      expect(await screen.findByText(`${sofar}（已停止）`)).toBeInTheDocument();
      expect(await screen.findByRole('button', { name: /发送/ })).toBeInTheDocument();
      await waitFor(() =>
        expect(contents()).toEqual([
          ['user', '你好'],
          ['a', `${sofar}（已停止）`],
        ]),
      );
      expect(screen.queryByText(/获取回复失败/)).not.toBeInTheDocument();
      expect(screen.getByRole('button', { name: /重试/ })).toBeInTheDocument();
    },
  );

  it('重试 asks the failed member again with the same message and replaces its reply in place', async () => {
    seed({
      messages: [
        message({ id: 'u1', senderId: 'user', senderName: '我', content: '问题' }),
        message({ id: 'r1', senderId: 'a', content: '❌ 抱歉，我遇到了问题：连接失败' }),
        message({ id: 'r2', senderId: 'b', content: '另一位的回答' }),
      ],
    });
    fetchMock.mockImplementation(async (url: string) =>
      url.endsWith('/chat/stream')
        ? streamResponse(
            sseEvent('member_start', { member_id: 'a', member_name: '前端小峰' }) +
              sseEvent('content', { member_id: 'a', chunk: '好的' }) +
              sseEvent('member_done', { member_id: 'a', full_content: '好的，已完成' }),
          )
        : jsonResponse({ status: 'idle' }),
    );
    await open();
    expect(screen.getAllByRole('button', { name: /重试/ })).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: /重试/ }));
    expect(await screen.findByText('好的，已完成')).toBeInTheDocument();
    expect(JSON.parse(streamCalls()[0][1].body)).toEqual({
      message: '问题',
      member_ids: ['a'],
      retry_of: 'r1',
    });
    await waitFor(() =>
      expect((stored.messages as GroupMessageRecord[]).map((m) => [m.id, m.content])).toEqual([
        ['u1', '问题'],
        ['r1', '好的，已完成'],
        ['r2', '另一位的回答'],
      ]),
    );
    expect(screen.queryByRole('button', { name: /重试/ })).not.toBeInTheDocument();
  });
});

describe('cost and budget in the chat', () => {
  const usage = { input_tokens: 1234, output_tokens: 567, cost_yuan: 0.0123, estimated: true };
  const spent = (yuan: number) => ({
    today_yuan: yuan,
    total_yuan: yuan + 3,
    budget: { limit_yuan: null, handoff_limit: 20, reached: false },
  });
  const reply = () =>
    streamResponse(
      sseEvent('member_start', { member_id: 'a', member_name: '前端小峰', message_id: 'r9' }) +
        sseEvent('content', { member_id: 'a', chunk: '好' }) +
        sseEvent('member_done', {
          member_id: 'a',
          message_id: 'r9',
          full_content: '好的',
          usage,
        }),
    );

  it('shows a reply cost at once and reads the spend tag again after the reply', async () => {
    let today = 0;
    fetchMock.mockImplementation(async (url: string) => {
      if (url.endsWith('/usage')) return jsonResponse(spent(today));
      if (url.endsWith('/chat/stream')) {
        today = 0.0123;
        return reply();
      }
      return jsonResponse({ status: 'idle' });
    });
    const input = await open();
    expect(await screen.findByTestId('group-spend')).toHaveTextContent('今日 ¥0.00 · 累计 ¥3.00');
    type(input, '@前端小峰 你好');
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(await screen.findByText('好的')).toBeInTheDocument();
    expect(await screen.findByTestId('reply-usage')).toHaveTextContent(
      '约 1,234 + 567 tokens · ¥0.0123',
    );
    await waitFor(() =>
      expect(screen.getByTestId('group-spend')).toHaveTextContent('今日 ¥0.01 · 累计 ¥3.01'),
    );
    expect((stored.messages as GroupMessageRecord[]).map((m) => m.id)).toContain('r9');
  });

  it('at the group budget asks before sending, and sends anyway once agreed', async () => {
    let refused = false;
    fetchMock.mockImplementation(async (url: string) => {
      if (url.endsWith('/chat/stream') && !refused) {
        refused = true;
        return jsonResponse({ detail: '本群已达到预算上限（¥2.5）', code: 'budget_reached' }, 409);
      }
      if (url.endsWith('/chat/stream')) return reply();
      return jsonResponse({ status: 'idle' });
    });
    const input = await open();
    type(input, '@前端小峰 你好');
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(await screen.findByRole('dialog')).toHaveTextContent('本群已达到预算上限，仍要发送吗？');
    fireEvent.click(screen.getByRole('button', { name: '仍要发送' }));
    expect(await screen.findByText('好的')).toBeInTheDocument();
    expect(streamCalls().map(([, init]) => JSON.parse(init.body).over_budget)).toEqual([
      undefined,
      true,
    ]);
  });
});

describe('a message or deliverable named in the address', () => {
  const numbered = (from: number, to: number) =>
    Array.from({ length: to - from + 1 }, (_, i) =>
      message({ id: `m${from + i}`, content: `消息 ${from + i}` }),
    );

  it('opens the chat at an old message, marked, with its neighbours and not the latest', async () => {
    seed({ messages: numbered(97, 99) });
    api.getMessages.mockImplementation(async (_id: string, options?: { around?: string }) =>
      options?.around === 'm10'
        ? { messages: numbered(5, 15), has_more: true, has_newer: true }
        : { messages: [], has_more: false },
    );
    renderScreen(<GroupChat />, '/groups/g1/chat?message=m10', '/groups/:groupId/chat');
    const list = await screen.findByTestId('message-list');
    await waitFor(() =>
      expect(list.querySelector('[data-focused]')?.getAttribute('data-row-key')).toBe('m10'),
    );
    expect(within(list).getByText('消息 9')).toBeInTheDocument();
    expect(within(list).queryByText('消息 99')).toBeNull();
    expect(api.getMessages).toHaveBeenCalledWith('g1', { around: 'm10', limit: 100 });
  });

  it('opens a deliverable in the viewer', async () => {
    fetchMock.mockImplementation(async (url: string) =>
      url.endsWith('/deliverables/4')
        ? jsonResponse({ id: '4', title: '接口设计说明', content: '# 接口' })
        : jsonResponse({}),
    );
    renderScreen(<GroupChat />, '/groups/g1/chat?deliverable=4', '/groups/:groupId/chat');
    expect(await screen.findByText('接口设计说明')).toBeInTheDocument();
  });

  it('opens the search panel from the header, filtered to this group', async () => {
    await open();
    fireEvent.click(screen.getByRole('button', { name: '搜索' }));
    expect(useSearchPanel.getState()).toMatchObject({ open: true, groupId: 'g1' });
    act(() => useSearchPanel.getState().hide());
  });

  it('opens the find bar with Ctrl+F', async () => {
    await open();
    fireEvent.keyDown(window, { key: 'f', ctrlKey: true });
    expect(await screen.findByRole('textbox', { name: '在本群中查找' })).toBeInTheDocument();
  });
});
