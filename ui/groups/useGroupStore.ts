import { create } from 'zustand';
import { groupsApi } from '../core/api';
import { errorText } from '../core/errors';
import type { ReplyUsage } from '../core/usage';
import { mergeMessages } from './mergeMessages';
import {
  dropPending,
  enqueue,
  forgetGroup,
  localContent,
  pending,
  withLocalContent,
  withQueuedUsage,
} from './writeQueue';
import {
  fromServerGroup,
  toServerGroupUpdate,
  type ChatMode,
  type GroupMemberRecord,
  type GroupMessageRecord,
  type GroupRecord,
  type GroupTaskRecord,
  type ReactionRecord,
  type ServerGroup,
} from './types';

export interface GroupState {
  groups: GroupRecord[];
  activeGroupId: string | null;
  loading: boolean;
  error: string | null;
  loadGroups: () => Promise<void>;
  createGroup: (
    name: string,
    description: string | undefined,
    chatMode: ChatMode,
  ) => Promise<string>;
  updateGroup: (groupId: string, changes: Partial<GroupRecord>) => Promise<void>;
  deleteGroup: (groupId: string) => Promise<void>;
  setActiveGroup: (groupId: string | null) => void;
  addMember: (groupId: string, member: Omit<GroupMemberRecord, 'id'>) => Promise<void>;
  updateMember: (
    groupId: string,
    memberId: string,
    changes: Partial<GroupMemberRecord>,
  ) => Promise<void>;
  removeMember: (groupId: string, memberId: string) => Promise<void>;
  /** Resolves with the new message's id once the server holds it. */
  addMessage: (
    groupId: string,
    message: Omit<GroupMessageRecord, 'id' | 'timestamp'>,
  ) => Promise<string | undefined>;
  /**
   * Appends a message made elsewhere under its own `id` (the time is its own too, or now
   * when it has none). A message whose `id` the group already holds or is writing is ignored.
   */
  receiveMessage: (groupId: string, message: GroupMessageRecord) => Promise<void>;
  /**
   * Shows the new text of a message the server already holds, written by another window
   * (a reply that was a placeholder when it arrived). Changes nothing on the server.
   */
  receiveUpdate: (groupId: string, message: GroupMessageRecord) => void;
  /**
   * Sends a reaction with `send`, in turn with the group's writes, and shows the counts it
   * answers. The server stores the counts itself, so nothing is written back.
   */
  react: (
    groupId: string,
    messageId: string,
    send: () => Promise<ReactionRecord[] | undefined>,
  ) => Promise<void>;
  /** Shows counts the server stored for another window's reaction, in turn with the writes. */
  receiveReactions: (
    groupId: string,
    messageId: string,
    reactions: ReactionRecord[],
  ) => Promise<void>;
  /**
   * Shows the messages the server holds as read from it (the latest page), merged by id into
   * the list shown. Writes nothing; messages waiting to be written stay queued.
   */
  mergeLatest: (groupId: string, latest: readonly GroupMessageRecord[]) => void;
  /**
   * Shows an older history page in front of the list. The page came from the server, so
   * nothing is written; a message the list already shows is not shown twice.
   */
  showOlder: (groupId: string, page: readonly GroupMessageRecord[]) => void;
  /**
   * Edits the list as `edit` makes it from the list current when the write runs, and writes
   * the messages it added or changed (with any text only this window shows so far). A
   * message left out of the edited list is not deleted on the server.
   */
  editMessages: (
    groupId: string,
    edit: (messages: GroupMessageRecord[]) => GroupMessageRecord[],
  ) => Promise<void>;
  /** Writes the messages whose text only this window shows so far (a finished reply). */
  flushReplies: (groupId: string) => Promise<void>;
  /** The id of the sender's latest message, one still waiting to be written included. */
  latestMessageId: (groupId: string, senderId: string) => string | undefined;
  /** Shows `text` as the content of the sender's latest message; written with the next write. */
  updateMessageContent: (groupId: string, senderId: string, text: string) => void;
  /** Shows `text` as the content of one message, by id; written with the next write. */
  setMessageContent: (groupId: string, messageId: string, text: string) => void;
  /**
   * Shows the cost the reply stream reported for a reply; the message's later writes carry it
   * along until the server's copy has its own.
   */
  setMessageUsage: (groupId: string, messageId: string, usage: ReplyUsage) => void;
  createTask: (groupId: string, title: string, assigneeId: string) => Promise<void>;
  updateTaskStatus: (groupId: string, taskId: string, status: string) => Promise<void>;
}

const nowIso = () => new Date().toISOString();

/**
 * `shown` when `fresh` holds the same, so that what is drawn from it (every message bubble reads
 * the members) is not drawn again for each answer of a write.
 */
const unchanged = <T>(shown: T, fresh: T): T =>
  JSON.stringify(shown) === JSON.stringify(fresh) ? shown : fresh;

