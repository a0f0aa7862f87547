import { defineConfig } from 'vitest/config';

// End-to-end tests drive real executables (the host, the platform server) and
// Chromium; they run one file at a time on the small CI machine.
export default defineConfig({
  test: {
    root: '.',
    include: ['e2e/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
