// A stretch of the group's history away from its latest messages: the page around one message,
// grown by older and newer pages as the user scrolls. Once it reaches the latest message it is
// handed to the group's own list, which the live channel keeps current from there.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { groupsApi } from '../../../core/api';
import { errorText } from '../../../core/errors';
import type { GroupMessageRecord } from '../../types';
import { useGroupStore } from '../../useGroupStore';

/** Counts jumps across all windows, so that no two jumps share a number. */
let jumps = 0;

export const AROUND_PAGE = 100;
/** A message this close to the oldest one the list holds is read with its older neighbours. */
export const EDGE_ROWS = 10;
export const WINDOW_PAGE = 50;

export interface MessageFocus {
  id: string;
  /** Counts the jumps, so that a jump to the same message again scrolls again. */
  seq: number;
}

export interface WindowState {
  /** The stretch shown instead of the group's list, or null while the list is shown. */
  messages: GroupMessageRecord[] | null;
  hasOlder: boolean;
  hasNewer: boolean;
  loading: boolean;
  focus: MessageFocus | null;
}

const pageOf = (answer: { messages?: unknown } | null | undefined): GroupMessageRecord[] =>
  Array.isArray(answer?.messages) ? (answer.messages as GroupMessageRecord[]) : [];

/** `page` joined to `list` on the given side, leaving out the messages `list` holds. */
function joined(
  list: readonly GroupMessageRecord[],
  page: readonly GroupMessageRecord[],
  side: 'older' | 'newer',
): GroupMessageRecord[] {
  const shown = new Set(list.map((m) => m.id));
  const fresh = page.filter((m) => m?.id && !shown.has(m.id));
  return side === 'older' ? [...fresh, ...list] : [...list, ...fresh];
}

export interface MessageWindow {
  store: StoreApi<WindowState>;
  /** Shows the message in its place; resolves false (after `onError`) when it cannot. */
  jumpTo: (messageId: string) => Promise<boolean>;
  loadOlder: () => Promise<void>;
  loadNewer: () => Promise<void>;
}

/**
 * `setHasOlder` tells the group's list whether older pages exist when the stretch is handed
 * to it; `onError` shows a failure.
 */
export function createMessageWindow(
  groupId: string,
  setHasOlder: (hasOlder: boolean) => void,
  onError: (text: string) => void,
): MessageWindow {
  const store = createStore<WindowState>()(() => ({
    messages: null,
    hasOlder: false,
    hasNewer: false,
    loading: false,
    focus: null,
  }));
  const set = store.setState;
  const groups = useGroupStore.getState;
  let asked = 0;

  const listed = () => groups().groups.find((g) => g.id === groupId)?.messages ?? [];

  /** Puts a stretch that runs to the latest message into the group's list and shows that. */
  const handOver = (messages: readonly GroupMessageRecord[], hasOlder: boolean) => {
    groups().showOlder(groupId, messages);
    setHasOlder(hasOlder);
    set({ messages: null, hasNewer: false });
  };

  const jumpTo = async (messageId: string) => {
    const ticket = ++asked;
    const focus = () => set({ focus: { id: messageId, seq: ++jumps } });
    // A page asked for before is not waited for any longer.
    if (store.getState().messages?.some((m) => m.id === messageId)) {
      set({ loading: false });
      focus();
      return true;
    }
    // In the list with its older neighbours: shown where it is. Near the list's oldest end
    // the page around it is read (whether older messages exist is known only once asked).
    const at = listed().findIndex((m) => m.id === messageId);
    if (at >= EDGE_ROWS) {
      set({ messages: null, hasNewer: false, loading: false });
      focus();
      return true;
    }
    set({ loading: true });
    try {
      const answer = await groupsApi.getMessages<GroupMessageRecord>(groupId, {
        around: messageId,
        limit: AROUND_PAGE,
      });
      if (ticket !== asked) return false;
      const page = pageOf(answer);
      const hasOlder = Boolean(answer?.has_more);
      if (answer?.has_newer) set({ messages: page, hasOlder, hasNewer: true });
      else handOver(page, hasOlder);
      focus();
      return true;
    } catch (error) {
      if (ticket === asked) onError(errorText(error, '加载消息失败'));
      return false;
    } finally {
      if (ticket === asked) set({ loading: false });
    }
  };

  const grow = async (side: 'older' | 'newer') => {
    const state = store.getState();
    const list = state.messages;
    if (!list || list.length === 0 || state.loading) return;
    if (side === 'older' ? !state.hasOlder : !state.hasNewer) return;
    const ticket = asked;
    set({ loading: true });
    try {
      const edge = side === 'older' ? list[0] : list[list.length - 1];
      const options =
        side === 'older'
          ? { before: edge.timestamp, limit: WINDOW_PAGE }
          : { after: edge.timestamp, limit: WINDOW_PAGE };
      const answer = await groupsApi.getMessages<GroupMessageRecord>(groupId, options);
      if (ticket !== asked) return;
      const messages = joined(store.getState().messages ?? list, pageOf(answer), side);
      if (side === 'older') set({ messages, hasOlder: Boolean(answer?.has_more) });
      else if (answer?.has_newer) set({ messages });
      else handOver(messages, store.getState().hasOlder);
    } catch (error) {
      if (ticket === asked) onError(errorText(error, '加载消息失败'));
    } finally {
      if (ticket === asked) set({ loading: false });
    }
  };

  return {
    store,
    jumpTo,
    loadOlder: () => grow('older'),
    loadNewer: () => grow('newer'),
  };
}
