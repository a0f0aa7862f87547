// Calls of the instance chat. They go straight to the platform server with the session token
// and report failure themselves; a call fails when it cannot be made or answers outside 2xx.
import { detailOf } from '../../core/errors';
import { getToken, rawFetch } from '../../core/request';
import { usageOf, type ReplyUsage } from '../../core/usage';
import type { ChatRouting, ContentPart } from './routing';

export type SessionId = string | number;

export interface ChatSession {
  id: SessionId;
  title: string;
  last_message?: string | null;
  updated_at: string;
  message_count: number;
}

export interface ChatSessionMessage {
  id: SessionId;
  role: 'user' | 'assistant';
  content: string;
  created_at: string;
  /** The tokens and cost of a reply, kept by the server. */
  usage?: unknown;
}

function call(
  path: string,
  method = 'GET',
  body?: unknown,
  token = getToken(),
  signal?: AbortSignal,
): Promise<Response> {
  const init: RequestInit = { method, signal };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  return rawFetch(path, init, token);
}

async function checked(response: Promise<Response>): Promise<Response> {
  const answer = await response;
  if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
  return answer;
}

export const sessionsApi = {
  list: async (instanceId: string, token: string | null): Promise<unknown> =>
    (
      await checked(
        call(
          `/api/chat-sessions/instance/${encodeURIComponent(instanceId)}`,
          'GET',
          undefined,
          token,
        ),
      )
    ).json(),
  create: async (instanceId: string): Promise<ChatSession> =>
    (await checked(call('/api/chat-sessions', 'POST', { instance_id: instanceId }))).json(),
  open: async (id: SessionId): Promise<{ messages?: ChatSessionMessage[] }> =>
    (await checked(call(`/api/chat-sessions/${id}`))).json(),
  rename: async (id: SessionId, title: string): Promise<void> => {
    await checked(call(`/api/chat-sessions/${id}/title`, 'PUT', { title }));
  },
  remove: async (id: SessionId): Promise<void> => {
    await checked(call(`/api/chat-sessions/${id}`, 'DELETE'));
  },
  /** Fails only when the call cannot be made; the answer is not examined. */
  store: async (id: SessionId, role: 'user' | 'assistant', content: string): Promise<void> => {
    await call(`/api/chat-sessions/${id}/messages`, 'POST', { role, content });
  },
};

export interface ChatTurn {
  role: string;
  content: string | ContentPart[];
}

export interface InstanceReply {
  text: string;
  usage?: ReplyUsage;
}

/**
 * Asks the instance for a complete answer; resolves with the reply text and, where the platform
 * priced the call, its cost. The platform appends
 * the exchange to the instance's message log, with `userText` (the text as typed) as the user's
 * message. Aborting `signal` closes the request, and the platform then cancels the instance's call.
 */
export async function chatWithInstance(
  instanceId: string,
  routing: ChatRouting,
  messages: ChatTurn[],
  userText: string,
  signal?: AbortSignal,
): Promise<InstanceReply> {
  const request = {
    headers: routing.headers,
    body: { model: routing.model, messages, stream: false },
    user_text: userText,
  };
  const answer = await call(
    `/api/instances/${encodeURIComponent(instanceId)}/chat`,
    'POST',
    request,
    undefined,
    signal,
  );
  const text = await answer.text();
  let parsed: unknown = null;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = null;
  }
  if (!answer.ok) throw new Error(detailOf(parsed) ?? `API 错误 (${answer.status})`);
  if (parsed === null) throw new Error('回复无法读取');
  const answered = parsed as { choices?: { message?: { content?: unknown } }[]; usage?: unknown };
  const reply = answered.choices?.[0]?.message?.content;
  const shown = typeof reply === 'string' && reply ? reply : '未收到有效回复';
  const usage = usageOf(answered.usage);
  return usage ? { text: shown, usage } : { text: shown };
}
