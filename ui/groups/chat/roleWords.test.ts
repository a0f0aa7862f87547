import { describe, expect, it } from 'vitest';
import { SCENARIO_TEMPLATES } from '../quick/templates';
import { ROLE_DEFINITIONS } from '../screen/roles';
import type { GroupMemberRecord } from '../types';
import { mentionCandidates } from './composer/mentionCandidates';
import { parseMentions, selectResponders } from './mentions';

// Every role a member can be given on the groups screen or by the quick builder.
const offered = [
  ...ROLE_DEFINITIONS.map((r) => r.name),
  ...SCENARIO_TEMPLATES.flatMap((t) => t.presets.map((p) => p.roleName)),
  // Roles the team builder adds by itself when no template is chosen.
  '项目经理',
  '全栈工程师',
  '安全专家',
  '数据分析师',
  '市场研究员',
  '客服专员',
  '运营专员',
];

describe('role mentions', () => {
  it.each([...new Set(offered)])('"@%s" addresses exactly the members of that role', (role) => {
    const members: GroupMemberRecord[] = [
      { id: 'a', name: '甲', roleName: role },
      { id: 'b', name: '乙', roleName: role === '产品经理' ? '架构师' : '产品经理' },
    ];
    expect(parseMentions(`@${role} 请开始`, members).roles).toEqual([role]);
    expect(selectResponders(`@${role} 请开始`, members).map((m) => m.id)).toEqual(['a']);
    // The picker offers the role, so choosing it writes a mention that works.
    expect(
      mentionCandidates(members)
        .filter((c) => c.kind === 'role')
        .map((c) => c.name),
    ).toContain(role);
  });

  it('the picker offers a role once and leaves out names no mention addresses', () => {
    const members: GroupMemberRecord[] = [
      { id: '1', name: '文案小雅', roleName: '文案撰写师' },
      { id: '2', name: '文案二号', roleName: '文案撰写师' },
      { id: '3', name: '自造', role: 'custom', roleName: '吟游诗人' },
      { id: '4', name: '无角色' },
    ];
    expect(
      mentionCandidates(members)
        .filter((c) => c.kind === 'role')
        .map((c) => c.name),
    ).toEqual(['文案撰写师']);
  });
});
