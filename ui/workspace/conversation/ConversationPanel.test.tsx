import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { renderScreen } from '../../testing/renderScreen';
import { BASE_URL } from '../../core/request';
import { useAuthStore } from '../../core/useAuthStore';
import {
  DEFAULT_APP_CONFIG,
  useInstanceStore,
  type InstanceRecord,
} from '../../core/useInstanceStore';
import type { ModelConfig } from '../modelConfigs/modelConfig';
import { stubDom } from '../../testing/testDom';
import { jsonResponse, stubFetch } from '../../testing/fakeFetch';
import ConversationPanel from './ConversationPanel';
import { fromStored, useConversation } from './useConversation';

stubDom();
vi.setConfig({ testTimeout: 90_000 });

const INSTANCE = {
  id: 'i1',
  name: '小龙虾',
  status: 'online',
  modelConfigIds: [],
  messages: [],
} as unknown as InstanceRecord;

function Harness({ config }: { config?: ModelConfig }) {
  const chat = useConversation(INSTANCE, config);
  const [open, setOpen] = useState(true);
  return (
    <>
      <button
        type="button"
        onClick={() => {
          chat.startFresh();
          setOpen(true);
        }}
      >
        开始
      </button>
      <ConversationPanel
        open={open}
        instance={INSTANCE}
        config={config}
        chat={chat}
        onClose={() => setOpen(false)}
      />
    </>
  );
}

interface Sent {
  method: string;
  path: string;
  body: unknown;
}

/** The instance's message log on the fake server: what the relay and record writes stored. */
let instanceLog: { role: string; content: string }[] = [];

/**
 * A small session server in memory; `chat` decides each chat answer. Like the platform, its
 * relay appends each answered exchange to the instance's log, and a write of the instance
 * record stores the messages it carries (stamped later than the relay's, they match none).
 */
function sessionServer(
  chat: (body: unknown, signal?: AbortSignal | null) => Promise<Response> | Response,
) {
  const sent: Sent[] = [];
  instanceLog = [];
  let sessions = [
    {
      id: 1,
      title: '旧对话',
      last_message: '',
      updated_at: new Date().toISOString(),
      message_count: 2,
    },
    {
      id: 2,
      title: '另一个',
      last_message: '你好',
      updated_at: new Date().toISOString(),
      message_count: 0,
    },
  ];
  const stored: Record<string, unknown[]> = {
    '1': [
      { id: 11, role: 'user', content: '早', created_at: '2025-03-05T09:00:00' },
      { id: 12, role: 'assistant', content: '早上好', created_at: '2025-03-05T09:00:01' },
    ],
    '2': [],
  };
  let next = 3;
  stubFetch(async (input, init) => {
    const path = String(input).slice(BASE_URL.length);
    const method = init?.method ?? 'GET';
    const body = init?.body ? JSON.parse(String(init.body)) : undefined;
    sent.push({ method, path, body });
    if (path === '/api/chat-sessions/instance/i1') return jsonResponse(sessions);
    if (path === '/api/chat-sessions' && method === 'POST') {
      const created = {
        id: next++,
        title: '新对话',
        last_message: '',
        updated_at: new Date().toISOString(),
        message_count: 0,
      };
      sessions = [created, ...sessions];
      stored[created.id] = [];
      return jsonResponse(created);
    }
    if (path === '/api/instances/i1/chat') {
      const answer = await chat(body, init?.signal);
      const reply = answer.ok
        ? await answer
            .clone()
            .json()
            .catch(() => null)
        : null;
      const text = (body as { user_text: string }).user_text;
      if (reply)
        instanceLog.push(
          { role: 'user', content: text },
          { role: 'assistant', content: String(reply.choices?.[0]?.message?.content ?? '') },
        );
      return answer;
    }
    if (path === '/api/instances/i1' && method === 'PUT') {
      const written = (body as { messages?: { role: string; content: string }[] }).messages ?? [];
      instanceLog.push(...written.map(({ role, content }) => ({ role, content })));
      return jsonResponse({ id: 'i1', name: '小龙虾', messages: instanceLog });
    }
    const m = /^\/api\/chat-sessions\/(\d+)(\/.*)?$/.exec(path);
    if (m && method === 'GET') return jsonResponse({ messages: stored[m[1]] });
    return jsonResponse({});
  });
  return sent;
}

const reply = (content: unknown) => jsonResponse({ choices: [{ message: { content } }] });

async function type(text: string) {
  fireEvent.change(await screen.findByRole('textbox', { name: '消息' }), {
    target: { value: text },
  });
  fireEvent.click(screen.getByRole('button', { name: /发送/ }));
}

