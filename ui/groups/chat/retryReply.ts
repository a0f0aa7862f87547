// Asking the member of a failed or stopped reply again, the answer shown in the reply's place.
import type { StoreApi } from 'zustand/vanilla';
import { useGroupStore } from '../useGroupStore';
import type { ConversationState } from './conversationState';
import { canRetry } from './replyMarks';
import { THINKING_TEXT, type createReplyStream, type ReplyTarget } from './replyStream';

/** `outgoingOf` holds the text sent to the members for each user message, by its id. */
export function retryInPlace(
  groupId: string,
  store: StoreApi<ConversationState>,
  outgoingOf: ReadonlyMap<string, string>,
  streamInto: ReturnType<typeof createReplyStream>['streamInto'],
) {
  const groups = useGroupStore.getState;
  const findGroup = () => groups().groups.find((g) => g.id === groupId);
  const set = store.setState;
  return async (messageId: string) => {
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
}
