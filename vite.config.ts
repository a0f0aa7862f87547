import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { buildDefines, loadBuildSettings } from './build-settings.ts';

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
    chunkSizeWarningLimit: 1500,
    rolldownOptions: {
      output: {
        // assets/<chunk>-<hash>.js|css: the entry `index`, one chunk per lazy
        // screen (named after its file), and the named shared chunks below.
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        codeSplitting: {
          groups: [
            {
              name: 'core',
              test: /[\\/]ui[\\/]core[\\/]bridge\.ts$/,
              priority: 40,
              includeDependenciesRecursively: false,
            },
            {
              name: 'useGroupStore',
              test: /[\\/]ui[\\/]groups[\\/]useGroupStore\.ts$/,
              priority: 40,
              includeDependenciesRecursively: false,
            },
            {
              name: 'useModelConfigStore',
              test: /[\\/]ui[\\/]workspace[\\/]modelConfigs[\\/]useModelConfigStore\.ts$/,
              priority: 40,
              includeDependenciesRecursively: false,
            },
            { name: 'chart', test: /[\\/]node_modules[\\/](echarts|zrender)[\\/]/, priority: 30 },
            {
              name: 'state-store',
              test: /[\\/]node_modules[\\/]zustand[\\/]/,
              priority: 30,
              includeDependenciesRecursively: false,
            },
            {
              // The toolkit parts the frame needs at start-up; the rest loads
              // with the screens that use it, so the first screen stays small.
              name: 'toolkit',
              test: /[\\/]node_modules[\\/](antd|@ant-design|@rc-component|rc-[^\\/]+|@emotion|stylis|dayjs)[\\/]/,
              tags: ['$initial'],
              priority: 20,
            },
            {
              // The remaining toolkit parts, split by the set of screens using
              // them, so a screen loads no component only others need.
              name: 'toolkit-part',
              test: /[\\/]node_modules[\\/](antd|@ant-design|@rc-component|rc-[^\\/]+|@emotion|stylis|dayjs)[\\/]/,
              entriesAware: true,
              priority: 10,
            },
          ],
        },
      },
    },
  },
  test: {
    root: '.',
    include: ['ui/**/*.test.ts', 'ui/**/*.test.tsx'],
    environment: 'jsdom',
    // Worker threads start each file's environment for about a tenth less work than processes.
    pool: 'threads',
    setupFiles: ['ui/test-setup.ts'],
    // A limit only for a test that hangs: a loaded machine must not fail a test that is merely
    // slow, so no test's verdict rests on these times.
    testTimeout: 120_000,
  },
});
