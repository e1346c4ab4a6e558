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
//    Printed beside it, without a target: the same bare list drawn at the pace the page must keep
//    (eight rows, eight more every two animation frames, busy until complete).
// 3. A save of the demonstration data set: from the click on the editor's save button to the
//    toast, against the store's own commitWorkspace of the same command at the same revision,
//    timed on the same freshly opened page with a worker that has read once and then waited as
//    long as the page's. Target: at most 1.2.
//    Printed beside it, without a target, the floor: the same click to toast for a bare React
//    component in the benchmark's module (a button that sends the same command through the same
//    client as the store's side and, on the answer, draws a toast of the same role and text in
//    one flushSync render; no busy state, no editor, no document drawn), against the same
//    commitWorkspace in the same rounds: the least any page can take for this save here.
//
// Rounds rotate which side goes first; the figures are medians after an uncounted warm-up.
//
//   node bench/frontend/workspace-pages.mjs [rounds] [lists|save]   (both parts by default)
//
// WORKSPACE_PAGES_TRACE=<folder> then records one more save, one more commitWorkspace and one
// more bare save, each in a Chromium trace written to that folder (save.json, commit.json,
// floor.json, for chrome://tracing or Perfetto), and prints from each the CPU time the page's
// process spent between the two ends of the timed span, by thread: what runs beside the store
// while a save waits for it.
import console from 'node:console';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import process from 'node:process';
import { URL, fileURLToPath } from 'node:url';
import { build } from 'vite';

import { launchChromium, serveSite } from '../../tests/browser/site.mjs';
import { buildPageModule } from './page-module.mjs';

const rounds = Number(process.argv[2] ?? 15);
const part = process.argv[3] ?? 'all';
const traceDir = process.env.WORKSPACE_PAGES_TRACE ?? '';
if (!['all', 'lists', 'save'].includes(part)) {
  console.error(`unknown part ${part}: lists or save`);
  process.exit(2);
}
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
await buildPageModule(out, 'bench/frontend/workspace-pages.page.tsx');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Runs each of `sides` in rounds, rotating which goes first: one row of times per round. */
async function timeRounds(sides) {
  for (const side of sides) await side();
  const rows = [];
  for (let round = 0; round < rounds; round += 1) {
    const times = new Array(sides.length);
    for (let step = 0; step < sides.length; step += 1) {
      const index = (round + step) % sides.length;
      times[index] = await sides[index]();
    }
    rows.push(times);
  }
  return rows;
}

/** Side `measured` against side `baseline`: the medians of both and of their ratio in a round. */
function figure(rows, measured, baseline) {
  return {
    measured: median(rows.map((times) => times[measured])),
    baseline: median(rows.map((times) => times[baseline])),
    ratio: median(rows.map((times) => times[measured] / times[baseline])),
  };
}

/** `measured` against each of `baselines`, in the same rounds: one figure per baseline. */
async function compare(measured, ...baselines) {
  const rows = await timeRounds([measured, ...baselines]);
  return baselines.map((_, index) => figure(rows, 0, index + 1));
}

let failed = false;
/** Prints one figure; without a target it is printed for comparison only. */
function report(label, names, figures, target) {
  const met = target === undefined || figures.ratio <= target;
  if (!met) failed = true;
  const verdict = target === undefined ? 'no target' : `target <= ${target}; ${met ? 'met' : 'NOT met'}`;
  console.log(
    `  ${label}: ${names[1]} ${figures.baseline.toFixed(1)} ms, ${names[0]} ` +
      `${figures.measured.toFixed(1)} ms, ratio ${figures.ratio.toFixed(2)} (${verdict})`,
  );
}

/** Trace categories: tasks and their thread time, raster, IndexedDB, and the page's marks. */
const TRACE_CATEGORIES = [
  'toplevel',
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'blink.user_timing',
  'cc',
  'IndexedDB',
  'v8',
];
/** Names of the outermost task events of a thread: their thread times do not overlap. */
const TASK_EVENTS = new Set(['RunTask', 'ThreadPool_RunTask']);

/**
 * CPU time by thread of the process that set the marks `workspace-save-start` and
 * `workspace-save-end` (the page's), counted between the two marks, and the raster tasks begun
 * there. A task that straddles a mark counts in proportion to its part inside the span.
 */
function traceSummary(file) {
  const parsed = JSON.parse(readFileSync(file, 'utf8'));
  const events = Array.isArray(parsed) ? parsed : parsed.traceEvents;
  const mark = (name) => events.filter((event) => event.name === name).at(-1);
  const start = mark('workspace-save-start');
  const end = mark('workspace-save-end');
  if (!start || !end) return null;
  const pid = start.pid;
  const threads = new Map();
  for (const event of events) {
    if (event.pid === pid && event.ph === 'M' && event.name === 'thread_name') {
      threads.set(event.tid, event.args.name);
    }
  }
  const cpu = new Map();
  let rasterTasks = 0;
  let rasterMs = 0;
  for (const event of events) {
    if (event.pid !== pid || event.ph !== 'X') continue;
    const from = Math.max(event.ts, start.ts);
    const to = Math.min(event.ts + event.dur, end.ts);
    if (to <= from) continue;
    if (event.name === 'RasterTask') {
      rasterTasks += 1;
      rasterMs += event.dur / 1000;
    }
    if (!TASK_EVENTS.has(event.name)) continue;
    const share = event.dur > 0 ? (to - from) / event.dur : 1;
    const name = threads.get(event.tid) ?? 'other';
    cpu.set(name, (cpu.get(name) ?? 0) + ((event.tdur ?? event.dur) * share) / 1000);
  }
  return { elapsed: (end.ts - start.ts) / 1000, cpu, rasterTasks, rasterMs };
}

