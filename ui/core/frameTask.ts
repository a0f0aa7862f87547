// Work asked for any number of times within one frame and done once, when the frame comes.

/** A page that draws no frames (a hidden window, a test document) runs the work this late. */
export const FRAME_FALLBACK_MS = 50;

export interface FrameTask {
  /** Asks for a run with the next frame; asking again before it comes changes nothing. */
  request: () => void;
  /** Runs now when a run is asked for, in place of the one the frame would have made. */
  flush: () => void;
  /** Drops the run asked for. */
  cancel: () => void;
}

export function frameTask(run: () => void): FrameTask {
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    frame = null;
    timer = null;
  };
  const due = () => {
    cancel();
    run();
  };
  return {
    request: () => {
      if (timer !== null) return;
      // Whichever comes first runs it: the frame, or the timer where frames are not drawn.
      if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(due);
      timer = setTimeout(due, FRAME_FALLBACK_MS);
    },
    flush: () => {
      if (timer !== null) due();
    },
    cancel,
  };
}
