import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';
import { consoleDeprecations } from './testing/deprecations';

// Vitest runs without globals, so Testing Library cannot unmount on its own. Then a test whose
// screens used a deprecated toolkit prop or component fails, naming it (after the unmount, so
// the next test still starts on an empty page).
const deprecations = consoleDeprecations();
afterEach(() => {
  cleanup();
  const found = deprecations.take();
  if (found.length > 0) throw new Error(`deprecated toolkit use:\n${found.join('\n')}`);
});

// `findBy…` and `waitFor` wait for something that will happen; on a loaded machine it may take
// longer than the library's default second.
configure({ asyncUtilTimeout: 30_000 });

// jsdom lacks matchMedia, which the toolkit's responsive helpers query.
if (typeof window !== 'undefined' && !window.matchMedia) {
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
