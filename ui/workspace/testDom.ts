import { configure } from '@testing-library/react';

/** jsdom lacks matchMedia, which the component toolkit's responsive parts ask for. */
export function stubMatchMedia() {
  if (typeof window.matchMedia === 'function') return;
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}

/** jsdom lacks ResizeObserver, which overflow-measuring controls (tags, text areas) use. */
export function stubResizeObserver() {
  if (typeof globalThis.ResizeObserver === 'function') return;
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}

/** Stubs for rendering whole screens; their first render is slow on a busy machine. */
export function stubDom() {
  stubMatchMedia();
  stubResizeObserver();
  configure({ asyncUtilTimeout: 15_000 });
}
