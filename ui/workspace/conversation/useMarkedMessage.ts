// A conversation opened at one message: once the message is drawn it is scrolled to the middle
// of the list and marked for a moment.
import { useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import type { SessionId } from './sessionsApi';

export const MARK_MS = 2000;

/** Where a conversation opens: a session, and in it a message to show. */
export interface OpenAt {
  session: SessionId;
  message?: string;
}

export function useMarkedMessage(
  list: RefObject<HTMLElement | null>,
  messages: readonly unknown[],
) {
  const wanted = useRef<string | null>(null);
  const [id, setId] = useState<string | null>(null);
  const control = useMemo(
    () => ({
      /** Marks this message once a load draws it (null: none). */
      await: (messageId: string | null) => {
        wanted.current = messageId;
      },
      /** Whether a message waits to be shown, so the list does not scroll to its end. */
      pending: () => wanted.current !== null,
    }),
    [],
  );
  useEffect(() => {
    const target = wanted.current;
    if (!target || !list.current) return;
    const row = Array.from(list.current.querySelectorAll<HTMLElement>('[data-message-id]')).find(
      (element) => element.dataset.messageId === target,
    );
    if (!row) return;
    wanted.current = null;
    row.scrollIntoView?.({ block: 'center' });
    setId(target);
  }, [list, messages]);
  useEffect(() => {
    if (!id) return;
    const timer = setTimeout(() => setId(null), MARK_MS);
    return () => clearTimeout(timer);
  }, [id]);
  return { ...control, id };
}
