// Workspace pages benchmark, in Debian's Chromium (the figures are a real browser's: layout and
// paint included, which a jsdom figure would leave out). The built application is served on a
// loopback origin without a backend (the local workspace of this browser); a module of the
// benchmark (workspace-pages.page.tsx) is loaded into the application's own page beside it.
//
// 1. `#/vehicles` with 1,000 vehicles, from the hash change to the first page of 12 cards drawn,
//    against a bare React component that filters and sorts the same vehicles plainly and renders
//    the same 12 cards. Target: at most 2 times.
// 2. `#/trips` with 1,000 trips, from the hash change to the first page of rows complete (no part
//    of the page still marked busy), against the same bare list of that page. Target: at most 2.
// 3. A save of the demonstration data set: from the click on the editor's save button to the
//    toast, against the store's own commitWorkspace of the same command. Target: at most 1.2.
//
// Rounds alternate which side goes first; the figures are medians after an uncounted warm-up.
//
//   node bench/frontend/workspace-pages.mjs [rounds]
import console from 'node:console';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import process from 'node:process';
import { URL, fileURLToPath } from 'node:url';
import { build } from 'vite';

import { launchChromium, serveSite } from '../../tests/browser/site.mjs';

const rounds = Number(process.argv[2] ?? 15);
const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const VEHICLE_PAGE = 12;
const TRIP_PAGE = 25;
const WAIT_MS = 30_000;

const out = mkdtempSync(join(tmpdir(), 'workspace-pages-'));
// The application as the pages are built, but knowing no backend; then the benchmark's module
// under /bench/ on the same origin (and so on the same page database).
const quiet = { VITE_LORNAVI_BACKEND_ORIGIN: '', VITE_LORNAVI_PUBLISHABLE_KEY: '' };
Object.assign(process.env, quiet);
await build({
  configFile: join(repo, 'vite.config.ts'),
  logLevel: 'error',
  build: { outDir: out, emptyOutDir: true },
});
await build({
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
      input: { page: join(repo, 'bench/frontend/workspace-pages.page.tsx') },
      output: { format: 'es', entryFileNames: '[name].js' },
    },
  },
});

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Runs `measured` and `baseline` in rounds, alternating which goes first. */
async function compare(measured, baseline) {
  await measured();
  await baseline();
  const pairs = [];
  for (let round = 0; round < rounds; round += 1) {
    if (round % 2 === 0) {
      const m = await measured();
      pairs.push({ measured: m, baseline: await baseline() });
    } else {
      const b = await baseline();
      pairs.push({ measured: await measured(), baseline: b });
    }
  }
  return {
    measured: median(pairs.map((pair) => pair.measured)),
    baseline: median(pairs.map((pair) => pair.baseline)),
    ratio: median(pairs.map((pair) => pair.measured / pair.baseline)),
  };
}

let failed = false;
function report(label, names, figures, target) {
  const met = figures.ratio <= target;
  if (!met) failed = true;
  console.log(
    `  ${label}: ${names[1]} ${figures.baseline.toFixed(1)} ms, ${names[0]} ` +
      `${figures.measured.toFixed(1)} ms, ratio ${figures.ratio.toFixed(2)} ` +
      `(target <= ${target}; ${met ? 'met' : 'NOT met'})`,
  );
}

const { server, site } = await serveSite(out);
const browser = await launchChromium();
try {
  const context = await browser.newContext();
  // A visitor who has opened the workspace before: the workspace, not the landing page.
  await context.addInitScript(() => {
    if (globalThis.location.protocol !== 'http:') return;
    localStorage.setItem('lornav-language', 'en');
    sessionStorage.setItem('lornav-demo-open', '1');
  });
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error(`  page error: ${error}`));
  page.on('dialog', (dialog) => void dialog.accept());

  const bench = (name, ...args) =>
    Promise.race([
      page.evaluate(([n, a]) => globalThis.workspacePagesBench[n](...a), [name, args]),
      new Promise((_, reject) =>
        setTimeout(() => reject(new Error(`${name} did not finish in ${WAIT_MS} ms`)), WAIT_MS),
      ),
    ]);
  // The page loaded afresh at `hash`, with the benchmark's module beside the application.
  const open = async (hash) => {
    // Another address first: a change of the hash alone would not load the page again.
    await page.goto('about:blank');
    await page.goto(`${site}/${hash}`);
    await page.addScriptTag({ url: '/bench/page.js', type: 'module' });
    await page.waitForFunction(() => globalThis.workspacePagesBench !== undefined);
  };
  const settle = async (hash) => {
    await page.evaluate((h) => {
      globalThis.location.hash = h;
    }, hash);
    await page.getByRole('heading', { level: 1 }).first().waitFor();
    await page.waitForTimeout(50);
  };

  console.log(`workspace pages (Chromium, ${rounds} rounds, medians)`);
  await open('#/company');
  const seeded = await bench('seedFleet', 1000);
  await open('#/company');
  await settle('#/company');
  console.log(`  local workspace of ${seeded.vehicles} vehicles and ${seeded.trips} trips`);

  for (const [label, hash, kind, size] of [
    ['#/vehicles, first 12 cards drawn', '#/vehicles', 'vehicles', VEHICLE_PAGE],
    ['#/trips, first page of rows complete', '#/trips', 'trips', TRIP_PAGE],
  ]) {
    const expected = await bench('firstPage', kind, size);
    const figures = await compare(
      async () => {
        const ms = await bench('route', hash, expected);
        await settle('#/company');
        return ms;
      },
      () => bench('bareList', kind, size, expected),
    );
    report(label, ['page', 'bare list'], figures, 2);
  }

  await bench('seedDemo');
  const driver = await bench('firstDriver');
  const saveOnce = async () => {
    await open('#/drivers');
    await page.getByRole('button', { name: `Edit ${driver}` }).click();
    const save = page.getByRole('dialog').getByRole('button', { name: 'Save', exact: true });
    await save.waitFor();
    // The page has just loaded: let its start-up work end before the click is timed.
    await page.waitForTimeout(500);
    const handle = await save.elementHandle();
    return page.evaluate(
      ([button, text]) => globalThis.workspacePagesBench.clickToToast(button, text),
      [handle, 'Saved on this device'],
    );
  };
  const commitOnce = () => bench('commitFirstDriver');
  report(
    'demo save, click to toast',
    ['save', 'commitWorkspace'],
    await compare(saveOnce, commitOnce),
    1.2,
  );
} catch (error) {
  console.error(`  ${error.message}`);
  failed = true;
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
if (failed) process.exit(1);
