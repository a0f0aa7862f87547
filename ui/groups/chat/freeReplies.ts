// Free-mode replies: every member asked answers, shown one after another in the order asked.
import type { StoreApi } from 'zustand/vanilla';
import { useGroupStore } from '../useGroupStore';
import type { ConversationState, Notifier } from './conversationState';
import { STOPPED_MARK } from './replyMarks';
import type { createReplyStream } from './replyStream';

type ReplyStream = ReturnType<typeof createReplyStream>;

/** Asks `memberIds` in free mode; `awaited` holds those whose reply has not begun yet. */
export function freeReplies(
  groupId: string,
  store: StoreApi<ConversationState>,
  notify: Notifier,
  awaited: Set<string>,
  { streamInto, newReplies, appendReply }: ReplyStream,
) {
  const set = store.setState;
  const findGroup = () => useGroupStore.getState().groups.find((g) => g.id === groupId);
  return async (outgoing: string, memberIds: string[]) => {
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
}
