// Calls of the project workflow. Its raw calls: GETs carry only the bearer credential, POSTs also
// a JSON type; the deliverables are read through the request layer.
import { fetchBlob, rawFetch, request } from '../../core/request';
import type { ActionAnswer } from './types';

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
