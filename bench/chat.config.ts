import { defineConfig } from 'vitest/config';

// The chat screen benches: each run drives the platform server, the host's serve mode and
// Chromium, so they run one file at a time with generous time limits.
export default defineConfig({
  test: {
    root: '.',
    include: ['bench/chat_*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 900_000,
    hookTimeout: 300_000,
  },
});
