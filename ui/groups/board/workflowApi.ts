// Calls of the project workflow, for every screen that shows it (the board, the chat header and
// the group settings). Its raw calls: GETs carry only the bearer credential, the board's POSTs
// a JSON body; the deliverables are read through the request layer.
import { fetchBlob, rawFetch, rawJson, request } from '../../core/request';
import type { ActionAnswer, WorkflowStatusRecord } from './types';

const base = (groupId: string) => `/api/workflows/groups/${groupId}`;

/** A GET whose answer must be 2xx JSON; anything else rejects. */
async function getJson<T>(path: string): Promise<T> {
  const answer = await rawJson.get(path);
  if (!answer.ok) throw new Error(`请求失败: ${answer.status}`);
  if (answer.body === null) throw new Error('响应解析失败');
  return answer.body as T;
}

/** A POST (always with a JSON body) whose answer is read as JSON whatever its status. */
async function postJson<T>(path: string, body: unknown = {}): Promise<T> {
  const answer = await rawJson.post(path, body);
  if (answer.body === null) throw new Error('响应解析失败');
  return answer.body as T;
}

/** A board action's POST; `success` in its answer decides. */
const post = (path: string, body?: unknown) => postJson<ActionAnswer>(path, body);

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

export function postWorkflowStart(groupId: string, userInput: string): Promise<StartAnswer> {
  return postJson<StartAnswer>(workflowPaths.start(groupId), { user_input: userInput });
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
