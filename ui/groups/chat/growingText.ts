// The text of replies still growing, kept apart from the group's message list: a new piece of a
// reply redraws the one bubble that shows it, and nothing else that reads the list.
import { useCallback, useSyncExternalStore } from 'react';

const texts = new Map<string, string>();
const listeners = new Map<string, Set<() => void>>();

const tell = (messageId: string) => listeners.get(messageId)?.forEach((listener) => listener());

export const growingText = {
  /** The text shown so far for a growing message, or undefined when it is not growing. */
  get: (messageId: string) => texts.get(messageId),
  show: (messageId: string, text: string) => {
    if (texts.get(messageId) === text) return;
    texts.set(messageId, text);
    tell(messageId);
  },
  /** The message stopped growing: its bubble shows the list's text again. */
  end: (messageId: string) => {
    if (texts.delete(messageId)) tell(messageId);
  },
};

function subscribe(messageId: string, listener: () => void) {
  let set = listeners.get(messageId);
  if (!set) {
    set = new Set();
    listeners.set(messageId, set);
  }
  set.add(listener);
  return () => {
    set.delete(listener);
    if (set.size === 0 && listeners.get(messageId) === set) listeners.delete(messageId);
  };
}

/** The growing text of a message, or undefined; the caller redraws when it changes. */
export function useGrowingText(messageId: string): string | undefined {
  const listen = useCallback((listener: () => void) => subscribe(messageId, listener), [messageId]);
  const read = useCallback(() => texts.get(messageId), [messageId]);
  return useSyncExternalStore(listen, read);
}
