/**
 * Runs `task` after the first paint, when the page is idle (within two seconds), or at once
 * where there is no idle callback; returns what cancels it.
 */
export function whenIdle(task: () => void): () => void {
  if (typeof window.requestIdleCallback !== 'function') {
    const timer = setTimeout(task, 0);
    return () => clearTimeout(timer);
  }
  const id = window.requestIdleCallback(task, { timeout: 2_000 });
  return () => window.cancelIdleCallback(id);
}
