// Calls of the project workflow, for every screen that shows it (the board, the chat header and
// the group settings). Its raw calls: GETs carry only the bearer credential, the board's POSTs
// also a JSON type; the deliverables are read through the request layer.
import { fetchBlob, rawFetch, request } from '../../core/request';
import type { ActionAnswer, WorkflowStatusRecord } from './types';

const base = (groupId: string) => `/api/workflows/groups/${groupId}`;

/** A GET whose answer must be 2xx JSON; anything else rejects. */
async function getJson<T>(path: string): Promise<T> {
  const response = await rawFetch(path);
  if (!response.ok) throw new Error(`请求失败: ${response.status}`);
  return (await response.json()) as T;
}

/** A POST whose answer is read as JSON whatever its status; `success` decides. */
async function post(path: string, body?: unknown): Promise<ActionAnswer> {
  const init: RequestInit = { method: 'POST', headers: { 'Content-Type': 'application/json' } };
  if (body !== undefined) init.body = JSON.stringify(body);
  const response = await rawFetch(path, init);
  return ((await response.json()) ?? {}) as ActionAnswer;
}

/** The workflow's addresses; every screen builds them here. */
export const workflowPaths = {
  status: (groupId: string) => `${base(groupId)}/status`,
  start: (groupId: string) => `${base(groupId)}/start`,
  reset: (groupId: string) => `${base(groupId)}/reset`,
  templates: () => '/api/workflows/templates',
  interrupted: (groupId: string) => `${base(groupId)}/interrupted`,
  kanban: (groupId: string) => `/api/groups/${groupId}/tasks/kanban`,
};

export const workflowApi = {
  get: getJson,
  retry: (groupId: string, stageId?: string) =>
    post(`${base(groupId)}/retry`, stageId === undefined ? {} : { output: stageId }),
  reset: (groupId: string) => post(workflowPaths.reset(groupId)),
  testingPass: (groupId: string) => post(`${base(groupId)}/testing-pass`),
  assignIssue: (groupId: string, issueType: IssueType, issues: string) =>
    post(`${base(groupId)}/assign-issue`, { issue_type: issueType, issues }),
  userAcceptance: (groupId: string, passed: boolean, issues: string) =>
    post(`${base(groupId)}/user-acceptance?passed=${passed}&issues=${encodeURIComponent(issues)}`),
  /** The Markdown export's text; an answer outside 2xx rejects. */
  exportMarkdown: async (groupId: string) => {
    const response = await rawFetch(`${base(groupId)}/export-markdown`);
    if (!response.ok) throw new Error('导出失败');
    return response.text();
  },
};

/** The group's workflow status, or null when it cannot be read. */
export async function fetchWorkflowStatus(groupId: string): Promise<WorkflowStatusRecord | null> {
  try {
    return await getJson<WorkflowStatusRecord>(workflowPaths.status(groupId));
  } catch (error) {
    console.error('加载工作流状态失败:', error);
    return null;
  }
}

/**
 * The settings' reset: a bare POST that resolves once the server answered, whatever it said (the
 * board's `workflowApi.reset` reads the answer and sends a JSON type).
 */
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

export const deliverablesApi = {
  getGroupDeliverables: <T = unknown>(groupId: string) =>
    request<{ deliverables: T[] }>(`${base(groupId)}/deliverables`),
  getStageDeliverables: (groupId: string, stage: string) =>
    request<unknown>(`${base(groupId)}/stages/${stage}/deliverables`),
  getDeliverableDetail: (groupId: string, deliverableId: string | number) =>
    request<unknown>(`${base(groupId)}/deliverables/${deliverableId}`),
  getStageInputs: (groupId: string, stage: string) =>
    request<unknown>(`${base(groupId)}/stages/${stage}/inputs`),
  /** Raw call: the archive as a blob; a non-2xx answer rejects with "导出失败". */
  exportDeliverablesZip: async (groupId: string) =>
    (await fetchBlob(`${base(groupId)}/export-zip`)).blob,
};

export type IssueType = 'frontend' | 'backend' | 'both';
