// Builds the empty React page of the boot benchmark with the front end's own build settings.
//
//   node bench/shell/empty-page.mjs <output folder>
import console from 'node:console';
import { fileURLToPath, URL } from 'node:url';
import process from 'node:process';
import { build } from 'vite';

const outDir = process.argv[2];
if (!outDir) {
  console.error('usage: node bench/shell/empty-page.mjs <output folder>');
  process.exit(64);
}
await build({
  configFile: false,
  logLevel: 'warn',
  root: fileURLToPath(new URL('./empty-page', import.meta.url)),
  base: '/',
  publicDir: false,
  esbuild: { jsx: 'automatic' },
  build: { outDir, emptyOutDir: true, target: 'es2022', sourcemap: false },
});
