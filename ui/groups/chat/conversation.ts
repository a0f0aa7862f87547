// The conversation of the open group: sending a message, reading the members' replies in
// either chat mode, history pages, reactions and the chat mode.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { groupsApi } from '../../core/api';
import { liveConnectionQuery } from '../../core/liveConnection';
import { rawFetch } from '../../core/request';
import { CHAT_MODE_LABELS, type GroupMessageRecord, type ReactionRecord } from '../types';
import { useGroupStore } from '../useGroupStore';
import { composeOutgoing, type ComposerAttachment, type QuoteRecord } from './compose';
import { readReplyStream, type ReplyEvent } from './eventStream';
import { parseMentions, selectResponders } from './mentions';

export type SendPhase = 'idle' | 'sending' | 'thinking' | 'done' | 'error';

export interface PastedImage {
  name: string;
  dataUrl: string;
}

/** The toasts the conversation shows. */
export interface Notifier {
  info: (text: string) => void;
  success: (text: string) => void;
  warning: (text: string) => void;
  error: (text: string) => void;
}

export interface ConversationState {
  input: string;
  attachments: ComposerAttachment[];
  pastedImages: PastedImage[];
  quote: QuoteRecord | null;
  sending: boolean;
  sendPhase: SendPhase;
  thinkingMembers: ReadonlySet<string>;
  failedMembers: Readonly<Record<string, string>>;
  hasMore: boolean;
  loadingOlder: boolean;
}

export interface Conversation {
  store: StoreApi<ConversationState>;
  sendMessage: () => Promise<void>;
  streamReplies: (outgoing: string, memberIds: string[]) => Promise<void>;
  fetchReplies: (outgoing: string, memberIds: string[]) => Promise<void>;
  loadHistory: (older: boolean) => Promise<void>;
  /** Reads the group's latest messages again and shows those this window has missed. */
  catchUp: () => Promise<void>;
  addReaction: (messageId: string, key: string) => Promise<void>;
  toggleChatMode: () => Promise<void>;
  /** Replaces the input and sends it 200 ms later. */
  setInputAndSend: (text: string) => void;
  /**
   * A typing change seen on the live channel. The end of typing is not taken for a member whose
   * free-mode answer this window still awaits: the server ends typing when the member has
   * answered, but this window shows the answer only once the whole request is back.
   */
  setThinking: (memberId: string, thinking: boolean) => void;
}

export const THINKING_TEXT = '💭 正在思考...';
export const FAILED_PREFIX = '❌ 抱歉，我遇到了问题：';
export const SEND_DELAY_MS = 200;
const HISTORY_PROBE = { days: 7, limit: 100 };
const HISTORY_PAGE = 50;

export const initialConversation = (): ConversationState => ({
  input: '',
  attachments: [],
  pastedImages: [],
  quote: null,
  sending: false,
  sendPhase: 'idle',
  thinkingMembers: new Set(),
  failedMembers: {},
  hasMore: false,
  loadingOlder: false,
});

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The failure text of a reply endpoint's non-2xx answer. */
async function failureOf(response: Response): Promise<string> {
  let body: unknown = {};
  try {
    body = await response.json();
  } catch {
    // an unreadable body counts as an empty object
  }
  const detail = (body as { detail?: unknown } | null)?.detail;
  if (typeof detail === 'string' && detail) return detail;
  if (detail !== undefined && detail !== null && detail !== '') return JSON.stringify(detail);
  return `API 错误: ${response.status}`;
}

/** The server's answer to a body over its limit. */
const TOO_LARGE = '请求体过大';

/** What a failed send tells the user: why, when the reason is known. */
export function sendFailure(error: unknown): string {
  const text = messageOf(error);
  if (text.includes(TOO_LARGE) || text.includes(': 413')) {
    return '发送失败：消息超过服务器允许的大小（8 MB），请删除部分图片后重试';
  }
  return '发送失败';
}

