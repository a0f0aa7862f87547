// A desktop notice when a group's run comes to a stage that waits for the user's verdict
// (the tester's report or the acceptance).
import { notifyDesktop } from '../../core/desktopNotices';
import { useGroupStore } from '../useGroupStore';
import { awaitsVerdict } from './boardData';
import type { WorkflowStatusRecord } from './types';

const GATE_TEXTS: Record<string, string> = {
  testing: '测试结果等待你的确认',
  user_acceptance: '交付物等待你的验收',
};

/**
 * Announces `next` when it waits for a verdict that `previous` did not. Without a previous
 * reading (the screen has just opened the group) nothing has changed while the user was away.
 */
export function announceGate(
  groupId: string,
  previous: WorkflowStatusRecord | null | undefined,
  next: WorkflowStatusRecord | null,
): void {
  if (previous === undefined || !next || !awaitsVerdict(next)) return;
  if (previous && awaitsVerdict(previous) && previous.stage === next.stage) return;
  const group = useGroupStore.getState().groups.find((g) => g.id === groupId);
  notifyDesktop({
    title: group?.name || '项目工作流',
    body: GATE_TEXTS[next.stage ?? ''] ?? '项目等待你的决定',
    route: `/groups/${groupId}/chat`,
  });
}
