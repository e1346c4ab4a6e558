// The message history's page read as the pages send it, bundled from web/ for the contract tests.
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = process.env.LORNAVI_TEST_ROOT ?? resolve(dirname(fileURLToPath(import.meta.url)), '../..');

const bundled = await build({
  stdin: {
    contents: `export { MESSAGE_PAGE_SIZE, readMessagePage } from './web/deals/history';`,
    resolveDir: root,
    loader: 'ts',
  },
  bundle: true,
  format: 'esm',
  platform: 'node',
  define: { 'import.meta.env': '{}' },
  write: false,
  logLevel: 'warning',
});

export const history = await import(
  `data:text/javascript;base64,${Buffer.from(bundled.outputFiles[0].text).toString('base64')}`
);