function postJson(path: string, body: unknown): Promise<Response> {
  return rawFetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

const text = (value: unknown) => (typeof value === 'string' ? value : value == null ? '' : String(value));

/** A random wait of 200 to 500 ms between the free-mode replies. */
const staggerDelay = () => 200 + Math.random() * 300;
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createConversation(groupId: string, notify: Notifier): Conversation {
  const store = createStore<ConversationState>()(initialConversation);
  const groups = useGroupStore.getState;
  const findGroup = () => groups().groups.find((g) => g.id === groupId);
  const set = store.setState;

  const setThinking = (memberId: string, thinking: boolean) =>
    set((s) => {
      if (s.thinkingMembers.has(memberId) === thinking) return s;
      const next = new Set(s.thinkingMembers);
      if (thinking) next.add(memberId);
      else next.delete(memberId);
      return { thinkingMembers: next };
    });

  /** Members whose free-mode answer this window asked for and has not shown yet. */
  const awaited = new Set<string>();
  const setLiveThinking = (memberId: string, thinking: boolean) => {
    if (!thinking && awaited.has(memberId)) return;
    setThinking(memberId, thinking);
  };

  /** Appends a reply without waiting for the write; a failed write is the store's to report. */
  const appendReply = (memberId: string, name: unknown, icon: unknown, content: string) => {
    groups()
      .addMessage(groupId, {
        senderId: memberId,
        senderName: text(name),
        senderIcon: text(icon) || '🤖',
        content,
      })
      .catch(() => undefined);
  };

  /** Writes the list with a reply's final text, which until now only this window shows. */
  const storeReply = () => {
    groups()
      .editMessages(groupId, (messages) => messages)
      .catch(() => undefined);
  };

  const applyEvent = (accumulated: Map<string, string>, { event, data }: ReplyEvent) => {
    const memberId = text(data.member_id);
    const store = groups();
    switch (event) {
      case 'member_start':
        console.log('[流式响应] 成员开始:', data.member_name);
        accumulated.set(memberId, '');
        setThinking(memberId, true);
        appendReply(memberId, data.member_name, data.role_icon, THINKING_TEXT);
        break;
      case 'content': {
        const next = (accumulated.get(memberId) ?? '') + text(data.chunk);
        accumulated.set(memberId, next);
        store.updateMessageContent(groupId, memberId, next);
        break;
      }
      case 'member_done':
        console.log('[流式响应] 成员完成:', memberId);
        store.updateMessageContent(groupId, memberId, text(data.full_content));
        storeReply();
        setThinking(memberId, false);
        break;
      case 'error':
        console.log('[流式响应] 成员错误:', memberId, data.error);
        set((s) => ({ failedMembers: { ...s.failedMembers, [memberId]: text(data.error) } }));
        store.updateMessageContent(groupId, memberId, FAILED_PREFIX + text(data.error));
        storeReply();
        setThinking(memberId, false);
        break;
    }
  };

  const streamReplies = async (outgoing: string, memberIds: string[]) => {
    set({ thinkingMembers: new Set(memberIds) });
    const path = `/api/chat/groups/${groupId}/chat/stream`;
    console.log('[流式响应] 开始请求:', path);
    try {
      const response = await postJson(path, { message: outgoing, member_ids: memberIds });
      if (!response.ok) throw new Error(await failureOf(response));
      if (!response.body) throw new Error('无法读取响应流');
      console.log('[流式响应] 连接成功，开始接收数据');
      const accumulated = new Map<string, string>();
      await readReplyStream(response.body, (event) => applyEvent(accumulated, event));
      console.log('[流式响应] 流结束');
      console.log('[流式响应] 完成');
    } catch (error) {
      console.error('[流式响应] 错误:', error);
      notify.error(`获取回复失败: ${messageOf(error)}`);
      set({ thinkingMembers: new Set() });
    }
  };

  const fetchReplies = async (outgoing: string, memberIds: string[]) => {
    set({ thinkingMembers: new Set(memberIds) });
    for (const id of memberIds) awaited.add(id);
    const path = `/api/chat/groups/${groupId}/chat`;
    console.log('[同步响应] 开始请求:', path);
    try {
      const response = await postJson(path, { message: outgoing, member_ids: memberIds });
      if (!response.ok) throw new Error(await failureOf(response));
      const answer = (await response.json()) as { responses?: unknown } | null;
      const responses = Array.isArray(answer?.responses)
        ? (answer.responses as Record<string, unknown>[])
        : [];
      console.log('[同步响应] 收到响应:', responses.length, '条');
      if (responses.length === 0) {
        notify.warning('没有收到任何回复');
        set({ thinkingMembers: new Set() });
        return;
      }
      for (const reply of responses) {
        await sleep(staggerDelay());
        const memberId = text(reply?.member_id);
        awaited.delete(memberId);
        setThinking(memberId, false);
        appendReply(memberId, reply?.member_name, reply?.role_icon, text(reply?.content));
      }
      console.log('[同步响应] 完成');
    } catch (error) {
      console.error('[同步响应] 错误:', error);
      notify.error(`获取回复失败: ${messageOf(error)}`);
      set({ thinkingMembers: new Set() });
    } finally {
      for (const id of memberIds) awaited.delete(id);
    }
  };

  const sendMessage = async () => {
    const state = store.getState();
    const typed = state.input.trim();
    const group = findGroup();
    if (!typed || !group || state.sending) return;
    set({ thinkingMembers: new Set(), failedMembers: {}, sendPhase: 'sending', sending: true });
    try {
      const { outgoing, stored } = composeOutgoing(typed, state.attachments, state.quote);
      const mentions = parseMentions(outgoing, group.members);
      const message: Omit<GroupMessageRecord, 'id' | 'timestamp'> = {
        senderId: 'user',
        senderName: '我',
        senderIcon: '👤',
        content: stored,
        mentions: { members: mentions.members, roles: mentions.roles, all: mentions.all },
      };
      if (state.quote) message.replyTo = state.quote.messageId;
      if (state.pastedImages.length > 0) {
        message.attachments = state.pastedImages.map((image) => ({
          type: 'image',
          name: image.name,
          base64: image.dataUrl,
        }));
      }
      await groups().addMessage(groupId, message);
      set({ input: '', attachments: [], pastedImages: [], quote: null, sendPhase: 'thinking' });

      const current = findGroup() ?? group;
      const ids = selectResponders(outgoing, current.members)
        .map((m) => m.id)
        .filter(Boolean);
      if (ids.length === 0) {
        notify.warning('没有可回复的成员');
        set({ sendPhase: 'done' });
        return;
      }
      if (current.chatMode === 'turn-based') await streamReplies(outgoing, ids);
      else await fetchReplies(outgoing, ids);
      set({ sendPhase: 'done' });
    } catch (error) {
      console.error('发送失败:', error);
      notify.error(sendFailure(error));
      set({ sendPhase: 'error' });
    } finally {
      set({ sending: false });
    }
  };

  const loadHistory = async (older: boolean) => {
    const group = findGroup();
    if (!group) return;
    if (older) {
      const { hasMore, loadingOlder } = store.getState();
      if (!hasMore || loadingOlder) return;
      set({ loadingOlder: true });
    }
    try {
      const oldest = group.messages[0];
      const options =
        older && oldest ? { before: oldest.timestamp, limit: HISTORY_PAGE } : HISTORY_PROBE;
      const answer = await groupsApi.getMessages<GroupMessageRecord>(groupId, options);
      if (older) {
        const page = Array.isArray(answer?.messages) ? answer.messages : [];
        groups().showOlder(groupId, page);
      }
      set({ hasMore: Boolean(answer?.has_more) });
    } catch (error) {
      console.error('加载历史消息失败:', error);
    } finally {
      if (older) set({ loadingOlder: false });
    }
  };

  const catchUp = async () => {
    if (!findGroup()) return;
    try {
      const answer = await groupsApi.getMessages<GroupMessageRecord>(groupId, HISTORY_PROBE);
      const latest = Array.isArray(answer?.messages) ? answer.messages : [];
      groups().mergeLatest(groupId, latest);
    } catch (error) {
      console.error('加载最新消息失败:', error);
    }
  };

  // One click is one write, the reaction itself: the server stores the counts it answers.
  const addReaction = async (messageId: string, key: string) => {
    if (!findGroup()) return;
    try {
      await groups().react(groupId, messageId, async () => {
        const response = await postJson(
          `/api/chat/groups/${groupId}/messages/${messageId}/reactions${liveConnectionQuery()}`,
          { reaction_type: key },
        );
        if (!response.ok) return undefined;
        const answer = (await response.json()) as { reactions?: unknown } | null;
        return Array.isArray(answer?.reactions) ? (answer.reactions as ReactionRecord[]) : undefined;
      });
    } catch (error) {
      console.error('添加反应失败:', error);
    }
  };

  const toggleChatMode = async () => {
    const group = findGroup();
    if (!group) return;
    const next = group.chatMode === 'turn-based' ? 'free' : 'turn-based';
    try {
      await groups().updateGroup(groupId, { chatMode: next });
    } catch {
      return; // the store holds the error; the mode stays
    }
    notify.info(`已切换到${CHAT_MODE_LABELS[next]}模式`);
  };

  return {
    store,
    sendMessage,
    streamReplies,
    fetchReplies,
    loadHistory,
    catchUp,
    addReaction,
    toggleChatMode,
    setInputAndSend: (input) => {
      set({ input });
      setTimeout(() => void sendMessage(), SEND_DELAY_MS);
    },
    setThinking: setLiveThinking,
  };
}
