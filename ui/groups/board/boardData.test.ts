import { describe, expect, it } from 'vitest';
import { formatServerTime } from '../../core/serverTime';
import {
  boardFigures,
  boardLayout,
  buildStages,
  latestLogs,
  memberOfRole,
  taskProgress,
} from './boardData';
import type { WorkflowStatusRecord, WorkflowTemplateRecord } from './types';

const template: WorkflowTemplateRecord = {
  name: '软件开发',
  stages: ['requirements', 'design', 'development', 'testing', 'user_acceptance'].map((id) => ({
    id,
    name: `阶段-${id}`,
    actor_role: '角色',
  })),
};

describe('stages and figures', () => {
  it('places 2 of 5 stages done at 40%, 2/5, with the third in progress', () => {
    const status: WorkflowStatusRecord = {
      status: 'running',
      completed_stages: ['requirements', 'design'],
      current_stage: { id: 'development', name: '阶段-development' },
    };
    const stages = buildStages(template, status, new Map([['阶段-development', 30]]));
    expect(stages.map((s) => [s.status, s.progress])).toEqual([
      ['completed', 100],
      ['completed', 100],
      ['in_progress', 30],
      ['pending', 0],
      ['pending', 0],
    ]);
    expect(boardFigures(stages)).toEqual({ completed: 2, total: 5, percent: 40, position: 2 });
    // Missing optional fields are filled in.
    expect(stages[0]).toMatchObject({ description: '', deliverables: [] });
  });

  it('gives no stages 0% rather than a division by zero', () => {
    expect(boardFigures([])).toEqual({ completed: 0, total: 0, percent: 0, position: -1 });
  });

  it('takes a stage progress from the last task of its name across the lists', () => {
    const progress = taskProgress({
      pending: [{ progress: 99 }],
      in_progress: [{ name: '开发', progress: 30 }],
      completed: [{ name: '开发', progress: 60 }, { name: '测试' }],
    });
    expect(progress.get('开发')).toBe(60);
    expect(progress.get('测试')).toBe(0);
    expect(progress.size).toBe(2);
  });
});

describe('board layout', () => {
  it.each([
    ['no status', null, 'start'],
    ['idle', { status: 'idle' }, 'start'],
    ['running', { status: 'running' }, 'running'],
    ['completed', { status: 'completed' }, 'completed'],
    ['an unknown status', { status: 'paused' }, 'running'],
  ])('%s', (_name, status, layout) => {
    expect(boardLayout(status as WorkflowStatusRecord | null)).toBe(layout);
  });
});

describe('execution log', () => {
  it('keeps the newest 20 of 25 entries, newest first', () => {
    const logs = Array.from({ length: 25 }, (_, i) => ({ message: `第${i + 1}条` }));
    const shown = latestLogs(logs);
    expect(shown).toHaveLength(20);
    expect(shown[0].message).toBe('第25条');
    expect(shown[19].message).toBe('第6条');
    expect(logs[0].message).toBe('第1条'); // the record itself is left alone
  });

  it.each([
    ['08:00 without a zone is UTC, shown at 16:00', '2025-03-05T08:00:00', '2025/3/5 16:00:00'],
    ['a Z suffix is not doubled', '2025-03-05T08:00:00Z', '2025/3/5 16:00:00'],
    ['no time', undefined, '-'],
  ])('%s', (_name, value, shown) => {
    expect(formatServerTime(value)).toBe(shown);
  });
});

describe('member of a role', () => {
  const members = [
    { id: 'a', name: '前端小峰', roleName: '前端工程师' },
    { id: 'b', name: '产品经理小云' },
    { id: 'c', name: '产品小云', roleName: '产品经理' },
  ];
  it.each([
    ['the first whose name contains the role', '产品经理', 'b'],
    ['by role name', '前端工程师', 'a'],
    ['none', '测试工程师', undefined],
    ['no role', '', undefined],
  ])('%s', (_name, role, id) => {
    expect(memberOfRole(members, role)?.id).toBe(id);
  });
});
