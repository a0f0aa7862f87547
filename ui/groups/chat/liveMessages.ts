// What the chat screen does with the events of the live channel.
import type { GroupMessageRecord, ReactionRecord } from '../types';
import { useGroupStore } from '../useGroupStore';
import type { LiveFrame } from '../live/liveSocket';
import type { Conversation } from './conversation';
import { announceMention } from './mentionNotices';

export function applyLiveEvent(
  groupId: string,
  event: LiveFrame,
  conversation: Conversation,
): void {
  const data = event.data ?? {};
  const store = useGroupStore.getState();
  switch (event.type) {
    case 'new_message': {
      const message = data.message as GroupMessageRecord | undefined;
      if (!message || typeof message !== 'object') return;
      announceMention(groupId, message);
      // A message keeps the id it was stored under, so that a copy seen twice is one message.
      const written = message.id
        ? store.receiveMessage(groupId, message)
        : store.addMessage(groupId, message);
      written.catch(() => undefined);
      return;
    }
    case 'message_updated': {
      const message = data.message as GroupMessageRecord | undefined;
      if (message && typeof message === 'object') store.receiveUpdate(groupId, message);
      return;
    }
    case 'reaction_update': {
      const messageId = data.message_id;
      const reactions = data.reactions;
      if (typeof messageId !== 'string' || !Array.isArray(reactions)) return;
      // The server has stored the counts: they are shown, not written back.
      store
        .receiveReactions(groupId, messageId, reactions as ReactionRecord[])
        .catch(() => undefined);
      return;
    }
    case 'typing_start':
    case 'typing_end':
      if (typeof data.member_id === 'string') {
        conversation.setThinking(data.member_id, event.type === 'typing_start');
      }
      return;
  }
}
