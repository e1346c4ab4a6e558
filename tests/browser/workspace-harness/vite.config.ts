import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// The workspace harness page with the pages' own workspace client and its module worker, built
// the way the pages are built (same target, same worker handling) into the folder `--outDir`
// names. It is served under /workspace-harness/ beside the pages, on their origin.
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: '/workspace-harness/',
  publicDir: false,
  build: {
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
  },
});
