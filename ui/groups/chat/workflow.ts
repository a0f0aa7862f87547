// The chat screen's side of the project workflow: its status, a start and a reset.
import { rawFetch } from '../../core/request';
import type { WorkflowStatusRecord } from '../board/types';
import { workflowPaths } from '../board/workflowApi';

export type { WorkflowStatusRecord };

/** The group's workflow status, or null when it cannot be read. */
export async function fetchWorkflowStatus(groupId: string): Promise<WorkflowStatusRecord | null> {
  try {
    const response = await rawFetch(workflowPaths.status(groupId));
    if (!response.ok) throw new Error(`请求失败: ${response.status}`);
    return (await response.json()) as WorkflowStatusRecord;
  } catch (error) {
    console.error('加载工作流状态失败:', error);
    return null;
  }
}

/** Asks for a reset; resolves once the server answered, whatever it said. */
export async function resetWorkflow(groupId: string): Promise<void> {
  await rawFetch(workflowPaths.reset(groupId), { method: 'POST' });
}

export interface StartAnswer {
  success?: boolean;
  stage_name?: string;
  prompt?: string;
  actor_id?: string;
  error?: string;
}

export async function postWorkflowStart(groupId: string, userInput: string): Promise<StartAnswer> {
  const response = await rawFetch(workflowPaths.start(groupId), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ user_input: userInput }),
  });
  return (await response.json()) as StartAnswer;
}

export interface StartContext {
  groupId: string;
  members: readonly { id: string; name?: string; nickname?: string }[];
  notify: { success: (text: string) => void; error: (text: string) => void };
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
