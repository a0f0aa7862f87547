/** Member roles, and the instances and models a new member can be bound to. */
import type { InstanceRecord } from '../../core/useInstanceStore';
import type { ModelConfig } from '../../workspace';
import type { GroupMemberRecord } from '../types';

export interface RoleDefinition {
  type: string;
  name: string;
  icon: string;
  description: string;
}

export const ROLE_DEFINITIONS: readonly RoleDefinition[] = [
  {
    type: 'architect',
    name: '架构师',
    icon: '🏗️',
    description: '负责系统架构设计、技术选型、模块划分',
  },
  {
    type: 'frontend',
    name: '前端开发',
    icon: '💻',
    description: '负责用户界面开发、交互实现、前端优化',
  },
  {
    type: 'backend',
    name: '后端开发',
    icon: '🔧',
    description: '负责服务端开发、API设计、数据库设计',
  },
  {
    type: 'tester',
    name: '测试工程师',
    icon: '🧪',
    description: '负责测试用例设计、自动化测试、质量保障',
  },
  {
    type: 'product',
    name: '产品经理',
    icon: '📱',
    description: '负责需求分析、产品设计、文档撰写',
  },
  {
    type: 'devops',
    name: '运维工程师',
    icon: '🚀',
    description: '负责部署运维、环境配置、监控告警',
  },
  { type: 'custom', name: '自定义', icon: '⚙️', description: '自定义角色，可自由配置能力' },
];

/**
 * Every instance of the user can join a group, whatever its group label: the editor puts a new
 * instance into "主控制" by default, and leaving those out left a new user with nothing to add.
 */
export function offeredInstances(instances: readonly InstanceRecord[]): InstanceRecord[] {
  return [...instances];
}

export interface InstanceModel {
  id: string;
  configName: string;
  isDefault: boolean;
}

/**
 * The models of an instance's configurations, in configuration order; a model id listed by
 * an earlier configuration is not offered again.
 */
export function instanceModels(
  instance: Pick<InstanceRecord, 'modelConfigIds'>,
  configs: readonly ModelConfig[],
): InstanceModel[] {
  const models: InstanceModel[] = [];
  const seen = new Set<string>();
  for (const configId of instance.modelConfigIds ?? []) {
    const config = configs.find((c) => String(c.id) === String(configId));
    if (!config) continue;
    for (const model of config.models as (string | { id: string })[]) {
      const id = typeof model === 'string' ? model : model.id;
      if (!id || seen.has(id)) continue;
      seen.add(id);
      models.push({ id, configName: config.name, isDefault: id === config.defaultModel });
    }
  }
  return models;
}

export interface AddMemberInput {
  roleType: string;
  modelId: string;
  nickname?: string;
}

/** The member record a new member is written with (the store gives it its id). */
export function newMember(
  instance: Pick<InstanceRecord, 'id' | 'name'>,
  input: AddMemberInput,
): Omit<GroupMemberRecord, 'id'> {
  const role = ROLE_DEFINITIONS.find((r) => r.type === input.roleType) ?? ROLE_DEFINITIONS[6];
  const nickname = input.nickname?.trim();
  return {
    instance_id: instance.id,
    role: role.type,
    model_config_id: input.modelId,
    name: nickname || `${role.name}-${instance.name}`,
    roleName: role.name,
    roleIcon: role.icon,
    is_active: true,
  };
}

/** What a member row shows as its binding. */
export function memberBinding(member: GroupMemberRecord): string {
  return member.instanceName || member.modelConfigName || member.model_config_id || '未配置';
}

export function memberName(member: GroupMemberRecord): string {
  return member.name || member.nickname || '成员';
}

/** The first 50 characters of the prompt; the ellipsis always follows. */
export function promptPreview(prompt: string): string {
  return `${prompt.slice(0, 50)}...`;
}
