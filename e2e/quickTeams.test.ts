// Every team the quick builder makes from a scenario template runs a project to the end: built
// through the platform server's API with the template's preset members, started, its first stage
// answered in the chat as the chat screen does, its gates passed, until the run is "completed" on
// the demo gateway. The runs go on side by side, one group each.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SCENARIO_TEMPLATES, type ScenarioTemplate } from '../ui/groups/quick/templates';
import { poll } from './demoGroup';
import { api } from './homeSteps';
import { ADMIN_PHONE, PLATFORM_ORIGIN } from './support/env';
import { startPlatform, type PlatformServer } from './support/platform';

interface Casting {
  stage_id: string;
  members: { id: string; name: string }[];
  reason: string;
}
interface Status {
  status: string;
  step?: string;
  template_name: string;
  current_stage?: { id: string; name: string } | null;
  blocked_reason?: string;
  casting: Casting[];
}
interface Started {
  success: boolean;
  error?: string;
  template_name?: string;
  prompt?: string;
  actor_id?: string;
}
interface Built {
  group: { id: string | number };
  members: { id: string; name?: string }[];
}

// The workflow each scenario's team is given.
const EXPECTED_WORKFLOW: Record<string, string> = {
  软件开发团队: '软件开发',
  方案写作组: '方案写作',
  数据分析小组: '数据分析',
  市场研究组: '市场研究',
  客服支持组: '客服支持',
  产品设计组: '产品设计',
  运维部署组: '运维部署',
  电商运营组: '电商运营',
};

let server: PlatformServer;
let token: string;

beforeAll(async () => {
  server = await startPlatform({ demo: true });
  token = await server.tokenFor(ADMIN_PHONE);
});
afterAll(async () => {
  await server?.stop();
});

const workflow = (group: string, what: string) => `/api/workflows/groups/${group}/${what}`;

/** Sends the first stage's prompt to its player, as the chat screen does, and reads the reply to its end. */
async function answerFirstStage(group: string, built: Built, started: Started) {
  const name = built.members.find((m) => m.id === started.actor_id)?.name ?? '';
  const response = await fetch(`${PLATFORM_ORIGIN}/api/chat/groups/${group}/chat/stream`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ message: `@${name} ${started.prompt}`, member_ids: [started.actor_id] }),
  });
  expect(response.status).toBe(200);
  expect(await response.text()).toContain('member_done');
}

/** Passes whichever gate the run waits at, until it is completed; fails on a blocked stage. */
async function runToTheEnd(group: string): Promise<Status> {
  for (;;) {
    const status = await poll(
      () => api<Status>(token, 'GET', workflow(group, 'status')),
      (s) => s.status !== 'running' || s.step === 'waiting_gate' || s.step === 'blocked',
      `run of group ${group} did not reach a gate or its end`,
      180_000,
    );
    if (status.status !== 'running' || status.step === 'blocked') return status;
    const gate =
      status.current_stage?.id === 'testing' ? 'testing-pass' : 'user-acceptance?passed=true';
    const passed = await api<{ success: boolean; error?: string }>(
      token,
      'POST',
      workflow(group, gate),
      {},
    );
    expect(passed.error ?? '').toBe('');
  }
}

async function buildAndRun(template: ScenarioTemplate) {
  const built = await api<Built>(token, 'POST', '/api/quick-groups', {
    task_description: template.task,
    group_name: template.name,
    allow_model_reuse: true,
    preset_members: template.presets,
  });
  const group = String(built.group.id);
  const started = await api<Started>(token, 'POST', workflow(group, 'start'), {
    user_input: template.task,
  });
  if (!started.success) return { template, started, final: null };
  await answerFirstStage(group, built, started);
  return { template, started, final: await runToTheEnd(group) };
}

describe('teams built from the scenario templates', () => {
  it('each starts its project and runs it through its gates to "completed"', async () => {
    const runs = await Promise.all(SCENARIO_TEMPLATES.map(buildAndRun));
    const table = runs.map(({ template, started, final }) => ({
      template: template.name,
      start: started.success ? `started「${started.template_name}」` : started.error,
      final: final
        ? `${final.status}${final.blocked_reason ? `（${final.blocked_reason}）` : ''}`
        : '-',
      cast: final?.casting
        .map((c) => `${c.stage_id}: ${c.members.map((m) => m.name).join('、')}`)
        .join('；'),
    }));
    console.table(table);
    expect(runs).toHaveLength(8);
    for (const { template, started, final } of runs) {
      expect(started.error ?? '', template.name).toBe('');
      expect(started.template_name, template.name).toBe(EXPECTED_WORKFLOW[template.name]);
      expect(final?.status, template.name).toBe('completed');
      // Every stage that a member plays names its player and why.
      for (const cast of final?.casting ?? []) {
        expect(cast.members.length, `${template.name} ${cast.stage_id}`).toBeGreaterThan(0);
        expect(cast.reason, `${template.name} ${cast.stage_id}`).not.toBe('');
      }
    }
  });
});
