// Calls of the instance chat. They go straight to the platform server with the session token
// and report failure themselves; a call fails when it cannot be made or answers outside 2xx.
import { detailOf } from '../../core/errors';
import { rawJson, type RawAnswer } from '../../core/request';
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

/** The answer's JSON; an answer outside 2xx rejects. */
async function checked(call: Promise<RawAnswer>): Promise<unknown> {
  const answer = await call;
  if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
  return answer.body;
}

/** As `checked`, for the calls whose answer is read: one that is not JSON rejects too. */
async function checkedJson<T>(call: Promise<RawAnswer>): Promise<T> {
  const body = await checked(call);
  if (body === null) throw new Error('回复无法读取');
  return body as T;
}

export const sessionsApi = {
  list: (instanceId: string, token: string | null): Promise<unknown> =>
    checkedJson(
      rawJson.get(`/api/chat-sessions/instance/${encodeURIComponent(instanceId)}`, {
        bearer: token,
      }),
    ),
  create: (instanceId: string): Promise<ChatSession> =>
    checkedJson(rawJson.post('/api/chat-sessions', { instance_id: instanceId })),
  open: (id: SessionId): Promise<{ messages?: ChatSessionMessage[] }> =>
    checkedJson(rawJson.get(`/api/chat-sessions/${id}`)),
  rename: async (id: SessionId, title: string): Promise<void> => {
    await checked(rawJson.put(`/api/chat-sessions/${id}/title`, { title }));
  },
  remove: async (id: SessionId): Promise<void> => {
    await checked(rawJson.del(`/api/chat-sessions/${id}`));
  },
  /** Fails only when the call cannot be made; the answer is not examined. */
  store: async (id: SessionId, role: 'user' | 'assistant', content: string): Promise<void> => {
    await rawJson.post(`/api/chat-sessions/${id}/messages`, { role, content });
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
  const answer = await rawJson.post(
    `/api/instances/${encodeURIComponent(instanceId)}/chat`,
    request,
    { signal },
  );
  const parsed = answer.body;
  if (!answer.ok) throw new Error(detailOf(parsed) ?? `API 错误 (${answer.status})`);
  if (parsed === null) throw new Error('回复无法读取');
  const answered = parsed as {
    choices?: { message?: { content?: unknown } }[];
    reply_usage?: unknown;
  };
  const reply = answered.choices?.[0]?.message?.content;
  const shown = typeof reply === 'string' && reply ? reply : '未收到有效回复';
  const usage = usageOf(answered.reply_usage);
  return usage ? { text: shown, usage } : { text: shown };
}
