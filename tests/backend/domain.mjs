// The pages' own workspace fixtures and backup parser, and the exchange board's folding and
// synonyms, bundled from web/ for the contract tests: the tests build their records and read the
// backend's answers with the same rules the pages use.
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = process.env.LORNAVI_TEST_ROOT ?? resolve(dirname(fileURLToPath(import.meta.url)), '../..');

const bundled = await build({
  stdin: {
    contents: `export * from './web/domain/workspace-fixtures';
      export { parseWorkspaceBackup, applyWorkspaceCommand } from './web/domain/workspace';
      export { MAX_WORKSPACE_BYTES } from './web/domain/enums';
      export { recordsToDocument, documentToRecords } from './web/workspace/data/records';
      export { validateListing } from './web/domain/listing';
      export { foldSearchText, normalizePostalPrefix } from './web/exchange/board/folding';
      export { LISTING_SEARCH_SYNONYMS } from './web/exchange/board/synonyms';`,
    resolveDir: root,
    loader: 'ts',
  },
  bundle: true,
  format: 'esm',
  platform: 'node',
  write: false,
  logLevel: 'warning',
});

export const domain = await import(
  `data:text/javascript;base64,${Buffer.from(bundled.outputFiles[0].text).toString('base64')}`
);
