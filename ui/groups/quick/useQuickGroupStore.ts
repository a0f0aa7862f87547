/** The build of a quick group and the overlay that shows it. */
import { create } from 'zustand';
import {
  postQuickGroup,
  type QuickGroupMember,
  type QuickGroupRequest,
  type QuickGroupResult,
} from './quickApi';
import { BUILD_STEPS } from './templates';

export const STEP_MS = 1500;
/** The steps show for at least this long, however fast the server answers. */
export const MIN_STEPS_MS = BUILD_STEPS.length * STEP_MS;
export const MEMBER_MS = 800;
export const BEFORE_COMPLETE_MS = 1000;
export const COMPLETE_MS = 500;

export type BuildPhase = 'loading' | 'members' | 'complete';

export interface QuickGroupState {
  busy: boolean;
  overlay: boolean;
  phase: BuildPhase;
  stepIndex: number;
  shownMembers: QuickGroupMember[];
  highlighted: number;
  result: QuickGroupResult | null;
  /**
   * Runs the build; resolves once the overlay has closed on the result, or with null when
   * `reset` ended it first.
   */
  build: (body: QuickGroupRequest) => Promise<QuickGroupResult | null>;
  /** Drops the result so the form shows again. */
  clearResult: () => void;
  /** Stops a running build and forgets everything (the screen is closing). */
  reset: () => void;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const IDLE = {
  busy: false,
  overlay: false,
  phase: 'loading' as BuildPhase,
  stepIndex: 0,
  shownMembers: [] as QuickGroupMember[],
  highlighted: 0,
  result: null,
};

/** Bumped by each build and by `reset`; a build whose number is stale changes nothing more. */
let generation = 0;
const CANCELLED = new Error('cancelled');
let stepTimer: ReturnType<typeof setInterval> | undefined;

function stopSteps() {
  if (stepTimer !== undefined) clearInterval(stepTimer);
  stepTimer = undefined;
}

export const useQuickGroupStore = create<QuickGroupState>()((set) => ({
  ...IDLE,

  build: async (body) => {
    const run = ++generation;
    const live = () => run === generation;
    /** Waits; a build that was reset meanwhile goes no further. */
    const wait = async (ms: number) => {
      await sleep(ms);
      if (!live()) throw CANCELLED;
    };
    stopSteps();
    set({
      busy: true,
      overlay: true,
      stepIndex: 0,
      phase: 'loading',
      shownMembers: [],
      highlighted: 0,
    });
    const started = Date.now();
    stepTimer = setInterval(() => {
      set((s) => ({ stepIndex: Math.min(s.stepIndex + 1, BUILD_STEPS.length - 1) }));
    }, STEP_MS);
    try {
      const result = await postQuickGroup(body);
      if (!live()) throw CANCELLED;
      const remaining = MIN_STEPS_MS - (Date.now() - started);
      if (remaining > 0) await wait(remaining);
      stopSteps();
      set({ phase: 'members' });
      for (let i = 0; i < result.members.length; i += 1) {
        await wait(MEMBER_MS);
        set({ shownMembers: result.members.slice(0, i + 1), highlighted: i });
      }
      await wait(BEFORE_COMPLETE_MS);
      set({ phase: 'complete' });
      await wait(COMPLETE_MS);
      set({ overlay: false, result });
      return result;
    } catch (error) {
      if (!live()) return null;
      stopSteps();
      set({ overlay: false });
      throw error;
    } finally {
      if (live()) set({ busy: false });
    }
  },

  clearResult: () => set({ result: null }),

  reset: () => {
    generation += 1;
    stopSteps();
    set(IDLE);
  },
}));

/** The fill of the step bar, in percent. */
export function stepPercent(stepIndex: number): number {
  return Math.round(((stepIndex + 1) / BUILD_STEPS.length) * 100);
}