export const useGroupStore = create<GroupState>()((set, get) => {
  const findGroup = (groupId: string) => get().groups.find((g) => g.id === groupId);

  /** Sends one update and takes the answer as the group's new state. */
  const write = async (groupId: string, changes: Partial<GroupRecord>): Promise<void> => {
    set({ loading: true, error: null });
    try {
      const answer: unknown = await groupsApi.update(groupId, toServerGroupUpdate(changes));
      const received = fromServerGroup(answer as ServerGroup);
      const answered = { ...received, messages: withQueuedUsage(groupId, received.messages) };
      set((state) => ({
        loading: false,
        groups: state.groups.map((g) =>
          g.id === groupId
            ? withLocalContent(
                {
                  ...answered,
                  members: unchanged(g.members, answered.members),
                  tasks: unchanged(g.tasks, answered.tasks),
                  messages: mergeMessages(g.messages, answered.messages),
                },
                answered.messages,
              )
            : g,
        ),
      }));
    } catch (error) {
      set({ loading: false, error: errorText(error, '更新失败') });
      throw error;
    }
  };

  /** Queues a write whose changes are built from the group's state when its turn comes. */
  const writeFrom = (
    groupId: string,
    build: (group: GroupRecord) => Partial<GroupRecord> | null,
  ): Promise<void> => {
    if (!findGroup(groupId)) return Promise.resolve();
    return enqueue(groupId, async () => {
      const group = findGroup(groupId);
      if (!group) return;
      const changes = build(group);
      if (changes) await write(groupId, changes);
    });
  };

  /** Queues the write of the list with `added` at its end; `added` is pending until answered. */
  const append = async (groupId: string, added: GroupMessageRecord): Promise<void> => {
    pending.set(groupId, [...(pending.get(groupId) ?? []), added]);
    try {
      await writeFrom(groupId, (group) => {
        // The queued copy may have had its content updated while it waited. Text that only
        // this window shows so far (a reply in progress) goes along.
        const current = pending.get(groupId)?.find((m) => m.id === added.id) ?? added;
        const unsaved = localContent.get(groupId);
        const changed = group.messages.filter((m) => m.id !== added.id && unsaved?.has(m.id));
        return { messages: [...changed, current] };
      });
    } finally {
      dropPending(groupId, added.id);
    }
  };

  /**
   * Puts `fields` into one message: the queued copy while it waits for its write, and the shown
   * one, which takes its place once the write is answered (both hold it between the answer and
   * the end of the write). False when the group holds no such message.
   */
  const changeMessage = (
    groupId: string,
    messageId: string,
    fields: Partial<GroupMessageRecord>,
  ): boolean => {
    const group = findGroup(groupId);
    if (!group) return false;
    const change = (m: GroupMessageRecord) => (m.id === messageId ? { ...m, ...fields } : m);
    const queued = pending.get(groupId) ?? [];
    const waiting = queued.some((m) => m.id === messageId);
    const shown = group.messages.some((m) => m.id === messageId);
    if (waiting) pending.set(groupId, queued.map(change));
    if (shown) {
      const messages = group.messages.map(change);
      set((state) => ({
        groups: state.groups.map((g) => (g.id === groupId ? { ...g, messages } : g)),
      }));
    }
    return waiting || shown;
  };

  const showReactions = (groupId: string, messageId: string, reactions: ReactionRecord[]) =>
    set((state) => ({
      groups: state.groups.map((g) =>
        g.id !== groupId
          ? g
          : {
              ...g,
              messages: g.messages.map((m) => (m.id === messageId ? { ...m, reactions } : m)),
            },
      ),
    }));

  return {
    groups: [],
    activeGroupId: null,
    loading: false,
    error: null,

    loadGroups: async () => {
      set({ loading: true, error: null });
      try {
        const answer: unknown = await groupsApi.list();
        const list = Array.isArray(answer) ? (answer as ServerGroup[]) : [];
        set({ groups: list.map((g) => withLocalContent(fromServerGroup(g))), loading: false });
      } catch (error) {
        console.error('加载群组失败:', error);
        set({ groups: [], loading: false, error: errorText(error, '加载失败') });
      }
    },

    createGroup: async (name, description, chatMode) => {
      set({ loading: true, error: null });
      try {
        const answer: unknown = await groupsApi.create({ name, description, chat_mode: chatMode });
        const group = fromServerGroup(answer as ServerGroup);
        set((state) => ({ groups: [...state.groups, group], loading: false }));
        return group.id;
      } catch (error) {
        set({ loading: false, error: errorText(error, '创建失败') });
        throw error;
      }
    },

    updateGroup: (groupId, changes) => enqueue(groupId, () => write(groupId, changes)),

    deleteGroup: async (groupId) => {
      set({ loading: true, error: null });
      try {
        await groupsApi.delete(groupId);
        forgetGroup(groupId);
        set((state) => ({
          loading: false,
          groups: state.groups.filter((g) => g.id !== groupId),
          activeGroupId: state.activeGroupId === groupId ? null : state.activeGroupId,
        }));
      } catch (error) {
        set({ loading: false, error: errorText(error, '删除失败') });
        throw error;
      }
    },

    setActiveGroup: (groupId) => set({ activeGroupId: groupId }),

    addMember: (groupId, member) => {
      const added = { ...member, id: crypto.randomUUID() } as GroupMemberRecord;
      return writeFrom(groupId, (group) => ({ members: [...group.members, added] }));
    },

    updateMember: (groupId, memberId, changes) =>
      writeFrom(groupId, (group) => ({
        members: group.members.map((m) => (m.id === memberId ? { ...m, ...changes } : m)),
      })),

    removeMember: (groupId, memberId) =>
      writeFrom(groupId, (group) => ({
        members: group.members.filter((m) => m.id !== memberId),
      })),

    addMessage: async (groupId, message) => {
      if (!findGroup(groupId)) return undefined;
      const added = {
        ...message,
        id: crypto.randomUUID(),
        timestamp: nowIso(),
      } as GroupMessageRecord;
      await append(groupId, added);
      return added.id;
    },

    receiveMessage: async (groupId, message) => {
      const group = findGroup(groupId);
      if (!group || !message.id) return;
      const known = (m: GroupMessageRecord) => m.id === message.id;
      if (group.messages.some(known) || pending.get(groupId)?.some(known)) return;
      await append(groupId, { ...message, timestamp: message.timestamp || nowIso() });
    },

    receiveUpdate: (groupId, message) => {
      // This window's own reply in progress keeps its text.
      if (!message.id || localContent.get(groupId)?.has(message.id)) return;
      set((state) => ({
        groups: state.groups.map((g) =>
          g.id !== groupId
            ? g
            : {
                ...g,
                messages: g.messages.map((m) =>
                  m.id === message.id ? { ...m, ...message, timestamp: m.timestamp } : m,
                ),
              },
        ),
      }));
    },

    // Reactions wait for the writes before them: an answer to a write sent earlier cannot
    // then bring back counts older than the ones shown.
    react: (groupId, messageId, send) =>
      enqueue(groupId, async () => {
        const reactions = await send();
        if (reactions) showReactions(groupId, messageId, reactions);
      }),

    receiveReactions: (groupId, messageId, reactions) =>
      enqueue(groupId, async () => showReactions(groupId, messageId, reactions)),

    mergeLatest: (groupId, latest) => {
      set((state) => ({
        groups: state.groups.map((g) => {
          if (g.id !== groupId) return g;
          const messages = mergeMessages(g.messages, latest);
          return messages === g.messages ? g : withLocalContent({ ...g, messages }, latest);
        }),
      }));
    },

    showOlder: (groupId, page) => {
      set((state) => ({
        groups: state.groups.map((g) => {
          if (g.id !== groupId) return g;
          const shown = new Set(g.messages.map((m) => m.id));
          const older = page.filter((m) => m?.id && !shown.has(m.id));
          return older.length === 0 ? g : { ...g, messages: [...older, ...g.messages] };
        }),
      }));
    },

    editMessages: (groupId, edit) =>
      writeFrom(groupId, (group) => {
        const before = new Map(group.messages.map((m) => [m.id, m]));
        const unsaved = localContent.get(groupId);
        const written = edit(group.messages).filter(
          (m) => before.get(m.id) !== m || unsaved?.has(m.id),
        );
        return written.length > 0 ? { messages: written } : null;
      }),

    flushReplies: (groupId) =>
      writeFrom(groupId, (group) => {
        const unsaved = localContent.get(groupId);
        const written = group.messages.filter((m) => unsaved?.has(m.id));
        return written.length > 0 ? { messages: written } : null;
      }),

    latestMessageId: (groupId, senderId) => {
      const bySender = (m: GroupMessageRecord) => m.senderId === senderId;
      return (
        pending.get(groupId)?.findLast(bySender) ?? findGroup(groupId)?.messages.findLast(bySender)
      )?.id;
    },

    updateMessageContent: (groupId, senderId, text) => {
      const target = get().latestMessageId(groupId, senderId);
      if (target) get().setMessageContent(groupId, target, text);
    },

    setMessageContent: (groupId, messageId, text) => {
      if (!changeMessage(groupId, messageId, { content: text })) return;
      let overrides = localContent.get(groupId);
      if (!overrides) {
        overrides = new Map();
        localContent.set(groupId, overrides);
      }
      overrides.set(messageId, text);
    },

    setMessageUsage: (groupId, messageId, usage) => {
      changeMessage(groupId, messageId, { usage });
    },

    createTask: (groupId, title, assigneeId) => {
      const now = nowIso();
      const task: GroupTaskRecord = {
        id: crypto.randomUUID(),
        title,
        assigneeId,
        status: 'pending',
        createdAt: now,
        updatedAt: now,
      };
      return writeFrom(groupId, (group) => ({ tasks: [...group.tasks, task] }));
    },

    updateTaskStatus: (groupId, taskId, status) =>
      writeFrom(groupId, (group) => ({
        tasks: group.tasks.map((t) =>
          t.id === taskId ? { ...t, status, updatedAt: nowIso() } : t,
        ),
      })),
  };
});
