import { configure } from '@testing-library/react';
import { vi } from 'vitest';

/** jsdom lacks ResizeObserver, which overflow-measuring controls (tags, text areas) use. */
export function stubResizeObserver() {
  if (typeof globalThis.ResizeObserver === 'function') return;
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}

/** Stubs for rendering whole screens (matchMedia comes from the shared test set-up); their first render is slow on a busy machine. */
export function stubDom() {
  stubResizeObserver();
  configure({ asyncUtilTimeout: 45_000 });
}

/** Replaces the clipboard with a recorder. */
export function fakeClipboard() {
  const writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  return writeText;
}
