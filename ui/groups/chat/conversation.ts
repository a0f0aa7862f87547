// The conversation of the open group: sending a message, reading the members' replies in
// either chat mode, history pages, reactions and the chat mode.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { messageOf } from '../../core/errors';
import type { GroupMessageRecord } from '../types';
import { useGroupStore } from '../useGroupStore';
import { composeOutgoing } from './compose';
import type { ConversationState, Notifier } from './conversationState';
import { readReplyStream, type ReplyEvent } from './eventStream';
import { revealInOrder } from './revealOrder';
import { createGroupOps } from './groupOps';
import { growingReplies, type GrowingReplies } from './growingReplies';
import { canRetry, FAILED_PREFIX, STOPPED_MARK } from './replyMarks';
import { addressedBy, respondersOf } from './mentions';
import { failureOf, postJson, sendFailure, staggerDelay, text, wasStopped } from './replyRequests';

export type { ConversationState, Notifier, PastedImage, SendPhase } from './conversationState';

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
   * free-mode reply this window has not shown yet: the server ends typing when the member has
   * answered, but this window shows the replies one after another.
   */
  setThinking: (memberId: string, thinking: boolean) => void;
  /** Ends the replies in progress: each keeps its text, marked stopped; nobody else answers. */
  stop: () => void;
  /** Asks the member of a failed or stopped reply again and shows the answer in its place. */
  retryReply: (messageId: string) => Promise<void>;
}

