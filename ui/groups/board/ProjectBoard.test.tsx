import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { stubDom } from '../../testing/testDom';
import { answerByPath, jsonResponse, stubFetch } from '../../testing/fakeFetch';
import type { WorkflowStatusRecord } from './types';

const api = vi.hoisted(() => ({ getGroupDeliverables: vi.fn(), exportDeliverablesZip: vi.fn() }));
vi.mock('./workflowApi', async (load) => ({
  ...(await load<typeof import('./workflowApi')>()),
  deliverablesApi: api,
}));

import ProjectBoard, { type ProjectBoardProps } from './ProjectBoard';

stubDom();
vi.setConfig({ testTimeout: 90_000 });

const STAGES = ['requirements', 'design', 'development', 'testing', 'user_acceptance'];
const NAMES = ['需求分析', '架构设计', '开发实现', '测试验证', '用户验收'];
const template = {
  name: '软件开发',
  stages: STAGES.map((id, i) => ({
    id,
    name: NAMES[i],
    actor_role: i === 0 ? '产品经理' : '工程师',
    deliverables: [`产出${i}`],
  })),
};
const members = [{ id: 'pm', name: '产品小云', roleName: '产品经理', roleIcon: '📋' }];

/** The server's answers by the end of their path; a function answer sees the request. */
let routes: Record<string, unknown>;
let fetchMock: Mock;

function running(over: Partial<WorkflowStatusRecord> = {}): WorkflowStatusRecord {
  return {
    status: 'running',
    template_name: '软件开发',
    completed_stages: ['requirements', 'design'],
    current_stage: { id: 'development', name: '开发实现', actor_role: '工程师' },
    next_stage: { id: 'testing', name: '测试验证', actor_role: '工程师' },
    stage: 'development',
    logs: [],
    ...over,
  };
}

beforeEach(() => {
  vi.resetAllMocks();
  localStorage.setItem('orvanta_token', 'tok');
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  routes = {
    '/status': running(),
    '/templates': { templates: [template] },
    '/interrupted': { interrupted: [] },
    '/tasks/kanban': { kanban: { in_progress: [{ name: '开发实现', progress: 30 }] } },
  };
  fetchMock = stubFetch(answerByPath(routes, { success: true }));
  api.getGroupDeliverables.mockResolvedValue({ deliverables: [] });
});
afterEach(() => vi.unstubAllGlobals());

const calls = (suffix: string) =>
  fetchMock.mock.calls.filter(([url]) => String(url).split('?')[0].endsWith(suffix)) as [
    string,
    RequestInit?,
  ][];

/** The open dialog whose title is `title` (dialog names are not unique under jsdom). */
async function dialogTitled(title: string): Promise<HTMLElement> {
  return waitFor(() => {
    const found = screen
      .getAllByRole('dialog')
      .find((d) => d.querySelector('.ant-modal-title')?.textContent === title);
    if (!found) throw new Error(`no dialog titled ${title}`);
    return found;
  });
}

/** Waits for a toast with exactly this text. */
async function toast(text: string) {
  await waitFor(() => {
    const shown = [...document.querySelectorAll('.ant-message-notice')].map((n) => n.textContent);
    expect(shown).toContain(text);
  });
}

async function openBoard(onStart = vi.fn(async () => {}), extra: Partial<ProjectBoardProps> = {}) {
  const onClose = vi.fn();
  const props: ProjectBoardProps = {
    groupId: 'g1',
    members,
    open: true,
    onClose,
    onStart,
    ...extra,
  };
  const view = renderScreen(<ProjectBoard {...props} />);
  await waitFor(() =>
    expect(screen.getByTestId('project-board').dataset.layout).not.toBe('loading'),
  );
  return { view, onClose, onStart, props };
}

const ACCEPT_TEXT = '请验收交付物。如果通过则项目结项，如果发现问题则返回测试工程师分析。';
const AT_WORK = '测试工程师仍在测试中，测试报告提交后即可在此给出测试结论。';
const CUT = '测试阶段已中断，请先点击「重试此阶段」，测试报告提交后即可在此给出测试结论。';
const RESET_HINT = /如果长时间无响应，可以重置工作流重新开始/;

