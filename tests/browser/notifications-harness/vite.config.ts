import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// The notifications harness page, built the way the pages are built into the folder `--outDir`
// names and served under /notifications-harness/ beside the pages, on their origin (the service
// worker is the pages' own, at the site root).
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: '/notifications-harness/',
  publicDir: false,
  esbuild: { jsx: 'automatic' },
  build: {
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
  },
});
