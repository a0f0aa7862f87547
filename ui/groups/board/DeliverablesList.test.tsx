import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { fakeClipboard, stubDom } from '../../testing/testDom';
import { stubFetch } from '../../testing/fakeFetch';
import DeliverablesList from './DeliverablesList';
import { DEFAULT_APP_CONFIG, useInstanceStore } from '../../core/useInstanceStore';
import { createBoard } from './boardStore';
import type { StageDeliverables } from './types';

const api = vi.hoisted(() => ({ getGroupDeliverables: vi.fn(), exportDeliverablesZip: vi.fn() }));
vi.mock('./workflowApi', async (load) => ({
  ...(await load<typeof import('./workflowApi')>()),
  deliverablesApi: api,
}));

stubDom();
vi.setConfig({ testTimeout: 60_000 });

const entries: StageDeliverables[] = [
  {
    stage_id: 'requirements',
    stage_name: '需求分析',
    deliverables: [
      {
        id: 'd1',
        type: 'document',
        format: 'markdown',
        title: '需求文档',
        code: 'REQ-001',
        word_count: 1200,
        content_preview: '# 需求',
        content: '# 需求\n正文',
        produced_by: '产品小云',
        validation: { passed: true, warnings: [], errors: [] },
      },
      {
        id: 'd2',
        type: 'spec',
        title: '接口规范',
        word_count: 34,
        validation: { passed: true, warnings: ['缺少标题', '缺少验收标准'] },
      },
    ],
  },
  {
    stage_id: 'development',
    stage_name: '开发实现',
    deliverables: [
      {
        id: 'd3',
        type: 'code',
        format: 'ts',
        title: '前端代码',
        word_count: 0,
        content: '',
        validation: { passed: false, errors: ['内容为空'] },
      },
      { id: 'd4', type: 'unknown', title: '附录' },
    ],
  },
];

function renderList(over: Partial<Parameters<typeof DeliverablesList>[0]> = {}) {
  const props = {
    entries,
    loading: false,
    exporting: false,
    onExportMarkdown: vi.fn(),
    onExportZip: vi.fn(),
    ...over,
  };
  renderScreen(<DeliverablesList {...props} />);
  return props;
}

const row = (id: string) => document.querySelector(`[data-deliverable="${id}"]`) as HTMLElement;

describe('deliverables list', () => {
  beforeEach(() => vi.resetAllMocks());

  it('sums all stages and writes the words with thousands separators', () => {
    const props = renderList();
    expect(screen.getByText('4 个产出物')).toBeInTheDocument();
    expect(screen.getByText('1,234 字')).toBeInTheDocument();
    expect(screen.getAllByText('2 个产出物')).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: /导出 ZIP/ }));
    fireEvent.click(screen.getByRole('button', { name: /导出 Markdown/ }));
    expect(props.onExportZip).toHaveBeenCalledOnce();
    expect(props.onExportMarkdown).toHaveBeenCalledOnce();
  });

  it.each([
    ['passed', 'd1', '已通过'],
    ['passed with warnings', 'd2', '有警告'],
    ['not passed', 'd3', '未通过'],
    ['no validation', 'd4', null],
  ])('marks a deliverable %s', (_name, id, mark) => {
    renderList();
    for (const label of ['已通过', '有警告', '未通过']) {
      const found = within(row(id)).queryByLabelText(label);
      if (label === mark) expect(found).toBeInTheDocument();
      else expect(found).not.toBeInTheDocument();
    }
  });

  it('heads each stage with its name in the template, not its key', () => {
    renderList();
    expect(screen.getByText('需求分析')).toBeInTheDocument();
    expect(screen.getByText('开发实现')).toBeInTheDocument();
    expect(screen.queryByText('requirements')).not.toBeInTheDocument();
  });

  it('shows a word count only when it is not zero', () => {
    renderList();
    expect(row('d1')).toHaveTextContent('1200 字');
    expect(row('d3')).not.toHaveTextContent('字');
  });

  it.each([
    ['loading', { loading: true }, null],
    ['empty', { entries: [] }, '暂无产出物'],
  ])('while %s shows no list', (_name, over, text) => {
    renderList(over);
    expect(screen.queryByText(/个产出物/)).not.toBeInTheDocument();
    if (text) expect(screen.getByText(text)).toBeInTheDocument();
  });
});

