import { defineConfig } from 'vitest/config';

// The screen opening bench: one run drives the platform server, the host's serve mode and
// Chromium, so it runs on its own with generous time limits.
export default defineConfig({
  test: {
    root: '.',
    include: ['bench/screen_open.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 900_000,
    hookTimeout: 300_000,
  },
});