const initialInstances = useInstanceStore.getState();
beforeEach(() => {
  useAuthStore.setState({ token: 'tok' });
  useInstanceStore.setState({
    instances: [INSTANCE],
    updateInstance: vi.fn().mockResolvedValue(undefined),
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  useInstanceStore.setState(initialInstances, true);
});

describe('instance conversation', () => {
  it('the first send creates one session, sends the history and stores the exchange', async () => {
    const sent = sessionServer(() =>
      reply('## 结果\n\n- **一**\n\n```\necho hi\n```\n\n[坏](javascript:alert(1))'),
    );
    useInstanceStore.setState({
      updateInstance: initialInstances.updateInstance,
      config: { ...DEFAULT_APP_CONFIG, messageDisplay: 'markdown' },
    });
    renderScreen(<Harness />);
    await screen.findByText('旧对话');
    await type('  你好  ');
    expect(await screen.findByRole('heading', { name: '结果' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /复制/ })).toBeInTheDocument();
    expect(document.querySelector('.bubble-assistant a')).toBeNull();

    const creates = sent.filter((s) => s.path === '/api/chat-sessions' && s.method === 'POST');
    expect(creates).toEqual([
      { method: 'POST', path: '/api/chat-sessions', body: { instance_id: 'i1' } },
    ]);
    const chat = sent.find((s) => s.path === '/api/instances/i1/chat')!;
    expect(chat.body).toEqual({
      headers: {},
      body: { model: 'openclaw', messages: [{ role: 'user', content: '你好' }], stream: false },
      user_text: '你好',
    });
    await waitFor(() =>
      expect(
        sent.filter((s) => s.path === '/api/chat-sessions/3/messages').map((s) => s.body),
      ).toEqual([
        { role: 'user', content: '你好' },
        { role: 'assistant', content: expect.stringContaining('## 结果') },
      ]),
    );
    // the list reloaded and shows the new session first
    await waitFor(() => expect(screen.getAllByRole('listitem')[0]).toHaveTextContent('新对话'));
    // The instance's log holds the first exchange once, the user's text as typed.
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(instanceLog).toEqual([
      { role: 'user', content: '你好' },
      { role: 'assistant', content: expect.stringContaining('## 结果') },
    ]);
  });

  it('停止 aborts the waiting reply and keeps the exchange with the reply marked stopped', async () => {
    const sent = sessionServer(
      (_body, signal) =>
        new Promise((_, reject) =>
          signal?.addEventListener('abort', () =>
            reject(new DOMException('aborted', 'AbortError')),
          ),
        ),
    );
    renderScreen(<Harness />);
    await screen.findByText('旧对话');
    await type('你好');
    fireEvent.click(await screen.findByRole('button', { name: /停止/ }));
    expect(await screen.findByText('（已停止）')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /发送/ })).toBeInTheDocument();
    expect(screen.queryByText(/连接失败/)).not.toBeInTheDocument();
    await waitFor(() =>
      expect(
        sent.filter((s) => s.path === '/api/chat-sessions/3/messages').map((s) => s.body),
      ).toEqual([
        { role: 'user', content: '你好' },
        { role: 'assistant', content: '（已停止）' },
      ]),
    );
  });

  it('stores the exchange in the session active at send, even after switching', async () => {
    let answer: (r: Response) => void = () => undefined;
    const sent = sessionServer(() => new Promise<Response>((resolve) => (answer = resolve)));
    renderScreen(<Harness />);
    fireEvent.click(await screen.findByText('旧对话'));
    expect(await screen.findByText('早上好')).toBeInTheDocument();
    await type('继续');
    expect(await screen.findByText(/正在思考中/)).toBeInTheDocument();
    const chat = sent.find((s) => s.path === '/api/instances/i1/chat')!;
    expect((chat.body as { body: { messages: unknown[] } }).body.messages).toEqual([
      { role: 'user', content: '早' },
      { role: 'assistant', content: '早上好' },
      { role: 'user', content: '继续' },
    ]);
    fireEvent.click(screen.getByText('另一个'));
    await waitFor(() => expect(screen.queryByText('早上好')).not.toBeInTheDocument());
    await act(async () => answer(reply('好的')));
    expect(await screen.findByText('好的')).toBeInTheDocument();
    await waitFor(() =>
      expect(sent.filter((s) => s.path.endsWith('/messages')).map((s) => s.path)).toEqual([
        '/api/chat-sessions/1/messages',
        '/api/chat-sessions/1/messages',
      ]),
    );
    expect(sent.some((s) => s.path === '/api/chat-sessions' && s.method === 'POST')).toBe(false);
  });

  it.each([
    {
      case: 'a 502 with a detail',
      answer: () => jsonResponse({ detail: '实例无响应' }, 502),
      first: '❌ 连接失败: 实例无响应',
    },
    {
      case: 'a 500 that is not JSON',
      answer: () => new Response('oops', { status: 500 }),
      first: '❌ 连接失败: API 错误 (500)',
    },
    {
      case: 'an answer without choices',
      answer: () => new Response('{}', { status: 200 }),
      first: '未收到有效回复',
    },
    { case: 'an empty reply', answer: () => reply(''), first: '未收到有效回复' },
  ])('$case adds "$first"', async ({ answer, first }) => {
    sessionServer(answer);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    renderScreen(<Harness />);
    await type('hi');
    expect(await screen.findByText(first, { exact: false })).toBeInTheDocument();
    expect(screen.getByRole('textbox', { name: '消息' })).not.toBeDisabled();
  });

  it('deep thinking and the tools configuration shape what is sent, not what is shown', async () => {
    const sent = sessionServer(() => reply('ok'));
    const config = {
      id: 1,
      name: 'c',
      models: [{ id: 'm1', name: 'M1' }],
      defaultModel: 'gpt-4o',
      enableTools: true,
    } as ModelConfig;
    renderScreen(<Harness config={config} />);
    fireEvent.click(await screen.findByRole('switch', { name: '深度思考' }));
    await type('想想');
    await screen.findByText('ok');
    const chat = sent.find((s) => s.path === '/api/instances/i1/chat')!;
    expect(chat.body).toEqual({
      headers: { 'x-openclaw-model': 'gpt-4o' },
      body: {
        model: 'openclaw',
        messages: [{ role: 'user', content: '[请深度思考] 想想' }],
        stream: false,
      },
      user_text: '想想',
    });
    expect(screen.getByText('想想')).toBeInTheDocument();
    await waitFor(() =>
      expect(sent.find((s) => s.path.endsWith('/messages'))?.body).toEqual({
        role: 'user',
        content: '想想',
      }),
    );
  });
  it('attachments ride with text messages until the panel closes; a pasted image goes as parts', async () => {
    const sent = sessionServer(() => reply('ok'));
    renderScreen(<Harness />);
    const picker = (await screen.findByText('上传'))
      .closest('.ant-upload')!
      .querySelector('input[type="file"]')!;
    fireEvent.change(picker, {
      target: { files: [new File(['内容'], 'notes.md', { type: 'text/markdown' })] },
    });
    expect(await screen.findByText('文件 notes.md 已上传')).toBeInTheDocument();
    const png = new File([new Uint8Array([1, 2, 3])], 'x.png', { type: 'image/png' });
    fireEvent.paste(screen.getByRole('textbox', { name: '消息' }), {
      clipboardData: {
        items: [
          { type: 'text/plain', getAsFile: () => null },
          { type: 'image/png', getAsFile: () => png },
        ],
      },
    });
    expect(await screen.findByText(/^🖼️ 图片_\d{6}\.png$/)).toBeInTheDocument();

    const chats = () =>
      sent
        .filter((s) => s.path === '/api/instances/i1/chat')
        .map(
          (s) =>
            (s.body as { body: { messages: { content: unknown }[] } }).body.messages.at(-1)!
              .content,
        );
    fireEvent.click(screen.getByRole('button', { name: /发送/ }));
    await waitFor(() => expect(chats()).toHaveLength(1));
    expect(chats()[0]).toEqual([
      { type: 'text', text: '请分析这张图片' },
      { type: 'image_url', image_url: { url: expect.stringMatching(/^data:image\/png;base64,/) } },
    ]);
    await waitFor(() =>
      expect(sent.find((s) => s.path.endsWith('/messages'))?.body).toEqual({
        role: 'user',
        content: '',
      }),
    );
    expect(screen.queryByText(/^🖼️/)).not.toBeInTheDocument();

    await type('看看');
    await waitFor(() => expect(chats()).toHaveLength(2));
    expect(chats()[1]).toBe('看看\n\n---\n**附件内容:**\n\n### notes.md\n\n内容');

    fireEvent.click(document.querySelector('.ant-drawer-close')!);
    fireEvent.click(screen.getByRole('button', { name: '开始' }));
    await type('再看');
    await waitFor(() => expect(chats()).toHaveLength(3));
    expect(chats()[2]).toBe('再看');
  });
});

