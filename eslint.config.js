import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  {
    ignores: [
      'build/',
      'native-dist/',
      'node_modules/',
      'backend/*',
      '!backend/functions/',
      'src/',
      '.local/',
      'test-results/',
      'fuzz/',
      'tools/',
    ],
  },
  js.configs.recommended,
  ...tseslint.configs.strict,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: { ...globals.browser },
    },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_' },
      ],
      '@typescript-eslint/consistent-type-imports': 'error',
      eqeqeq: ['error', 'always'],
    },
  },
  {
    // The domain rules stand alone: plain TypeScript that runs in Node, in a worker and in the
    // pages alike, so they import nothing outside web/domain.
    files: ['web/domain/**/*.ts'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['../*', 'react', 'react-*', 'react/*', '@supabase/*', 'lucide-react'],
              message: 'web/domain imports only from web/domain.',
            },
          ],
        },
      ],
    },
  },
  {
    // Languages and text tables read the domain's vocabulary for their keys and nothing else, so
    // the domain's texts never pull in the page shell or the UI library.
    files: ['web/i18n/**/*.ts'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['../*', '!../domain', '!../domain/*'],
              message: 'web/i18n imports only from web/i18n and web/domain.',
            },
            {
              group: ['react', 'react-*', 'react/*', '@supabase/*', 'lucide-react'],
              message: 'web/i18n is plain TypeScript without the UI library or the backend.',
            },
          ],
        },
      ],
    },
  },
  {
    // Tests may assert presence with `!` and build broken records by deleting keys.
    files: ['**/*.test.{ts,tsx}', 'bench/**/*.{ts,tsx}'],
    rules: {
      '@typescript-eslint/no-non-null-assertion': 'off',
      '@typescript-eslint/no-dynamic-delete': 'off',
    },
  },
  {
    // The service worker is a classic script copied as it is; it runs in the worker's scope.
    files: ['web/static/**/*.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.serviceworker } },
  },
  {
    files: [
      '*.config.{js,ts}',
      'backend/functions/**/*.ts',
      'bench/**/*.{ts,tsx,mjs}',
      'tests/**/*.{ts,js,mjs}',
      'scripts/**/*.{js,mjs}',
    ],
    languageOptions: { globals: { ...globals.node } },
  },
);
