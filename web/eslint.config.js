// The hooks rules over the interface's sources. Babel reads the TypeScript
// (types are tsc's job); the lint only checks how hooks are called and what
// their effects depend on.
import babelParser from '@babel/eslint-parser';
import reactHooks from 'eslint-plugin-react-hooks';

export default [
  { ignores: ['dist/**', 'node_modules/**'] },
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: {
      parser: babelParser,
      parserOptions: {
        requireConfigFile: false,
        babelOptions: {
          babelrc: false,
          configFile: false,
          presets: [['@babel/preset-typescript', { isTSX: true, allExtensions: true }], '@babel/preset-react'],
        },
      },
    },
    plugins: { 'react-hooks': reactHooks },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  {
    // Components reach the core through their area's module (a store, a
    // view, an api file), which is where a command's callers are found.
    files: ['src/**/*.tsx'],
    ignores: ['src/**/*.test.tsx', 'src/test/**'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            { group: ['**/coreCommands'], importNames: ['call'], message: 'Call the core from the area module.' },
            { group: ['**/ipc'], importNames: ['invoke'], message: 'Call the core from the area module.' },
          ],
        },
      ],
    },
  },
];