describe('board layouts', () => {
  it('shows a run with 2 of 5 stages done at 40%, 2/5, the third step in progress', async () => {
    await openBoard();
    expect(screen.getByText('软件开发')).toBeInTheDocument();
    const percent = screen.getByText('整体进度').closest('.ant-card')!;
    expect(percent).toHaveTextContent('40%');
    expect(screen.getByText('已完成阶段').closest('.ant-card')).toHaveTextContent('2/5');
    expect(screen.getByText('团队成员').closest('.ant-card')).toHaveTextContent('1人');
    const states = STAGES.map((id) =>
      document.querySelector(`[data-stage="${id}"]`)!.getAttribute('data-state'),
    );
    expect(states).toEqual(['completed', 'completed', 'in_progress', 'pending', 'pending']);
    // The member playing the first stage's role shows under its step.
    expect(document.querySelector('[data-stage="requirements"]')).toHaveTextContent('📋 产品小云');
    expect(screen.getByText('当前阶段：开发实现').closest('.ant-card')).toHaveTextContent('30%');
    expect(screen.getByText('下一阶段：测试验证')).toBeInTheDocument();
    expect(screen.getByText('工作流正在执行中')).toBeInTheDocument();
    expect(
      screen.getByText(
        '当前「开发实现」阶段正在由 工程师 处理。 如果长时间无响应，可以重置工作流重新开始。',
      ),
    ).toBeInTheDocument();
  });

  it.each([
    // Waiting for the user's own verdict, the board does not suggest a reset.
    [
      'running at testing, the report in',
      running({ stage: 'testing', step: 'waiting_gate' }),
      ['测试阶段操作', '测试通过'],
      [ACCEPT_TEXT, AT_WORK, '工作流正在执行中', RESET_HINT],
    ],
    [
      'running at testing, no step in the status',
      running({ stage: 'testing', step: undefined }),
      ['测试阶段操作', '测试通过', '分配给前后端'],
      [AT_WORK, '工作流正在执行中', RESET_HINT],
    ],
    [
      'running at testing, the tester at work',
      running({ stage: 'testing', step: 'calling' }),
      ['测试阶段操作', AT_WORK, '工作流正在执行中'],
      ['测试通过', '分配给前端工程师'],
    ],
    [
      'running at testing, the stage cut',
      running({ stage: 'testing', step: 'blocked' }),
      ['测试阶段操作', CUT],
      ['测试通过', AT_WORK],
    ],
    [
      'running at acceptance',
      running({ stage: 'user_acceptance' }),
      [ACCEPT_TEXT],
      ['测试阶段操作', '工作流正在执行中', RESET_HINT],
    ],
    [
      'an unknown status, even at testing',
      running({ status: 'paused', stage: 'testing' }),
      ['整体进度'],
      ['工作流正在执行中', '测试阶段操作', ACCEPT_TEXT],
    ],
  ])('%s', async (_name, status, shown, hidden) => {
    routes['/status'] = status;
    await openBoard();
    for (const text of shown) expect(screen.getByText(text)).toBeInTheDocument();
    for (const text of hidden) expect(screen.queryByText(text)).not.toBeInTheDocument();
  });

  it.each([
    [
      'the casting of the server, with its reason',
      {
        casting: [
          {
            stage_id: 'development',
            members: [
              { id: 'fe', name: '前端小峰', role_icon: '💻' },
              { id: 'be', name: '后端小杰', role_icon: '⚙️' },
            ],
            reason: '角色为「前端工程师」「后端工程师」',
          },
        ],
      },
      '角色为「前端工程师」「后端工程师」',
    ],
    ['the role text alone', {}, null],
  ])('names both members of a stage played by two, from %s', async (_name, over, reason) => {
    routes['/status'] = running({
      current_stage: { id: 'development', name: '开发实现', actor_role: '前端工程师/后端工程师' },
      ...over,
    });
    routes['/templates'] = {
      templates: [
        {
          ...template,
          stages: template.stages.map((s) =>
            s.id === 'development' ? { ...s, actor_role: '前端工程师/后端工程师' } : s,
          ),
        },
      ],
    };
    const team = [
      ...members,
      { id: 'fe', name: '前端小峰', roleName: '前端工程师', roleIcon: '💻' },
      { id: 'be', name: '后端小杰', roleName: '后端工程师', roleIcon: '⚙️' },
    ];
    renderScreen(
      <ProjectBoard
        groupId="g1"
        members={team}
        open
        onClose={vi.fn()}
        onStart={vi.fn(async () => {})}
      />,
    );
    await waitFor(() =>
      expect(screen.getByTestId('project-board').dataset.layout).not.toBe('loading'),
    );
    expect(document.querySelector('[data-stage="development"]')).toHaveTextContent(
      '💻 前端小峰、⚙️ 后端小杰',
    );
    expect(screen.getByText('当前阶段：开发实现').closest('.ant-card')).toHaveTextContent(
      '💻 前端小峰、⚙️ 后端小杰',
    );
    if (reason) expect(screen.getByText(reason)).toBeInTheDocument();
  });

  it('shows the start layout when the status cannot be read, and logs it', async () => {
    routes['/status'] = () => jsonResponse({ detail: 'x' }, 500);
    await openBoard();
    expect(screen.getByText('启动您的项目')).toBeInTheDocument();
    expect(screen.getByText('1').parentElement).toHaveTextContent('1 位成员');
    expect(console.error).toHaveBeenCalledWith('加载工作流状态失败:', expect.anything());
  });

  it('replaces the running card with the interrupted stages and retries one by its id', async () => {
    routes['/interrupted'] = {
      interrupted: [
        {
          stage_id: 'development',
          stage_name: '开发实现',
          actor_role: '工程师',
          status: 'timeout',
          time_since_last: '12 分钟',
        },
        {
          stage_id: 'testing',
          stage_name: '测试验证',
          status: 'blocked',
          blocked_reason: '模型错误',
        },
      ],
    };
    routes['/retry'] = { success: true, message: '' };
    await openBoard();
    expect(screen.getByText('2 个阶段异常中断')).toBeInTheDocument();
    expect(screen.queryByText('工作流正在执行中')).not.toBeInTheDocument();
    const [timeout, blocked] = ['development', 'testing'].map(
      (id) => document.querySelector(`[data-interrupted="${id}"]`) as HTMLElement,
    );
    expect(timeout).toHaveTextContent('超时中断');
    expect(timeout).toHaveTextContent('已等待 12 分钟');
    expect(blocked).toHaveTextContent('阻塞中断');
    expect(blocked).toHaveTextContent('原因：模型错误');
    expect(blocked).not.toHaveTextContent('已等待');
    fireEvent.click(within(blocked).getByRole('button', { name: '重试此阶段' }));
    await toast('已重试该阶段');
    expect(JSON.parse(String(calls('/retry')[0][1]!.body))).toEqual({ output: 'testing' });
    await waitFor(() => expect(calls('/status')).toHaveLength(2)); // reloaded
  });

  it.each([
    '已达到预算上限（¥2.5），请提高预算或手动继续',
    '自动流转次数已达上限（3 次）',
    '已达到用户每月预算上限（¥10），请联系管理员提高预算',
  ])('shows a run paused at a limit with its reason: %s', async (reason) => {
    routes['/interrupted'] = {
      interrupted: [
        { stage_id: 'review', stage_name: '代码审查', status: 'blocked', blocked_reason: reason },
      ],
    };
    await openBoard();
    const card = (await waitFor(() =>
      document.querySelector('[data-interrupted="review"]'),
    )) as HTMLElement;
    expect(card).toHaveTextContent(`原因：${reason}`);
    expect(within(card).getByRole('button', { name: '重试此阶段' })).toBeInTheDocument();
  });

  it.each([
    ['idle', false],
    ['running', true],
    ['completed', true],
  ])('with a status %s fetches the deliverables: %s', async (status, fetched) => {
    routes['/status'] = running({ status });
    await openBoard();
    if (fetched) await waitFor(() => expect(api.getGroupDeliverables).toHaveBeenCalledWith('g1'));
    else expect(api.getGroupDeliverables).not.toHaveBeenCalled();
  });

  it('shows the completed layout with its stages and the deliverables tab', async () => {
    routes['/status'] = running({ status: 'completed', completed_stages: STAGES });
    api.getGroupDeliverables.mockResolvedValue({
      deliverables: [
        {
          stage_id: 'requirements',
          deliverables: [{ id: 'd1', title: '需求文档', word_count: 10 }],
        },
      ],
    });
    await openBoard();
    expect(screen.getByText('🎉 项目已完成')).toBeInTheDocument();
    expect(screen.getByText('所有阶段的工作流已执行完毕，产出物已生成完毕')).toBeInTheDocument();
    const tab = await screen.findByRole('tab', { name: /产出物/ });
    await waitFor(() => expect(tab).toHaveTextContent('产出物1'));
  });
});