describe('session list', () => {
  const rowOf = (title: string) =>
    screen.getByText(title).closest('[role="listitem"]')! as HTMLElement;

  it('a fresh start opens the latest session, and each exchange reloads the rows', async () => {
    const sent = sessionServer(() => reply('好的'));
    renderScreen(<Harness />);
    await screen.findByText('旧对话');
    expect(screen.queryByText('早上好')).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '开始' }));
    expect(await screen.findByText('早上好')).toBeInTheDocument();
    expect(rowOf('旧对话')).toHaveAttribute('aria-current', 'true');

    const lists = () => sent.filter((s) => s.path === '/api/chat-sessions/instance/i1').length;
    const before = lists();
    await type('接着说');
    await waitFor(() => expect(lists()).toBe(before + 1));
    // The reload comes after both messages are stored, so the rows show them.
    const order = sent.map((s) => `${s.method} ${s.path}`);
    expect(order.lastIndexOf('GET /api/chat-sessions/instance/i1')).toBeGreaterThan(
      order.lastIndexOf('POST /api/chat-sessions/1/messages'),
    );
    expect(sent.some((s) => s.path === '/api/chat-sessions' && s.method === 'POST')).toBe(false);
  });

  it.each([
    { typed: '   ', request: null, shown: '旧对话' },
    { typed: ' 新名字 ', request: { title: ' 新名字 ' }, shown: '新名字' },
  ])('renaming to "$typed" sends $request', async ({ typed, request, shown }) => {
    const sent = sessionServer(() => reply('x'));
    renderScreen(<Harness />);
    await screen.findByText('旧对话');
    fireEvent.click(within(rowOf('旧对话')).getByRole('button', { name: '重命名' }));
    const input = screen.getByRole('textbox', { name: '对话标题' });
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.keyDown(input, { key: 'Enter', keyCode: 13 });
    fireEvent.blur(input);
    await waitFor(() =>
      expect(screen.queryByRole('textbox', { name: '对话标题' })).not.toBeInTheDocument(),
    );
    expect(screen.getByText(shown.trim(), { exact: false })).toBeInTheDocument();
    const puts = sent.filter((s) => s.method === 'PUT');
    expect(puts.map((s) => s.body)).toEqual(request ? [request] : []);
    expect(sent.some((s) => s.path === '/api/chat-sessions/1' && s.method === 'GET')).toBe(false);
  });

  it('deleting the active session empties the conversation', async () => {
    const sent = sessionServer(() => reply('x'));
    renderScreen(<Harness />);
    fireEvent.click(await screen.findByText('旧对话'));
    expect(await screen.findByText('早上好')).toBeInTheDocument();
    fireEvent.click(within(rowOf('旧对话')).getByRole('button', { name: '删除' }));
    fireEvent.click(await screen.findByRole('button', { name: '确定' }));
    expect(await screen.findByText('对话已删除')).toBeInTheDocument();
    expect(screen.queryByText('早上好')).not.toBeInTheDocument();
    expect(screen.getByText('开始与 小龙虾 对话')).toBeInTheDocument();
    expect(sent.some((s) => s.method === 'DELETE' && s.path === '/api/chat-sessions/1')).toBe(true);
  });
});

