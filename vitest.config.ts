import { defineConfig } from 'vitest/config';

export default defineConfig({
  esbuild: { jsx: 'automatic' },
  test: {
    root: '.',
    environment: 'jsdom',
    include: ['web/**/*.test.{ts,tsx}'],
    setupFiles: ['web/vitest.setup.ts'],
    restoreMocks: true,
    benchmark: {
      include: ['bench/web/**/*.bench.{ts,tsx}'],
    },
  },
});
