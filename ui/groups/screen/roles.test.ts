import { describe, expect, it } from 'vitest';
import type { InstanceRecord } from '../../core/useInstanceStore';
import type { ModelConfig } from '../../workspace';
import { instanceModels, memberBinding, newMember, offeredInstances, promptPreview } from './roles';

const instance = (id: string, group: string, modelConfigIds: (string | number)[] = []) =>
  ({ id, name: `inst-${id}`, group, modelConfigIds }) as InstanceRecord;

const config = (id: string | number, name: string, models: unknown[], defaultModel = '') =>
  ({ id, name, models, defaultModel }) as ModelConfig;

describe('instances offered for membership', () => {
  it("offers every instance whatever its group, in the store's order", () => {
    const list = [
      instance('1', '主控制'),
      instance('2', '开发环境'),
      instance('3', '主控制分组'),
      instance('4', ''),
    ];
    expect(offeredInstances(list).map((i) => i.id)).toEqual(['1', '2', '3', '4']);
  });
});

describe('models of an instance', () => {
  const configs = [
    config(
      1,
      '官方',
      [
        { id: 'gpt-4o', name: 'GPT-4o' },
        { id: 'o1', name: 'o1' },
      ],
      'o1',
    ),
    config('2', '备用', ['gpt-4o', 'deepseek-chat'], 'gpt-4o'),
  ];

  it.each([
    {
      case: 'a model two configurations list is offered once, under the first',
      ids: [1, '2'],
      want: [
        { id: 'gpt-4o', configName: '官方', isDefault: false },
        { id: 'o1', configName: '官方', isDefault: true },
        { id: 'deepseek-chat', configName: '备用', isDefault: false },
      ],
    },
    {
      case: 'configuration order decides the label and the default mark',
      ids: ['2', '1'],
      want: [
        { id: 'gpt-4o', configName: '备用', isDefault: true },
        { id: 'deepseek-chat', configName: '备用', isDefault: false },
        { id: 'o1', configName: '官方', isDefault: true },
      ],
    },
    { case: 'an id the store does not hold adds nothing', ids: ['9'], want: [] },
    { case: 'no configurations', ids: [], want: [] },
  ])('$case', ({ ids, want }) => {
    expect(instanceModels(instance('x', 'g', ids), configs)).toEqual(want);
  });
});

describe('a new member', () => {
  it.each([
    { nickname: undefined, name: '前端开发-构建机' },
    { nickname: '   ', name: '前端开发-构建机' },
    { nickname: ' 小明 ', name: '小明' },
  ])('nickname "$nickname" gives the name $name', ({ nickname, name }) => {
    const member = newMember(
      { id: 'i9', name: '构建机' },
      { roleType: 'frontend', modelId: 'gpt-4o', nickname },
    );
    expect(member).toEqual({
      instance_id: 'i9',
      role: 'frontend',
      model_config_id: 'gpt-4o',
      name,
      roleName: '前端开发',
      roleIcon: '💻',
      is_active: true,
    });
  });
});

describe('member row texts', () => {
  it.each([
    [{ instanceName: 'A', modelConfigName: 'B', model_config_id: 'C' }, 'A'],
    [{ modelConfigName: 'B', model_config_id: 'C' }, 'B'],
    [{ model_config_id: 'C' }, 'C'],
    [{}, '未配置'],
  ])('binding of %o is %s', (fields, shown) => {
    expect(memberBinding({ id: 'm', ...fields })).toBe(shown);
  });

  it('a short prompt still ends with the ellipsis; a long one is cut at 50', () => {
    expect(promptPreview('一'.repeat(30))).toBe(`${'一'.repeat(30)}...`);
    expect(promptPreview('二'.repeat(80))).toBe(`${'二'.repeat(50)}...`);
  });
});
