import { defineConfig } from 'vitest/config';

// Domain rules are pure and run in plain Node; everything else gets a browser-like document.
const pure = ['web/domain/**/*.test.ts'];

export default defineConfig({
  esbuild: { jsx: 'automatic' },
  test: {
    root: '.',
    restoreMocks: true,
    // A test that renders the workspace against the real store, or a property run over generated
    // documents, takes a second or two alone and several times that on a busy two-core machine;
    // a hang still fails. The heaviest (a whole area rendered through rounds of loads, documents
    // near 20 MB) set the longer limits of web/domain/test-support.ts.
    testTimeout: 20_000,
    projects: [
      {
        extends: true,
        test: {
          name: 'domain',
          include: pure,
          environment: 'node',
          // The benchmarks measure pure functions and run once, here; the page project lists
          // none, or its default pattern would run every benchmark a second time.
          benchmark: { include: ['bench/web/**/*.bench.{ts,tsx}'] },
        },
      },
      {
        // The function service's own modules, in plain Node as the service runs them.
        extends: true,
        test: {
          name: 'functions',
          include: ['backend/functions/**/*.test.ts'],
          environment: 'node',
          benchmark: { include: ['bench/functions/**/*.bench.ts'] },
        },
      },
      {
        // The shape of the source tree itself: the front end's import graph.
        extends: true,
        test: {
          name: 'house',
          include: ['tests/house/**/*.test.ts'],
          environment: 'node',
          benchmark: { include: [] },
        },
      },
      {
        // The site as the build writes it: the static pages, the manifest and its icons, read
        // with the document parser of jsdom.
        extends: true,
        test: {
          name: 'site',
          include: ['tests/site/**/*.test.ts'],
          environment: 'jsdom',
          benchmark: { include: [] },
        },
      },
      {
        extends: true,
        test: {
          name: 'page',
          include: ['web/**/*.test.{ts,tsx}'],
          exclude: pure,
          environment: 'jsdom',
          setupFiles: ['web/vitest.setup.ts'],
          benchmark: { include: [] },
        },
      },
    ],
  },
});
