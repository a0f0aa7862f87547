import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { buildDefines, loadBuildSettings } from './build-settings.ts';

const settings = loadBuildSettings();

/**
 * Adds module-preload links for the named lazy screens (and the chunks they
 * import) to index.html, so that the sign-in screen, which every signed-out
 * start shows, loads alongside the entry instead of after it.
 */
function preloadScreens(names: string[]): Plugin {
  return {
    name: 'orvanta-preload-screens',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return [];
        const chunks = Object.values(bundle).filter((c) => c.type === 'chunk');
        const byFile = new Map(chunks.map((c) => [c.fileName, c]));
        const entryFiles = new Set<string>();
        for (const c of chunks) if (c.isEntry) [c.fileName, ...c.imports].forEach((f) => entryFiles.add(f));
        const files = new Set<string>();
        const styles = new Set<string>();
        const visit = (file: string) => {
          const chunk = byFile.get(file);
          if (!chunk || files.has(file) || entryFiles.has(file)) return;
          files.add(file);
          chunk.viteMetadata?.importedCss.forEach((css) => styles.add(css));
          chunk.imports.forEach(visit);
        };
        for (const c of chunks) if (!c.isEntry && names.includes(c.name) && c.isDynamicEntry) visit(c.fileName);
        return [
          ...[...files].map((f) => ({
            tag: 'link',
            attrs: { rel: 'modulepreload', crossorigin: true, href: `/${f}` },
            injectTo: 'head' as const,
          })),
          ...[...styles].map((f) => ({
            tag: 'link',
            attrs: { rel: 'stylesheet', crossorigin: true, href: `/${f}` },
            injectTo: 'head' as const,
          })),
        ];
      },
    },
  };
}

export default defineConfig({
  root: 'ui',
  publicDir: 'public',
  plugins: [react(), preloadScreens(['Login'])],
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
            { name: 'core', test: /[\\/]ui[\\/]core[\\/]bridge\.ts$/, priority: 40, includeDependenciesRecursively: false },
            { name: 'useGroupStore', test: /[\\/]ui[\\/]groups[\\/]useGroupStore\.ts$/, priority: 40, includeDependenciesRecursively: false },
            {
              name: 'useModelConfigStore',
              test: /[\\/]ui[\\/]workspace[\\/]modelConfigs[\\/]useModelConfigStore\.ts$/,
              priority: 40,
              includeDependenciesRecursively: false,
            },
            { name: 'chart', test: /[\\/]node_modules[\\/](echarts|zrender)[\\/]/, priority: 30 },
            { name: 'state-store', test: /[\\/]node_modules[\\/]zustand[\\/]/, priority: 30, includeDependenciesRecursively: false },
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