describe('board actions', () => {
  const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

  it.each([
    // button, stage, path, answer, toast
    ['继续执行', 'development', '/retry', { success: true, message: '已继续' }, '已继续'],
    ['继续执行', 'development', '/retry', { success: false }, '重试失败'],
    [
      '重置工作流',
      'development',
      '/reset',
      { success: true, message: '忽略' },
      '工作流已重置，请重新启动项目',
    ],
    ['重置工作流', 'development', '/reset', { success: false, error: '无法重置' }, '无法重置'],
    ['测试通过', 'testing', '/testing-pass', { success: true }, '测试通过'],
    ['验收通过，结项', 'user_acceptance', '/user-acceptance', { success: true }, '操作成功'],
    ['验收通过，结项', 'user_acceptance', '/user-acceptance', { success: false }, '操作失败'],
  ])('%s at %s answered %j shows %s', async (button, stage, path, answer, expected) => {
    routes['/status'] = running({ stage, step: 'waiting_gate' });
    routes[path] = () => jsonResponse(answer, answer.success ? 200 : 409);
    await openBoard();
    click(button);
    await toast(expected);
    const [, init] = calls(path)[0];
    expect(init!.method).toBe('POST');
    expect((init!.headers as Record<string, string>)['Content-Type']).toBe('application/json');
    // Only a success reloads the board.
    await waitFor(() => expect(calls('/status')).toHaveLength(answer.success ? 2 : 1));
  });

  it.each([
    ['继续执行', 'development', '/retry', '重试失败'],
    ['测试通过', 'testing', '/testing-pass', '操作失败'],
  ])('%s at %s whose answer is not JSON shows %s', async (button, stage, path, expected) => {
    routes['/status'] = running({ stage, step: stage === 'testing' ? 'waiting_gate' : 'calling' });
    routes[path] = () => new Response('<html>', { status: 502 });
    await openBoard();
    click(button);
    await toast(expected);
  });

  it('asks for the issues before assigning, refusing blanks', async () => {
    routes['/status'] = running({ stage: 'testing', step: 'waiting_gate' });
    routes['/assign-issue'] = { success: true };
    await openBoard();
    click('分配给前端工程师');
    const dialog = await dialogTitled('分配给前端工程师');
    const box = within(dialog).getByPlaceholderText('请描述发现的问题...');
    fireEvent.change(box, { target: { value: '   ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: /确\s*定|OK/ }));
    await toast('请描述问题');
    expect(calls('/assign-issue')).toHaveLength(0);
    // Still open: the same box takes the text and confirms.
    fireEvent.change(box, { target: { value: '登录按钮无响应' } });
    fireEvent.click(within(dialog).getByRole('button', { name: /确\s*定|OK/ }));
    await toast('问题已分配');
    expect(JSON.parse(String(calls('/assign-issue')[0][1]!.body))).toEqual({
      issue_type: 'frontend',
      issues: '登录按钮无响应',
    });
  });

  it.each([
    ['an empty box', '', '用户验收发现问题'],
    ['the entered text', '缺少导出 & 搜索', '缺少导出 & 搜索'],
  ])('rejects with %s, percent-encoded in the query', async (_name, typed, sent) => {
    routes['/status'] = running({ stage: 'user_acceptance' });
    await openBoard();
    click('验收不通过');
    const dialog = await dialogTitled('验收不通过');
    fireEvent.change(within(dialog).getByPlaceholderText('请描述发现的问题...'), {
      target: { value: typed },
    });
    fireEvent.click(within(dialog).getByRole('button', { name: /确\s*定|OK/ }));
    await waitFor(() => expect(calls('/user-acceptance')).toHaveLength(1));
    const [url] = calls('/user-acceptance')[0];
    expect(url.split('?')[1]).toBe(`passed=false&issues=${encodeURIComponent(sent)}`);
  });
});

describe('execution log', () => {
  it('shows the newest 20 of 25 entries, newest first, in Beijing time', async () => {
    routes['/status'] = running({
      logs: Array.from({ length: 25 }, (_, i) => ({
        action: i === 24 ? 'complete' : 'start',
        message: `日志${i + 1}`,
        created_at: `2025-03-05T08:${String(i).padStart(2, '0')}:00`,
      })),
    });
    await openBoard();
    const entries = [...document.querySelectorAll('[data-log-entry]')];
    expect(entries).toHaveLength(20);
    expect(entries[0]).toHaveTextContent('日志25');
    expect(entries[0]).toHaveTextContent('2025/3/5 16:24:00');
    expect(entries[19]).toHaveTextContent('日志6');
  });
});

describe('start dialog', () => {
  it('starts with the text, then closes, clears and reloads whatever the outcome', async () => {
    routes['/status'] = { status: 'idle' };
    const onStart = vi.fn(async () => {
      throw new Error('断网');
    });
    await openBoard(onStart);
    fireEvent.click(screen.getByRole('button', { name: /启动项目/ }));
    const dialog = await dialogTitled('启动项目工作流');
    fireEvent.change(within(dialog).getByPlaceholderText(/描述您的项目需求/), {
      target: { value: '做一个记账工具' },
    });
    fireEvent.click(within(dialog).getByRole('button', { name: '启动' }));
    await toast('启动失败');
    expect(onStart).toHaveBeenCalledWith('做一个记账工具');
    await waitFor(() => expect(calls('/status')).toHaveLength(2));
    fireEvent.click(screen.getByRole('button', { name: /启动项目/ }));
    const again = await dialogTitled('启动项目工作流');
    expect(within(again).getByPlaceholderText(/描述您的项目需求/)).toHaveValue('');
  });

  it('loads everything again when reopened after a close', async () => {
    const { view } = await openBoard();
    expect(calls('/status')).toHaveLength(1);
    const props = { groupId: 'g1', members, onClose: vi.fn(), onStart: vi.fn() };
    view.rerender(<ProjectBoard {...props} open={false} />);
    view.rerender(<ProjectBoard {...props} open />);
    await waitFor(() => expect(calls('/status')).toHaveLength(2));
    expect(calls('/templates')).toHaveLength(2);
    expect(calls('/interrupted')).toHaveLength(2);
  });
});

describe('following the run', () => {
  it('reads the run again on each change heard, keeping the board and an open dialog as they are', async () => {
    routes['/status'] = running({ stage: 'testing', step: 'calling' });
    const { view, props } = await openBoard();
    expect(screen.queryByRole('button', { name: '测试通过' })).not.toBeInTheDocument();
    const layouts: string[] = [];
    const watch = new MutationObserver(() =>
      layouts.push(screen.getByTestId('project-board').dataset.layout ?? ''),
    );
    watch.observe(screen.getByTestId('project-board'), {
      attributes: true,
      attributeFilter: ['data-layout'],
    });

    routes['/status'] = running({ stage: 'testing', step: 'waiting_gate' });
    view.rerender(<ProjectBoard {...props} liveSignal={1} />);
    await screen.findByRole('button', { name: '测试通过' });
    expect(calls('/status')).toHaveLength(2);

    // A change heard while the user writes the issues leaves the dialog and its text.
    fireEvent.click(screen.getByRole('button', { name: '分配给后端工程师' }));
    const dialog = await dialogTitled('分配给后端工程师');
    fireEvent.change(within(dialog).getByPlaceholderText('请描述发现的问题...'), {
      target: { value: '登录报错' },
    });
    view.rerender(<ProjectBoard {...props} liveSignal={2} />);
    await waitFor(() => expect(calls('/status')).toHaveLength(3));
    expect(
      within(await dialogTitled('分配给后端工程师')).getByPlaceholderText('请描述发现的问题...'),
    ).toHaveValue('登录报错');

    watch.disconnect();
    expect(layouts).not.toContain('loading'); // never hidden behind the spinner

    // A closed board reads nothing.
    view.rerender(<ProjectBoard {...props} open={false} liveSignal={3} />);
    await new Promise((done) => setTimeout(done, 50));
    expect(calls('/status')).toHaveLength(3);
  });

  it.each([
    ['idle', { status: 'idle' }, true],
    ['completed', running({ status: 'completed', completed_stages: STAGES }), true],
    ['running', running(), false],
  ])('an offered start on a run %s opens the start dialog: %s', async (_name, status, opens) => {
    routes['/status'] = status;
    const offer = { text: '做一个记账工具' };
    const { view, props } = await openBoard(undefined, { offerStart: offer });
    const dialogs = () =>
      screen
        .queryAllByRole('dialog')
        .filter((d) => d.querySelector('.ant-modal-title')?.textContent === '启动项目工作流');
    if (!opens) {
      await new Promise((done) => setTimeout(done, 50));
      expect(dialogs()).toHaveLength(0);
      return;
    }
    const dialog = await dialogTitled('启动项目工作流');
    expect(within(dialog).getByPlaceholderText(/描述您的项目需求/)).toHaveValue('做一个记账工具');
    fireEvent.click(within(dialog).getByRole('button', { name: '取消' }));
    await waitFor(() =>
      expect(
        dialogs().every(
          (d) => !d.checkVisibility?.() || d.closest('.ant-zoom-leave, [style*="display: none"]'),
        ),
      ).toBe(true),
    );
    // The same offer is not made twice; a new one opens the dialog again.
    view.rerender(<ProjectBoard {...props} offerStart={offer} liveSignal={1} />);
    view.rerender(<ProjectBoard {...props} offerStart={{ text: '' }} />);
    expect(
      within(await dialogTitled('启动项目工作流')).getByPlaceholderText(/描述您的项目需求/),
    ).toHaveValue('');
  });

  it.each([
    ['taken', { success: true }, '工作流已重置，请重新启动项目', true],
    ['refused', { success: false, error: '无法重置' }, '无法重置', false],
  ])(
    '重新开始项目 on a finished project, %s by the server',
    async (_name, answer, shown, restarted) => {
      routes['/status'] = running({ status: 'completed', completed_stages: STAGES });
      routes['/reset'] = () => {
        if (answer.success) routes['/status'] = { status: 'idle' };
        return jsonResponse(answer, answer.success ? 200 : 409);
      };
      await openBoard();
      fireEvent.click(screen.getByRole('button', { name: /重新开始项目/ }));
      await toast(shown);
      expect(calls('/reset')).toHaveLength(1);
      if (restarted) {
        await dialogTitled('启动项目工作流');
        expect(screen.getByText('启动您的项目')).toBeInTheDocument();
      } else {
        expect(screen.getByText('🎉 项目已完成')).toBeInTheDocument();
        expect(screen.queryByText('启动项目工作流')).not.toBeInTheDocument();
      }
    },
  );
});
