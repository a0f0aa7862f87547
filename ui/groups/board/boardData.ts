// What the board shows, worked out from the server's records.
import type { GroupMemberRecord } from '../types';
import type {
  BoardStage,
  KanbanRecord,
  WorkflowLogEntry,
  WorkflowStatusRecord,
  WorkflowTemplateRecord,
} from './types';

/** Log entries shown at most, newest first. */
export const LOG_LIMIT = 20;

export type BoardLayout = 'start' | 'running' | 'completed';

export function boardLayout(status: WorkflowStatusRecord | null): BoardLayout {
  if (!status || !status.status || status.status === 'idle') return 'start';
  return status.status === 'completed' ? 'completed' : 'running';
}

/** Stages at which the run waits for the user's own verdict. */
const VERDICT_STAGES = new Set(['testing', 'user_acceptance']);

/**
 * Where the tester's verdict stands in a running testing stage: taken when the report is in
 * (`step` "waiting_gate"), or when the status carries no `step` at all; not possible while the
 * stage is blocked (only a retry helps) or still at work.
 */
export function testingVerdict(status: WorkflowStatusRecord): 'ready' | 'blocked' | 'working' {
  if (!status.step || status.step === 'waiting_gate') return 'ready';
  return status.step === 'blocked' ? 'blocked' : 'working';
}

/** The run waits for the user's verdict (the tester's or the acceptance), not for a member. */
export function awaitsVerdict(status: WorkflowStatusRecord): boolean {
  if (status.status !== 'running' || !VERDICT_STAGES.has(status.stage ?? '')) return false;
  return !status.step || status.step === 'waiting_gate';
}

/** Progress by task name over all lists; a later task of the same name wins. */
export function taskProgress(kanban: KanbanRecord | null | undefined): Map<string, number> {
  const byName = new Map<string, number>();
  if (!kanban) return byName;
  const lists = [kanban.pending, kanban.in_progress, kanban.completed, kanban.blocked];
  for (const list of lists) {
    for (const task of list ?? []) {
      if (task?.name) byName.set(task.name, Number(task.progress) || 0);
    }
  }
  return byName;
}

/** One stage per template stage, in template order, placed by the run's status. */
export function buildStages(
  template: WorkflowTemplateRecord,
  status: WorkflowStatusRecord,
  progress: ReadonlyMap<string, number>,
): BoardStage[] {
  const done = new Set(status.completed_stages ?? []);
  const current = status.current_stage?.id;
  return (template.stages ?? []).map((stage) => {
    const state = done.has(stage.id)
      ? 'completed'
      : stage.id === current
        ? 'in_progress'
        : 'pending';
    return {
      id: stage.id,
      name: stage.name,
      actor_role: stage.actor_role ?? '',
      description: stage.description ?? '',
      deliverables: stage.deliverables ?? [],
      status: state,
      progress:
        state === 'completed' ? 100 : state === 'in_progress' ? (progress.get(stage.name) ?? 0) : 0,
    };
  });
}

export interface BoardFigures {
  completed: number;
  total: number;
  percent: number;
  /** Index of the first stage in progress, -1 when none is. */
  position: number;
}

export function boardFigures(stages: readonly BoardStage[]): BoardFigures {
  const completed = stages.filter((s) => s.status === 'completed').length;
  const total = stages.length;
  return {
    completed,
    total,
    percent: total ? Math.round((completed / total) * 100) : 0,
    position: stages.findIndex((s) => s.status === 'in_progress'),
  };
}

/** The newest entries of a log kept oldest first, newest first. */
export function latestLogs(logs: readonly WorkflowLogEntry[] | undefined): WorkflowLogEntry[] {
  return (logs ?? []).slice(-LOG_LIMIT).reverse();
}

/** The first member whose role name is the role, or whose name contains it. */
export function memberOfRole(
  members: readonly GroupMemberRecord[],
  role: string | undefined,
): GroupMemberRecord | undefined {
  if (!role) return undefined;
  return members.find((m) => m.roleName === role || (m.name ?? '').includes(role));
}

/** A member shown as playing a stage. */
export interface StageMember {
  key: string;
  icon: string;
  name: string;
}

/**
 * The members who play a stage and why: the server's casting when it names the stage, else the
 * member of each role of the stage's role text ("前端工程师/后端工程师" names two).
 */
export function stageMembers(
  status: WorkflowStatusRecord | null | undefined,
  members: readonly GroupMemberRecord[],
  stageId: string | undefined,
  role: string | undefined,
): { members: StageMember[]; reason: string } {
  const cast = stageId ? status?.casting?.find((c) => c.stage_id === stageId) : undefined;
  if (cast && Array.isArray(cast.members)) {
    return {
      members: cast.members.map((m) => {
        const own = members.find((g) => g.id === m.id);
        return {
          key: m.id,
          icon: own?.roleIcon || m.role_icon || '🤖',
          name: own?.name || own?.nickname || m.name || '',
        };
      }),
      reason: cast.reason ?? '',
    };
  }
  const found: StageMember[] = [];
  for (const part of (role ?? '').split('/')) {
    const member = memberOfRole(members, part.trim());
    if (member && !found.some((f) => f.key === member.id)) {
      found.push({
        key: member.id,
        icon: member.roleIcon || '🤖',
        name: member.name || member.nickname || '',
      });
    }
  }
  return { members: found, reason: '' };
}
