// The board's actions: what each sends and the toasts that tell its outcome.
import { workflowApi, type IssueType } from './workflowApi';
import type { ActionAnswer } from './types';

export interface BoardAction {
  send: (groupId: string) => Promise<ActionAnswer>;
  /** Shown on success when the answer has no `message`. */
  success: string;
  /** Shown on success whatever the answer says. */
  fixedSuccess?: string;
  /** Shown on `success` false when the answer has no `error`. */
  failure: string;
  /** Shown when the request fails or its answer is not JSON. */
  exception: string;
}

export const ISSUE_TARGETS: Record<IssueType, { button: string; title: string }> = {
  frontend: { button: '分配给前端工程师', title: '前端工程师' },
  backend: { button: '分配给后端工程师', title: '后端工程师' },
  both: { button: '分配给前后端', title: '前后端工程师' },
};

/** Sent as the issues of a rejection when the user wrote none. */
export const DEFAULT_REJECTION = '用户验收发现问题';

export const boardActions = {
  /** Re-runs that stage, or without a stage continues the current one. */
  retry: (stageId?: string): BoardAction => ({
    send: (groupId) => workflowApi.retry(groupId, stageId),
    success: '已重试该阶段',
    failure: '重试失败',
    exception: '重试失败',
  }),
  reset: (): BoardAction => ({
    send: (groupId) => workflowApi.reset(groupId),
    success: '',
    fixedSuccess: '工作流已重置，请重新启动项目',
    failure: '重置失败',
    exception: '重置失败',
  }),
  testingPass: (): BoardAction => ({
    send: (groupId) => workflowApi.testingPass(groupId),
    success: '测试通过',
    failure: '操作失败',
    exception: '操作失败',
  }),
  assignIssue: (issueType: IssueType, issues: string): BoardAction => ({
    send: (groupId) => workflowApi.assignIssue(groupId, issueType, issues),
    success: '问题已分配',
    failure: '分配失败',
    exception: '分配失败',
  }),
  accept: (): BoardAction => ({
    send: (groupId) => workflowApi.userAcceptance(groupId, true, ''),
    success: '操作成功',
    failure: '操作失败',
    exception: '操作失败',
  }),
  reject: (issues: string): BoardAction => ({
    send: (groupId) => workflowApi.userAcceptance(groupId, false, issues || DEFAULT_REJECTION),
    success: '操作成功',
    failure: '操作失败',
    exception: '操作失败',
  }),
};
