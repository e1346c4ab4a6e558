// A front-end benchmark's own module for the built application's page: built under /bench/ of
// the site in `out`, so that it is served from the application's origin and loaded into its page
// as /bench/page.js.
import { join, resolve } from 'node:path';
import { URL, fileURLToPath } from 'node:url';
import { build } from 'vite';

const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));

/** Builds `entry` (a path from the repository's root) into `out`/bench/page.js. */
export function buildPageModule(out, entry) {
  return build({
    configFile: false,
    root: repo,
    base: '/bench/',
    logLevel: 'error',
    publicDir: false,
    build: {
      outDir: join(out, 'bench'),
      emptyOutDir: true,
      target: 'es2022',
      rollupOptions: {
        input: { page: join(repo, entry) },
        output: { format: 'es', entryFileNames: '[name].js' },
      },
    },
  });
}
