// The workflow status of each open group, one record per group shared by the chat header, the
// group settings and the board. It is read again on a live `workflow_update` and after each
// action, and whatever read it last (the chat screen or the board) writes it here.
import { create } from 'zustand';
import { announceGate } from './gateNotices';
import type { WorkflowStatusRecord } from './types';
import { fetchWorkflowStatus } from './workflowApi';

interface WorkflowStatusState {
  byGroup: Record<string, WorkflowStatusRecord | null>;
}

const useWorkflowStatusStore = create<WorkflowStatusState>(() => ({ byGroup: {} }));

/** The group's status as last read; null before the first read or when it could not be read. */
export function useWorkflowStatus(groupId: string): WorkflowStatusRecord | null {
  return useWorkflowStatusStore((s) => s.byGroup[groupId] ?? null);
}

export function setWorkflowStatus(groupId: string, status: WorkflowStatusRecord | null): void {
  announceGate(groupId, useWorkflowStatusStore.getState().byGroup[groupId], status);
  useWorkflowStatusStore.setState((s) => ({ byGroup: { ...s.byGroup, [groupId]: status } }));
}

/** Reads the group's status from the server; a failed read leaves null. */
export async function reloadWorkflowStatus(groupId: string): Promise<void> {
  setWorkflowStatus(groupId, await fetchWorkflowStatus(groupId));
}

/** Drops the group's record once no screen shows the group. */
export function forgetWorkflowStatus(groupId: string): void {
  useWorkflowStatusStore.setState((s) => {
    const byGroup = { ...s.byGroup };
    delete byGroup[groupId];
    return { byGroup };
  });
}
