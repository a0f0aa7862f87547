/** The one-step group build: its request body and the raw call to the platform server. */
import { detailOf } from '../../core/errors';
import { rawJson } from '../../core/request';
import type { PresetMemberRecord, ScenarioTemplate } from './templates';

export interface QuickGroupRequest {
  task_description: string;
  group_name?: string;
  allow_model_reuse: boolean;
  preset_members?: PresetMemberRecord[];
  preferred_roles?: string[];
}

export interface QuickGroupMember {
  id: string;
  roleIcon?: string;
  roleName?: string;
  name?: string;
  modelConfigName?: string;
}

export interface TaskBreakdownEntry {
  name: string;
  description: string;
  assignee?: string;
}

export interface QuickGroupResult {
  group: { id: string | number; name: string };
  members: QuickGroupMember[];
  taskBreakdown?: TaskBreakdownEntry[];
}

/** The form as the user left it. */
export interface QuickFormValues {
  task: string;
  groupName?: string;
  preferredRoles?: string[];
  allowModelReuse?: boolean;
}

/**
 * The request body: the name only when one is given, reuse on unless switched off, the
 * chosen template's presets unchanged, and the preferred roles when no template is chosen.
 */
export function buildRequestBody(
  values: QuickFormValues,
  template: ScenarioTemplate | null,
): QuickGroupRequest {
  const body: QuickGroupRequest = {
    task_description: values.task,
    allow_model_reuse: values.allowModelReuse ?? true,
  };
  if (values.groupName) body.group_name = values.groupName;
  if (template) {
    if (template.presets.length > 0) body.preset_members = template.presets;
  } else if (values.preferredRoles && values.preferredRoles.length > 0) {
    body.preferred_roles = values.preferredRoles;
  }
  return body;
}

export const QUICK_GROUPS_PATH = '/api/quick-groups';

/** Posts the build; a non-2xx answer fails with its `detail`, or "创建失败" without one. */
export async function postQuickGroup(body: QuickGroupRequest): Promise<QuickGroupResult> {
  const answer = await rawJson.post(QUICK_GROUPS_PATH, body);
  if (!answer.ok) throw new Error(detailOf(answer.body) ?? '创建失败');
  const result = answer.body as QuickGroupResult | null;
  if (!result || typeof result !== 'object' || !result.group || !Array.isArray(result.members)) {
    throw new Error('响应解析失败');
  }
  return result;
}
