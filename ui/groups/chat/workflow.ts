// The chat screen's start of the project workflow: the first stage's prompt goes to its member.
import type { Toasts } from '../../core/toasts';
import type { WorkflowStatusRecord } from '../board/types';
import { postWorkflowStart, type StartAnswer } from '../board/workflowApi';

export type { WorkflowStatusRecord };

export interface StartContext {
  groupId: string;
  members: readonly { id: string; name?: string; nickname?: string }[];
  notify: Pick<Toasts, 'success' | 'error'>;
  reloadStatus: () => void;
  /** Puts the prepared text into the composer and sends it a moment later. */
  setInputAndSend: (text: string) => void;
}

/** Starts the group's workflow and hands the first stage's prompt to its member. */
export async function startWorkflow(context: StartContext, userInput: string): Promise<void> {
  let answer: StartAnswer;
  try {
    answer = await postWorkflowStart(context.groupId, userInput);
  } catch {
    context.notify.error('启动工作流失败');
    return;
  }
  if (!answer?.success) {
    context.notify.error(answer?.error || '启动失败');
    return;
  }
  context.notify.success(`工作流已启动：${answer.stage_name ?? ''}`);
  context.reloadStatus();
  if (!answer.prompt || !answer.actor_id) return;
  const actor = context.members.find((m) => m.id === answer.actor_id);
  if (!actor) return;
  context.setInputAndSend(`@${actor.name || actor.nickname || ''} ${answer.prompt}`);
}
