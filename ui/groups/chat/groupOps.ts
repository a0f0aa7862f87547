// The conversation's calls besides the replies: history pages, catching up after a lost
// connection, reactions and the chat mode.
import type { StoreApi } from 'zustand/vanilla';
import { groupsApi } from '../../core/api';
import { liveConnectionQuery } from '../../core/liveConnection';
import { CHAT_MODE_LABELS, type GroupMessageRecord, type ReactionRecord } from '../types';
import { useGroupStore } from '../useGroupStore';
import type { ConversationState, Notifier } from './conversationState';
import { postJson } from './replyRequests';

/** The latest messages read again after a lost connection. */
const LATEST_PAGE = { days: 7, limit: 100 };
const HISTORY_PAGE = 50;

export function createGroupOps(
  groupId: string,
  store: StoreApi<ConversationState>,
  notify: Notifier,
) {
  const groups = useGroupStore.getState;
  const findGroup = () => groups().groups.find((g) => g.id === groupId);
  const set = store.setState;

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
      // Opening, the record's messages are shown: one message before the oldest of them, if
      // there is one, tells whether older history exists (an empty record has none).
      if (!oldest && !older) return set({ hasMore: false });
      const limit = older ? HISTORY_PAGE : 1;
      const options = oldest ? { before: oldest.timestamp, limit } : { limit };
      const answer = await groupsApi.getMessages<GroupMessageRecord>(groupId, options);
      const page = Array.isArray(answer?.messages) ? answer.messages : [];
      if (older) groups().showOlder(groupId, page);
      set({
        hasMore: older ? Boolean(answer?.has_more) : page.length > 0 || Boolean(answer?.has_more),
      });
    } catch (error) {
      console.error('加载历史消息失败:', error);
    } finally {
      if (older) set({ loadingOlder: false });
    }
  };

  const catchUp = async () => {
    if (!findGroup()) return;
    try {
      const answer = await groupsApi.getMessages<GroupMessageRecord>(groupId, LATEST_PAGE);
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
        return Array.isArray(answer?.reactions)
          ? (answer.reactions as ReactionRecord[])
          : undefined;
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

  return { loadHistory, catchUp, addReaction, toggleChatMode };
}
