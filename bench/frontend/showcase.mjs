// Showcase start benchmark, in Debian's Chromium. The built application is served on a loopback
// origin without a backend; a module of the benchmark (showcase.page.tsx) is loaded into the
// application's own page beside it, and into the benchmark's bare page (floor.html: the module
// and nothing of the application) in a second tab of the same origin, so both read the same
// local storage.
//
// `#/showcase`, from the hash change on the landing page to the board's first rows drawn,
// against the floor: the same steps done by the bare page. It shows the landing page's markup
// (copied from the application's page, with the same style sheets), follows the hash, reads the
// same storage keys and replaces the landing with `ListingBoard` holding the eighteen demo
// listings already in memory, turned into the same rows. Target: at most 1.5 times.
//
// Printed beside it, without a target, in the same rounds:
// - the board alone: the same `ListingBoard` mounted into a fresh element of the application's
//   page, with no route switch and no landing page going away (the floor this benchmark had
//   before: what the route switch costs beyond the board's own drawing);
// - a bare component of the application's page doing the showcase's own steps before its first
//   rows (the storage reads, the page's listings for the language, the company areas, filters and
//   sort) and drawing a plain list of the same titles: what those steps cost.
//
// The warm-up loads the showcase's module and builds the page's listings once, so the counted
// rounds are return visits: they time the mount, not the download nor the build. What a first
// visit adds, the build of the eighteen listings from the demo data set's commands, is printed
// on its own (median of the same number of builds). Rounds rotate which side goes first; the
// figures are medians after an uncounted warm-up. Each side brings its tab to the front first (so
// that its frames are drawn) and lets it settle before its clock starts.
//
//   node bench/frontend/showcase.mjs [rounds]
import console from 'node:console';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import process from 'node:process';
import { URL, fileURLToPath } from 'node:url';
import { build } from 'vite';

import { launchChromium, serveSite } from '../../tests/browser/site.mjs';
import { buildPageModule } from './page-module.mjs';

const rounds = Number(process.argv[2] ?? 15);
const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const WAIT_MS = 30_000;
const TARGET = 1.5;

const out = mkdtempSync(join(tmpdir(), 'showcase-bench-'));
Object.assign(process.env, { VITE_LORNAVI_BACKEND_ORIGIN: '', VITE_LORNAVI_PUBLISHABLE_KEY: '' });
await build({
  configFile: join(repo, 'vite.config.ts'),
  logLevel: 'error',
  build: { outDir: out, emptyOutDir: true },
});
await buildPageModule(out, 'bench/frontend/showcase.page.tsx');
writeFileSync(
  join(out, 'bench/floor.html'),
  '<!doctype html>\n<html lang="en" data-bench="floor"><head><meta charset="utf-8">' +
    '<meta name="viewport" content="width=device-width, initial-scale=1"><title>floor</title>' +
    '</head><body><div id="root"></div><script type="module" src="/bench/page.js"></script>' +
    '</body></html>\n',
);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Runs each of `sides` in rounds after one warm-up each, rotating which goes first. */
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

function figure(rows, measured, baseline) {
  return {
    measured: median(rows.map((times) => times[measured])),
    baseline: median(rows.map((times) => times[baseline])),
    ratio: median(rows.map((times) => times[measured] / times[baseline])),
  };
}

let failed = false;
function report(label, names, figures, target) {
  const met = target === undefined || figures.ratio <= target;
  if (!met) failed = true;
  const verdict =
    target === undefined ? 'no target' : `target <= ${target}; ${met ? 'met' : 'NOT met'}`;
  console.log(
    `  ${label}: ${names[1]} ${figures.baseline.toFixed(1)} ms, ${names[0]} ` +
      `${figures.measured.toFixed(1)} ms, ratio ${figures.ratio.toFixed(2)} (${verdict})`,
  );
}

const { server, site } = await serveSite(out);
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  // A first visit in English: no scenario and no company areas stored yet.
  await context.addInitScript(() => {
    if (globalThis.location.protocol === 'http:') localStorage.setItem('lornav-language', 'en');
  });
  const page = await context.newPage();
  const bare = await context.newPage();
  for (const tab of [page, bare]) {
    tab.on('pageerror', (error) => console.error(`  page error: ${error}`));
  }
  const bench = (tab, name, ...args) =>
    Promise.race([
      tab.evaluate(([n, a]) => globalThis.showcaseBench[n](...a), [name, args]),
      new Promise((_, reject) =>
        setTimeout(() => reject(new Error(`${name} did not finish in ${WAIT_MS} ms`)), WAIT_MS),
      ),
    ]);
  const ready = (tab) => tab.waitForFunction(() => globalThis.showcaseBench !== undefined);
  const home = (tab) =>
    tab.evaluate(() => {
      globalThis.location.hash = '#/home';
    });
  // Back to the landing page, and the board's later rows and timers left to settle.
  const quiet = (tab) => tab.waitForTimeout(100);

  await page.goto(`${site}/#/home`);
  await page.addScriptTag({ url: '/bench/page.js', type: 'module' });
  await ready(page);
  // One visit first, so that the showcase's code and style sheets are in the page, then the
  // landing page as it stands after it, copied into the bare page.
  await bench(page, 'route');
  await home(page);
  await page.waitForSelector('#root .welcome h1');
  await quiet(page);
  const landing = await bench(page, 'landing');
  await bare.goto(`${site}/bench/floor.html#/home`);
  await ready(bare);
  await bench(bare, 'showLanding', landing);

  const timed = (tab, name, back) => async () => {
    await tab.bringToFront();
    // A tab just brought to the front draws its first frames late: it settles before the clock.
    await quiet(tab);
    const ms = await bench(tab, name);
    if (back) await home(tab);
    await quiet(tab);
    return ms;
  };

  console.log(`showcase start (Chromium, ${rounds} rounds, medians)`);
  console.log(`  first rows: ${(await bench(page, 'titles')).join(' | ')}`);
  const rows = await timeRounds([
    timed(page, 'route', true),
    timed(bare, 'floorRoute', true),
    timed(page, 'board', false),
    timed(page, 'steps', false),
  ]);
  report(
    '#/showcase to first rows',
    ['showcase', 'floor (bare page: landing markup, hash, storage reads, ListingBoard)'],
    figure(rows, 0, 1),
    TARGET,
  );
  report(
    'beside it, the board alone without the route switch',
    ['showcase', 'ListingBoard mounted in the application’s page'],
    figure(rows, 0, 2),
  );
  report(
    'the showcase’s steps with a plain list',
    ['bare steps', 'ListingBoard mounted in the application’s page'],
    figure(rows, 3, 2),
  );
  const builds = [];
  for (let round = 0; round < rounds; round += 1) builds.push(await bench(page, 'build'));
  console.log(`  a first visit also builds the listings: ${median(builds).toFixed(1)} ms`);
} catch (error) {
  console.error(`  ${error.message}`);
  failed = true;
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
if (failed) process.exit(1);