describe('reply cost', () => {
  const usage = { input_tokens: 1234, output_tokens: 567, cost_yuan: 0.0123, estimated: false };

  const counts = { prompt_tokens: 1234, completion_tokens: 567 };
  it.each([
    [
      'the platform priced the call',
      { usage: counts, reply_usage: usage },
      '1,234 + 567 tokens · ¥0.0123',
    ],
    ['the answer has only the model service counts', { usage: counts }, null],
  ])('under a reply when %s', async (_, answered, line) => {
    sessionServer(() => jsonResponse({ choices: [{ message: { content: '好的' } }], ...answered }));
    renderScreen(<Harness />);
    await screen.findByText('旧对话');
    await type('你好');
    const bubble = (await screen.findByText('好的')).closest('.bubble-assistant') as HTMLElement;
    if (line === null) expect(within(bubble).queryByTestId('reply-usage')).toBeNull();
    else expect(within(bubble).getByTestId('reply-usage')).toHaveTextContent(line);
  });

  it('keeps the cost a stored reply carries', () => {
    const stored = {
      id: 5,
      role: 'assistant' as const,
      content: '好',
      created_at: '2025-03-05T09:00:00',
    };
    expect(fromStored({ ...stored, usage }).usage).toEqual(usage);
    expect(fromStored(stored)).not.toHaveProperty('usage');
  });
});
