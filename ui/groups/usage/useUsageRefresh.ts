// Keeps the open group's ledger current: read on opening, after each send or retry has ended
// and whenever the run was heard to change.
import { useEffect } from 'react';
import type { StoreApi } from 'zustand/vanilla';
import { useUsageStore } from './usageStore';

export function useUsageRefresh(
  groupId: string,
  conversation: StoreApi<{ sending: boolean }>,
  runHeard: number,
) {
  useEffect(() => {
    void useUsageStore.getState().load(groupId);
  }, [groupId, runHeard]);
  useEffect(
    () =>
      conversation.subscribe((now, before) => {
        if (before.sending && !now.sending) void useUsageStore.getState().load(groupId);
      }),
    [groupId, conversation],
  );
}
