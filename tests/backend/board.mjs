// The pages' exchange board rules, bundled from web/ for the contract tests: the published
// board's backend query as the pages build and send it, and the in-page matching, order,
// folding, company-area rule and the rules of stored layouts and saved searches that the
// backend's answers must agree with.
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = process.env.LORNAVI_TEST_ROOT ?? resolve(dirname(fileURLToPath(import.meta.url)), '../..');

const bundled = await build({
  stdin: {
    contents: `export { PAGE_SIZE, BOARD_ROW_COLUMNS, buildBoardQuery, fetchBoardPage } from './web/exchange/published/board-query';
      export { EMPTY_FILTERS } from './web/exchange/board/filters';
      export { foldSearchText, normalizePostalPrefix } from './web/exchange/board/folding';
      export { compareListings, listingMatchesFilters } from './web/exchange/board/matching';
      export { matchesCompanyAreas } from './web/account/member-profile';
      export { normalizeSavedSearch } from './web/exchange/published/saved-search';
      export { DEFAULT_COLUMN_LAYOUT, normalizeColumnLayout } from './web/exchange/board/columns';`,
    resolveDir: root,
    loader: 'ts',
  },
  bundle: true,
  format: 'esm',
  platform: 'node',
  write: false,
  logLevel: 'warning',
});

export const board = await import(
  `data:text/javascript;base64,${Buffer.from(bundled.outputFiles[0].text).toString('base64')}`
);
