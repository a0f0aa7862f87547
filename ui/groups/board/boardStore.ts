// The board's state and its loads, actions and exports, one store per opened board.
import { createStore } from 'zustand/vanilla';
import { saveBlob } from '../../core/request';
import type { Toasts } from '../../core/toasts';
import type { BoardAction } from './actions';
import { buildStages, taskProgress } from './boardData';
import type {
  BoardStage,
  InterruptedStageRecord,
  KanbanRecord,
  StageDeliverables,
  WorkflowStatusRecord,
  WorkflowTemplateRecord,
} from './types';
import { deliverablesApi, workflowApi, workflowPaths } from './workflowApi';
import { setWorkflowStatus } from './workflowStatus';

export interface BoardState {
  status: WorkflowStatusRecord | null;
  stages: BoardStage[];
  interrupted: InterruptedStageRecord[];
  loading: boolean;
  /** An action is under way; every action button shows it. */
  busy: boolean;
  deliverables: StageDeliverables[];
  deliverablesLoading: boolean;
  exporting: boolean;
}

/** The board shows only these toasts. */
export type BoardToasts = Pick<Toasts, 'success' | 'error'>;

const initialState = (): BoardState => ({
  status: null,
  stages: [],
  interrupted: [],
  loading: false,
  busy: false,
  deliverables: [],
  deliverablesLoading: false,
  exporting: false,
});

export function createBoard(groupId: string, notify: BoardToasts) {
  const store = createStore<BoardState>(initialState);
  const set = store.setState;
  const get = store.getState;
  let generation = 0;

  async function stagesFor(
    status: WorkflowStatusRecord,
    templates: WorkflowTemplateRecord[] | undefined,
  ) {
    const template = (templates ?? []).find((t) => t.name === status.template_name);
    if (!template) return null;
    let kanban: KanbanRecord | undefined;
    try {
      kanban = (await workflowApi.get<{ kanban?: KanbanRecord }>(workflowPaths.kanban(groupId)))
        .kanban;
    } catch {
      // Without the task board the stage in progress shows no progress.
    }
    return buildStages(template, status, taskProgress(kanban));
  }

  /**
   * Reads the status, the templates and the interrupted stages. A quiet load (the run moved on
   * by itself) keeps the board drawn while it reads, so that nothing the user has open is lost.
   */
  async function loadBoard(options: { quiet?: boolean } = {}): Promise<void> {
    const mine = ++generation;
    if (!options.quiet) set({ loading: true });
    const [status, templates, interrupted] = await Promise.allSettled([
      workflowApi.get<WorkflowStatusRecord>(workflowPaths.status(groupId)),
      workflowApi.get<{ templates?: WorkflowTemplateRecord[] }>(workflowPaths.templates()),
      workflowApi.get<{ interrupted?: InterruptedStageRecord[] }>(
        workflowPaths.interrupted(groupId),
      ),
    ]);
    const next: Partial<BoardState> = {};
    try {
      for (const result of [status, templates, interrupted]) {
        if (result.status === 'rejected') console.error('加载工作流状态失败:', result.reason);
      }
      if (status.status === 'fulfilled' && status.value) {
        next.status = status.value;
        if (templates.status === 'fulfilled') {
          const stages = await stagesFor(status.value, templates.value?.templates);
          if (stages) next.stages = stages;
        }
      }
      if (interrupted.status === 'fulfilled')
        next.interrupted = interrupted.value?.interrupted ?? [];
    } catch (error) {
      console.error('加载工作流状态失败:', error);
    } finally {
      // A later load owns the board; this one's answers are stale.
      if (mine === generation) {
        set({ ...next, loading: false });
        // The chat header and the settings show the status the board read.
        if (next.status) setWorkflowStatus(groupId, next.status);
      }
    }
  }

  async function loadDeliverables(): Promise<void> {
    set({ deliverablesLoading: true });
    try {
      const answer = await deliverablesApi.getGroupDeliverables<StageDeliverables>(groupId);
      set({ deliverables: answer?.deliverables ?? [] });
    } catch (error) {
      console.error('加载产出物失败:', error);
    } finally {
      set({ deliverablesLoading: false });
    }
  }

  /** Runs an action; true when the server took it. */
  async function run(action: BoardAction): Promise<boolean> {
    if (get().busy) return false;
    set({ busy: true });
    try {
      const answer = await action.send(groupId);
      if (answer.success) {
        notify.success(action.fixedSuccess ?? (answer.message || action.success));
        set({ busy: false });
        await loadBoard();
        return true;
      }
      notify.error(answer.error || action.failure);
    } catch {
      notify.error(action.exception);
    } finally {
      set({ busy: false });
    }
    return false;
  }

  async function exportAs(save: () => Promise<void>): Promise<void> {
    if (get().exporting) return;
    set({ exporting: true });
    try {
      await save();
      notify.success('导出成功');
    } catch {
      notify.error('导出失败');
    } finally {
      set({ exporting: false });
    }
  }

  return {
    store,
    loadBoard,
    loadDeliverables,
    run,
    exportZip: () =>
      exportAs(async () => {
        const blob = await deliverablesApi.exportDeliverablesZip(groupId);
        saveBlob(blob, `deliverables_${groupId}.zip`);
      }),
    exportMarkdown: () =>
      exportAs(async () => {
        const text = await workflowApi.exportMarkdown(groupId);
        saveBlob(new Blob([text], { type: 'text/markdown' }), `deliverables_${groupId}.md`);
      }),
  };
}

export type Board = ReturnType<typeof createBoard>;
