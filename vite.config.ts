import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { buildDefines, loadBuildSettings } from './build-settings';

const settings = loadBuildSettings();

export default defineConfig({
  root: 'ui',
  publicDir: 'public',
  plugins: [react()],
  define: buildDefines(settings),
  server: { port: 5173, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    // No inline scripts: the content security policy only admits hashed files.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    root: '.',
    include: ['ui/**/*.test.ts', 'ui/**/*.test.tsx'],
    environment: 'jsdom',
    setupFiles: ['ui/test-setup.ts'],
  },
});