export const THINKING_TEXT = '💭 正在思考...';
export { FAILED_PREFIX, STOPPED_MARK } from './replyMarks';
export const SEND_DELAY_MS = 200;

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

  /** Members whose free-mode reply this window asked for and has not shown yet. */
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
      .flushReplies(groupId)
      .catch(() => undefined);
  };

  /** Where a streamed reply is shown: a new message per start, or one message asked again. */
  interface ReplyTarget {
    open: (memberId: string, data: Record<string, unknown>) => void;
    /** The message that shows the member's reply. */
    messageOf: (memberId: string) => string | undefined;
  }
  const newReplies: ReplyTarget = {
    open: (memberId, data) =>
      appendReply(memberId, data.member_name, data.role_icon, THINKING_TEXT),
    messageOf: (memberId) => groups().latestMessageId(groupId, memberId),
  };

  const applyEvent = (
    target: ReplyTarget,
    replies: GrowingReplies,
    { event, data }: ReplyEvent,
  ) => {
    const memberId = text(data.member_id);
    switch (event) {
      case 'member_start':
        console.log('[流式响应] 成员开始:', data.member_name);
        awaited.delete(memberId);
        setThinking(memberId, true);
        target.open(memberId, data);
        replies.start(memberId);
        break;
      case 'content':
        replies.add(memberId, text(data.chunk));
        break;
      case 'member_done':
        console.log('[流式响应] 成员完成:', memberId);
        replies.end(memberId, () => text(data.full_content));
        storeReply();
        setThinking(memberId, false);
        break;
      case 'error':
        console.log('[流式响应] 成员错误:', memberId, data.error);
        set((s) => ({ failedMembers: { ...s.failedMembers, [memberId]: text(data.error) } }));
        replies.end(memberId, () => FAILED_PREFIX + text(data.error));
        storeReply();
        setThinking(memberId, false);
        break;
    }
  };

  /** The request of the replies in progress; aborting it is the stop. */
  let running: AbortController | null = null;
  const begin = () => {
    running = new AbortController();
    return running.signal;
  };

  /**
   * Streams the replies into `target`; with `inTurn` (free mode) each member's reply is shown
   * in the order asked, a pause after the one before. Resolves with how the stream ended.
   */
  const streamInto = async (
    target: ReplyTarget,
    body: object,
    memberIds: string[],
    inTurn = false,
  ): Promise<'done' | 'stopped' | 'failed'> => {
    set({ thinkingMembers: new Set(memberIds) });
    const path = `/api/chat/groups/${groupId}/chat/stream`;
    console.log('[流式响应] 开始请求:', path);
    const signal = begin();
    const replies = growingReplies(target.messageOf, (id, content) =>
      groups().setMessageContent(groupId, id, content),
    );
    const apply = (event: ReplyEvent) => applyEvent(target, replies, event);
    const order = inTurn ? revealInOrder(memberIds, apply, staggerDelay) : null;
    try {
      const response = await postJson(path, body, signal);
      if (!response.ok) throw new Error(await failureOf(response));
      if (!response.body) throw new Error('无法读取响应流');
      console.log('[流式响应] 连接成功，开始接收数据');
      await readReplyStream(response.body, order ? order.push : apply);
      console.log('[流式响应] 流结束');
      // A stop while the replies wait for their turn shows them at once.
      const stopNow = () => void order?.finish(true);
      signal.addEventListener('abort', stopNow);
      await order?.finish(false);
      signal.removeEventListener('abort', stopNow);
      console.log('[流式响应] 完成');
      if (!wasStopped(signal)) return 'done';
      if (replies.endAll((sofar) => sofar + STOPPED_MARK) > 0) storeReply();
      set({ thinkingMembers: new Set() });
      return 'stopped';
    } catch (error) {
      // What came before the failure is shown whole, without waiting for its turn.
      await order?.finish(true);
      if (wasStopped(signal)) {
        console.log('[流式响应] 已停止');
        if (replies.endAll((sofar) => sofar + STOPPED_MARK) > 0) storeReply();
      } else {
        console.error('[流式响应] 错误:', error);
        notify.error(`获取回复失败: ${messageOf(error)}`);
      }
      set({ thinkingMembers: new Set() });
      return wasStopped(signal) ? 'stopped' : 'failed';
    } finally {
      // A reply the stream left open keeps the text it reached.
      if (replies.endAll((sofar) => sofar) > 0) storeReply();
    }
  };

  const streamReplies = async (outgoing: string, memberIds: string[]) => {
    await streamInto(newReplies, { message: outgoing, member_ids: memberIds }, memberIds);
  };

  const fetchReplies = async (outgoing: string, memberIds: string[]) => {
    for (const id of memberIds) awaited.add(id);
    const body = { message: outgoing, member_ids: memberIds, mode: 'free' };
    try {
      const ended = await streamInto(newReplies, body, memberIds, true);
      const unanswered = memberIds.filter((id) => awaited.has(id));
      if (ended === 'done' && unanswered.length === memberIds.length) {
        notify.warning('没有收到任何回复');
        set({ thinkingMembers: new Set() });
      } else if (ended === 'stopped') {
        // Each member that had not begun yet ends with nothing.
        const members = findGroup()?.members ?? [];
        for (const id of new Set(unanswered)) {
          const member = members.find((m) => m.id === id);
          appendReply(id, member?.name || member?.nickname, member?.roleIcon, STOPPED_MARK);
        }
      }
    } finally {
      for (const id of memberIds) awaited.delete(id);
    }
  };

  /** The text sent to the members for each user message of this window, by its id. */
  const outgoingOf = new Map<string, string>();

  const retryReply = async (messageId: string) => {
    const group = findGroup();
    if (!group || store.getState().sending) return;
    const index = group.messages.findIndex((m) => m.id === messageId);
    const reply = group.messages[index];
    if (!reply || !canRetry(reply)) return;
    const asked = group.messages.slice(0, index).findLast((m) => m.senderId === 'user');
    if (!asked) return;
    const memberId = reply.senderId;
    const inPlace: ReplyTarget = {
      open: () => groups().setMessageContent(groupId, messageId, THINKING_TEXT),
      messageOf: () => messageId,
    };
    set((s) => {
      const failedMembers = { ...s.failedMembers };
      delete failedMembers[memberId];
      return { sending: true, sendPhase: 'thinking', failedMembers };
    });
    const body = {
      message: outgoingOf.get(asked.id) ?? asked.content,
      member_ids: [memberId],
      retry_of: messageId,
    };
    try {
      await streamInto(inPlace, body, [memberId]);
    } finally {
      set({ sending: false, sendPhase: 'done' });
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
      const mentions = addressedBy(outgoing, typed, group.members, state.quote?.senderId);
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
      const askedId = await groups().addMessage(groupId, message);
      if (askedId) outgoingOf.set(askedId, outgoing);
      set({ input: '', attachments: [], pastedImages: [], quote: null, sendPhase: 'thinking' });

      const current = findGroup() ?? group;
      const ids = respondersOf(mentions, current.members)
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

  const { loadHistory, catchUp, addReaction, toggleChatMode } = createGroupOps(
    groupId,
    store,
    notify,
  );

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
    stop: () => running?.abort(),
    retryReply,
  };
}
