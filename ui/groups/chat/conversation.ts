// The conversation of the open group: sending a message, reading the members' replies in
// either chat mode, history pages, reactions and the chat mode.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { GroupMessageRecord } from '../types';
import { useGroupStore } from '../useGroupStore';
import { composeOutgoing } from './compose';
import type { ConversationState, Notifier } from './conversationState';
import { createGroupOps } from './groupOps';
import { freeReplies } from './freeReplies';
import { createReplyStream } from './replyStream';
import { retryInPlace } from './retryReply';
import { addressedBy, respondersOf } from './mentions';
import { sendFailure } from './replyRequests';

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

export { THINKING_TEXT } from './replyStream';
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

  const replyStream = createReplyStream(groupId, store, notify, setThinking, awaited);
  const { streamInto, newReplies, stop } = replyStream;

  const streamReplies = async (outgoing: string, memberIds: string[]) => {
    await streamInto(newReplies, { message: outgoing, member_ids: memberIds }, memberIds);
  };

  const fetchReplies = freeReplies(groupId, store, notify, awaited, replyStream);

  /** The text sent to the members for each user message of this window, by its id. */
  const outgoingOf = new Map<string, string>();

  const retryReply = retryInPlace(groupId, store, outgoingOf, streamInto);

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
    stop,
    retryReply,
  };
}