describe('deliverable viewer', () => {
  beforeEach(() => {
    vi.resetAllMocks();
    fakeClipboard();
  });
  afterEach(() => vi.unstubAllGlobals());

  it('opens on a row, shows the content and copies it', async () => {
    renderList();
    fireEvent.click(row('d1'));
    const content = await screen.findByTestId('deliverable-content');
    expect(content).toHaveTextContent('# 需求 正文');
    expect(screen.getByText('产出者: 产品小云')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '复制内容' }));
    expect(await screen.findByText('已复制到剪贴板')).toBeInTheDocument();
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith('# 需求\n正文');
  });

  it('renders the content as Markdown when replies show as Markdown, copying the source', async () => {
    useInstanceStore.setState({ config: { ...DEFAULT_APP_CONFIG, messageDisplay: 'markdown' } });
    renderList();
    fireEvent.click(row('d1'));
    const content = await screen.findByTestId('deliverable-content');
    expect(await within(content).findByRole('heading', { name: '需求' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '复制内容' }));
    await waitFor(() => expect(navigator.clipboard.writeText).toHaveBeenCalledWith('# 需求\n正文'));
    useInstanceStore.setState({ config: null });
  });

  it('shows an empty deliverable as "_(无内容)_" and copies nothing', async () => {
    renderList();
    fireEvent.click(within(row('d3')).getByLabelText('查看'));
    expect(await screen.findByTestId('deliverable-content')).toHaveTextContent('_(无内容)_');
    fireEvent.click(screen.getByRole('button', { name: '复制内容' }));
    expect(navigator.clipboard.writeText).not.toHaveBeenCalled();
  });
});

describe('exports', () => {
  const saved: { name: string; type: string; text: Promise<string> }[] = [];
  let fetchMock: Mock;
  beforeEach(() => {
    vi.resetAllMocks();
    saved.length = 0;
    localStorage.setItem('orvanta_token', 'tok');
    fetchMock = stubFetch();
    vi.stubGlobal(
      'URL',
      Object.assign(URL, {
        createObjectURL: (blob: Blob) => {
          saved.push({ name: '', type: blob.type, text: blob.text() });
          return 'blob:x';
        },
        revokeObjectURL: () => {},
      }),
    );
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      saved[saved.length - 1].name = this.download;
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  function board() {
    const notify = { success: vi.fn(), error: vi.fn() };
    return { board: createBoard('g7', notify), notify };
  }

  it('saves the ZIP blob as deliverables_{groupId}.zip', async () => {
    api.exportDeliverablesZip.mockResolvedValue(new Blob(['PK'], { type: 'application/zip' }));
    const { board: b, notify } = board();
    await b.exportZip();
    expect(api.exportDeliverablesZip).toHaveBeenCalledWith('g7');
    expect(saved.map((s) => s.name)).toEqual(['deliverables_g7.zip']);
    expect(notify.success).toHaveBeenCalledWith('导出成功');
  });

  it('saves the Markdown text as deliverables_{groupId}.md of type text/markdown', async () => {
    fetchMock.mockResolvedValue(new Response('# 产出物\n', { status: 200 }));
    const { board: b, notify } = board();
    await b.exportMarkdown();
    expect(String(fetchMock.mock.calls[0][0])).toMatch(
      /\/api\/workflows\/groups\/g7\/export-markdown$/,
    );
    expect(fetchMock.mock.calls[0][1].headers).toEqual({ Authorization: 'Bearer tok' });
    expect(saved).toHaveLength(1);
    expect(saved[0].name).toBe('deliverables_g7.md');
    expect(saved[0].type).toBe('text/markdown');
    expect(await saved[0].text).toBe('# 产出物\n');
    expect(notify.success).toHaveBeenCalledWith('导出成功');
  });

  it.each([
    [
      'a Markdown answer outside 2xx',
      (b: ReturnType<typeof createBoard>) => b.exportMarkdown(),
      () => fetchMock.mockResolvedValue(new Response('{}', { status: 404 })),
    ],
    [
      'a failed ZIP',
      (b: ReturnType<typeof createBoard>) => b.exportZip(),
      () => api.exportDeliverablesZip.mockRejectedValue(new Error('导出失败')),
    ],
  ])('reports %s as "导出失败" and saves nothing', async (_name, run, arrange) => {
    arrange();
    const { board: b, notify } = board();
    await run(b);
    expect(notify.error).toHaveBeenCalledWith('导出失败');
    expect(saved).toHaveLength(0);
    await waitFor(() => expect(b.store.getState().exporting).toBe(false));
  });
});
