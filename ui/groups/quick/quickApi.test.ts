import { describe, expect, it } from 'vitest';
import { buildRequestBody } from './quickApi';
import { SCENARIO_TEMPLATES } from './templates';

const cloud = SCENARIO_TEMPLATES.find((t) => t.name === '运维部署组')!;

describe('quick group request body', () => {
  it.each([
    {
      case: 'the form untouched apart from the task',
      values: { task: '做一个博客' },
      template: null,
      body: { task_description: '做一个博客', allow_model_reuse: true },
    },
    {
      case: 'reuse switched off and a name',
      values: { task: 't', groupName: '博客组', allowModelReuse: false },
      template: null,
      body: { task_description: 't', group_name: '博客组', allow_model_reuse: false },
    },
    {
      case: 'preferred roles without a template',
      values: { task: 't', preferredRoles: ['writer', 'reviewer'] },
      template: null,
      body: {
        task_description: 't',
        allow_model_reuse: true,
        preferred_roles: ['writer', 'reviewer'],
      },
    },
    {
      case: 'a template: its presets unchanged, no preferred roles',
      values: { task: cloud.task, groupName: cloud.name, preferredRoles: ['writer'] },
      template: cloud,
      body: {
        task_description: cloud.task,
        group_name: '运维部署组',
        allow_model_reuse: true,
        preset_members: cloud.presets,
      },
    },
  ])('$case', ({ values, template, body }) => {
    expect(buildRequestBody(values, template)).toEqual(body);
  });

  it('"运维部署组" brings its three presets', () => {
    expect(cloud.task.startsWith('负责云服务部署和运维，包括：服务器配置')).toBe(true);
    expect(cloud.presets.map((p) => p.memberName)).toEqual(['运维小运', 'DevOps小D', '安全小安']);
    expect(Object.keys(cloud.presets[0])).toEqual([
      'roleName',
      'roleIcon',
      'memberName',
      'responsibilities',
      'systemPrompt',
    ]);
  });
});
