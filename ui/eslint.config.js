// Lint rules of the UI, and the import boundaries that keep its folders apart:
// features use platform, stores, services, components and theme (never the
// other way round) and reach each other only through a feature's index.ts;
// the lower folders never reach up into the shell or the application root.
import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';

const deepFeatureImport = {
  group: ['@/features/*/**'],
  message: 'Import another feature through its index.ts (@/features/<area>).',
};
const upward = (...folders) => ({
  regex: `^(@/|(\\.\\./)+)(${folders.join('|')})(/|$)`,
  message: `This folder may not import from ${folders.join(', ')}.`,
});
// A relative path that climbs out of its feature folder, for a file `depth`
// folders below the feature's own folder.
const outOfFeature = (depth) => ({
  regex: `^(\\.\\./){${depth + 1},}`,
  message: 'Reach outside the feature through @/ (and other features through their index.ts).',
});
const restrict = (...patterns) => ({ 'no-restricted-imports': ['error', { patterns }] });
// The transport stays in the features' api.ts files and the platform: no other
// file imports `invoke`. A rule of its own, so the folder rules above keep theirs.
const invokeImport = {
  selector: "ImportDeclaration[source.value=/(^@\\/platform|\\/platform|^\\.)(\\/invoke)?$/] > ImportSpecifier[imported.name='invoke']",
  message: "Call native commands from the feature's api.ts (invoke belongs to api.ts files and src/platform).",
};

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**', 'src/platform/commands.gen.ts'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { globals: { ...globals.browser } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      ...restrict(deepFeatureImport),
    },
  },
  { files: ['src/platform/**'], rules: restrict(upward('features', 'shell', 'app', 'stores', 'services', 'components', 'theme')) },
  { files: ['src/{stores,services,components,theme}/**'], rules: restrict(upward('features', 'shell', 'app'), deepFeatureImport) },
  { files: ['src/shell/**'], rules: restrict(upward('app'), deepFeatureImport) },
  { files: ['src/features/*/*.{ts,tsx}'], rules: restrict(upward('shell', 'app'), deepFeatureImport, outOfFeature(0)) },
  { files: ['src/features/*/*/*.{ts,tsx}'], rules: restrict(upward('shell', 'app'), deepFeatureImport, outOfFeature(1)) },
  { files: ['src/features/*/*/*/**/*.{ts,tsx}'], rules: restrict(upward('shell', 'app'), deepFeatureImport, outOfFeature(2)) },
  { files: ['src/**/*.{ts,tsx}'], rules: { 'no-restricted-syntax': ['error', invokeImport] } },
  { files: ['src/features/*/api.ts', 'src/platform/**', 'src/**/*.test.{ts,tsx}'], rules: { 'no-restricted-syntax': 'off' } },
  { files: ['*.{js,ts}', 'scripts/**/*.{js,mjs}'], languageOptions: { globals: { ...globals.node } } },
);