function printTrace(label, summary) {
  if (!summary) {
    console.log(`  trace of ${label}: the marks of the timed span are missing`);
    return;
  }
  const threads = [...summary.cpu]
    .sort((a, b) => b[1] - a[1])
    .map(([name, ms]) => `${name} ${ms.toFixed(1)}`)
    .join(', ');
  console.log(
    `  trace of ${label}: ${summary.elapsed.toFixed(1)} ms; CPU ms of the page's process by ` +
      `thread: ${threads}; ${summary.rasterTasks} raster tasks (${summary.rasterMs.toFixed(1)} ms)`,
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
  if (part !== 'save') {
    await open('#/company');
    const seeded = await bench('seedFleet', 1000);
    await open('#/company');
    await settle('#/company');
    console.log(`  local workspace of ${seeded.vehicles} vehicles and ${seeded.trips} trips`);

    const pageOf = (hash, expected) => async () => {
      const ms = await bench('route', hash, expected);
      await settle('#/company');
      return ms;
    };

    const vehicles = await bench('firstPage', 'vehicles', VEHICLE_PAGE);
    const [vehicleFigures] = await compare(
      pageOf('#/vehicles', vehicles),
      () => bench('bareList', 'vehicles', VEHICLE_PAGE, vehicles),
    );
    report('#/vehicles, first 12 cards drawn', ['page', 'bare list'], vehicleFigures, 2);

    // The trips page may not draw its rows at once: eight, then eight more every two animation
    // frames. Beside the bare list drawn at once, the same bare list drawn at that pace shows what
    // the application adds to the list it has to draw.
    const trips = await bench('firstPage', 'trips', TRIP_PAGE);
    const [tripFigures, pacedFigures] = await compare(
      pageOf('#/trips', trips),
      () => bench('bareList', 'trips', TRIP_PAGE, trips),
      () => bench('bareList', 'paced-trips', TRIP_PAGE, trips),
    );
    report('#/trips, first page of rows complete', ['page', 'bare list'], tripFigures, 2);
    report(
      '#/trips, first page of rows complete',
      ['page', 'bare list drawn 8 rows per 2 frames'],
      pacedFigures,
    );
  }

  if (part !== 'lists') {
    await open('#/company');
    await bench('seedDemo');
    const driver = await bench('firstDriver');
    const SAVED = 'Saved on this device';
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
        [handle, SAVED],
      );
    };
    // The store's side under the same conditions as the save: a page just opened on the same
    // address, a worker that has read the workspace once and then waited as long as the page's
    // worker waits for the click, and the same command at the same revision.
    const commitOnce = async () => {
      await open('#/drivers');
      await page.getByRole('button', { name: `Edit ${driver}` }).waitFor();
      await bench('prepareCommit');
      await page.waitForTimeout(500);
      return bench('commitFirstDriver');
    };
    // The floor: a bare button of the benchmark's module on the same freshly opened page, its
    // worker ready as the store's side's, clicked and timed as the page's save button.
    const floorOnce = async () => {
      await open('#/drivers');
      await page.getByRole('button', { name: `Edit ${driver}` }).waitFor();
      await bench('prepareCommit');
      const handle = await page.evaluateHandle(
        (text) => globalThis.workspacePagesBench.mountBareSave(text),
        SAVED,
      );
      await page.waitForTimeout(500);
      return page.evaluate(
        ([button, text]) => globalThis.workspacePagesBench.clickToToast(button, text),
        [handle, SAVED],
      );
    };
    const rows = await timeRounds([saveOnce, commitOnce, floorOnce]);
    report('demo save, click to toast', ['save', 'commitWorkspace'], figure(rows, 0, 1), 1.2);
    report(
      'floor of the save, a bare page click to toast',
      ['bare save', 'commitWorkspace'],
      figure(rows, 2, 1),
    );

    if (traceDir !== '') {
      mkdirSync(traceDir, { recursive: true });
      for (const [label, side] of [
        ['save', saveOnce],
        ['commit', commitOnce],
        ['floor', floorOnce],
      ]) {
        const path = join(traceDir, `${label}.json`);
        await browser.startTracing(page, { path, categories: TRACE_CATEGORIES });
        try {
          await side();
        } finally {
          await browser.stopTracing();
        }
        const name = { save: 'the save', commit: 'commitWorkspace', floor: 'the bare save' };
        printTrace(name[label], traceSummary(path));
      }
    }
  }
} catch (error) {
  console.error(`  ${error.message}`);
  failed = true;
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
if (failed) process.exit(1);
