// Jumping to one message of the open group: the address's `?message=<id>` (a search result)
// or a call of `jumpTo` (the find bar) scrolls the chat to it with its neighbours loaded.
import { useEffect, useMemo, useRef } from 'react';
import { useLocation, useSearchParams } from 'react-router-dom';
import type { StoreApi } from 'zustand/vanilla';
import type { ConversationState } from '../conversationState';
import { createMessageWindow } from './messageWindow';

export function useMessageJump(
  groupId: string,
  conversation: StoreApi<ConversationState>,
  ready: boolean,
  onError: (text: string) => void,
) {
  const report = useRef(onError);
  useEffect(() => {
    report.current = onError;
  });
  const jump = useMemo(
    () =>
      createMessageWindow(
        groupId,
        (hasMore) => conversation.setState({ hasMore }),
        (text) => report.current(text),
      ),
    [groupId, conversation],
  );
  const [params] = useSearchParams();
  const wanted = params.get('message');
  // Each visit of the address jumps, the same message chosen again too.
  const visit = useLocation().key;
  useEffect(() => {
    if (ready && wanted) void jump.jumpTo(wanted);
  }, [ready, wanted, visit, jump]);
  return jump;
}
