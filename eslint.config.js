import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';

export default tseslint.config(
  { ignores: ['dist', 'build*', 'node_modules', '**/*.d.ts'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  // No import cycles: a module and the modules it imports form a tree, so each can be read and
  // loaded on its own.
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { 'import-x': importX },
    settings: {
      'import-x/extensions': ['.ts', '.tsx', '.js', '.mjs'],
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/resolver-next': [
        createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.mjs'] }),
      ],
    },
    rules: { 'import-x/no-cycle': 'error' },
  },
  // Import boundaries of the interface: a subsystem uses ui/core, ui/testing and its own
  // folders, and another subsystem only through that one's index (what it exports on purpose).
  ...boundaries(),
);

function boundaries() {
  const subsystems = ['core', 'groups', 'workspace', 'admin'];
  // The route table in ui/core is the one place that knows every screen (loaded lazily, but
  // for the sign-in screen, which LoginScreen.tsx takes into the entry).
  const routeTable = [
    'ui/core/App.tsx',
    'ui/core/App.test.tsx',
    'ui/core/LoginScreen.tsx',
    'ui/core/LoginScreen.test.tsx',
  ];
  return subsystems.map((own) => {
    const others = subsystems.filter((s) => s !== own && s !== 'core');
    const patterns = others.map((other) => ({
      group: [`**/${other}/*`],
      message: `${own} uses ${other} only through ui/${other}/index.ts (import '…/${other}').`,
    }));
    if (own === 'core') {
      patterns.push({
        group: ['../groups', '../workspace', '../admin'],
        message: 'ui/core does not depend on the subsystems built on it.',
      });
    }
    return {
      files: [`ui/${own}/**/*.{ts,tsx}`],
      ignores: own === 'core' ? routeTable : [],
      rules: { 'no-restricted-imports': ['error', { patterns }] },
    };
  });
}
