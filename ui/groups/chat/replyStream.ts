// Streaming the members' replies into the message list: each reply grows in its bubble as its
// pieces arrive and is written when it ends, fails or is stopped.
import type { StoreApi } from 'zustand/vanilla';
import { errorText } from '../../core/errors';
import { usageOf } from '../../core/usage';
import { useGroupStore } from '../useGroupStore';
import type { ConversationState, Notifier } from './conversationState';
import { readReplyStream, type ReplyEvent } from './eventStream';
import { growingReplies, type GrowingReplies } from './growingReplies';
import { FAILED_PREFIX, STOPPED_MARK } from './replyMarks';
import { BudgetStop, postWithinBudget } from './budgetGate';
import { replyNotices } from './replyNotices';
import { failureOf, staggerDelay, text, wasStopped } from './replyRequests';
import { revealInOrder } from './revealOrder';

export const THINKING_TEXT = '💭 正在思考...';

/** Where a streamed reply is shown: a new message per start, or one message asked again. */
export interface ReplyTarget {
  open: (memberId: string, data: Record<string, unknown>) => void;
  /** The message that shows the member's reply. */
  messageOf: (memberId: string) => string | undefined;
}

/**
 * The reply streaming of one group's conversation. `awaited` holds the members whose free-mode
 * reply has not begun yet; a member's start takes it out.
 */
export function createReplyStream(
  groupId: string,
  store: StoreApi<ConversationState>,
  notify: Notifier,
  setThinking: (memberId: string, thinking: boolean) => void,
  awaited: Set<string>,
) {
  const groups = useGroupStore.getState;
  const set = store.setState;
  const notices = replyNotices(groupId);

  /**
   * Appends a reply without waiting for the write; a failed write is the store's to report. A
   * reply the server named (`id`) is stored under that id, so the server can put its cost on it.
   */
  const appendReply = (
    memberId: string,
    name: unknown,
    icon: unknown,
    content: string,
    id?: unknown,
  ) => {
    const reply = {
      senderId: memberId,
      senderName: text(name),
      senderIcon: text(icon) || '🤖',
      content,
    };
    const written =
      typeof id === 'string' && id
        ? groups().receiveMessage(groupId, { ...reply, id, timestamp: new Date().toISOString() })
        : groups().addMessage(groupId, reply);
    written.catch(() => undefined);
  };

  /** Writes the list with a reply's final text, which until now only this window shows. */
  const storeReply = () => {
    groups()
      .flushReplies(groupId)
      .catch(() => undefined);
  };

  const newReplies: ReplyTarget = {
    open: (memberId, data) =>
      appendReply(memberId, data.member_name, data.role_icon, THINKING_TEXT, data.message_id),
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
        notices.start(memberId, text(data.member_name));
        break;
      case 'content':
        replies.add(memberId, text(data.chunk));
        break;
      case 'member_done': {
        console.log('[流式响应] 成员完成:', memberId);
        // The cost goes with the reply's last text into the write that stores it.
        const usage = usageOf(data.usage);
        const shown = target.messageOf(memberId);
        if (usage && shown) groups().setMessageUsage(groupId, shown, usage);
        replies.end(memberId, () => text(data.full_content));
        storeReply();
        setThinking(memberId, false);
        notices.end(memberId, true);
        break;
      }
      case 'error':
        console.log('[流式响应] 成员错误:', memberId, data.error);
        set((s) => ({ failedMembers: { ...s.failedMembers, [memberId]: text(data.error) } }));
        replies.end(memberId, () => FAILED_PREFIX + text(data.error));
        storeReply();
        setThinking(memberId, false);
        notices.end(memberId, false);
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
      const response = await postWithinBudget(path, body, signal, notify.confirm);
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
      if (error instanceof BudgetStop) {
        if (error.shown) notify.error(error.shown);
      } else if (wasStopped(signal)) {
        console.log('[流式响应] 已停止');
        if (replies.endAll((sofar) => sofar + STOPPED_MARK) > 0) storeReply();
      } else {
        console.error('[流式响应] 错误:', error);
        notify.error(`获取回复失败: ${errorText(error)}`);
      }
      set({ thinkingMembers: new Set() });
      return wasStopped(signal) ? 'stopped' : 'failed';
    } finally {
      // A reply the stream left open keeps the text it reached.
      if (replies.endAll((sofar) => sofar) > 0) storeReply();
    }
  };

  return { streamInto, newReplies, appendReply, stop: () => running?.abort() };
}
