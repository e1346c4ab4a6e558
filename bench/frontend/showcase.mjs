// Showcase start benchmark, in Debian's Chromium. The built application is served on a loopback
// origin without a backend; a module of the benchmark (showcase.page.tsx) is loaded into the
// application's own page beside it.
//
// `#/showcase`, from the hash change (on the landing page) to the board's first rows drawn,
// against `ListingBoard` alone rendering the eighteen demo listings already in memory, turned
// into the same rows. Target: at most 1.5 times.
// Printed beside it, without a target, the floor: a bare component of the benchmark's module that
// does the showcase's own steps before its first rows (the storage reads, the page's listings for
// the language, the company areas, filters and sort) and draws a plain list of the same titles,
// against the same board in the same rounds: what those steps cost before any drawing of the
// application's.
//
// The warm-up loads the showcase's module and builds the page's listings once, so the counted
// rounds are return visits: they time the mount, not the download nor the build. What a first
// visit adds, the build of the eighteen listings from the demo data set's commands, is printed
// on its own (median of the same number of builds). Rounds rotate which side goes first; the
// figures are medians after an uncounted warm-up.
//
//   node bench/frontend/showcase.mjs [rounds]
import console from 'node:console';
import { mkdtempSync, rmSync } from 'node:fs';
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
  page.on('pageerror', (error) => console.error(`  page error: ${error}`));
  await page.goto(`${site}/#/home`);
  await page.addScriptTag({ url: '/bench/page.js', type: 'module' });
  await page.waitForFunction(() => globalThis.showcaseBench !== undefined);

  const bench = (name) =>
    Promise.race([
      page.evaluate((n) => globalThis.showcaseBench[n](), name),
      new Promise((_, reject) =>
        setTimeout(() => reject(new Error(`${name} did not finish in ${WAIT_MS} ms`)), WAIT_MS),
      ),
    ]);
  const quiet = () => page.waitForTimeout(100);
  const routeOnce = async () => {
    const ms = await bench('route');
    // Back to the landing page, and the board's later rows and timers left to settle.
    await page.evaluate(() => {
      globalThis.location.hash = '#/home';
    });
    await quiet();
    return ms;
  };
  const boardOnce = async () => {
    const ms = await bench('board');
    await quiet();
    return ms;
  };
  const floorOnce = async () => {
    const ms = await bench('floor');
    await quiet();
    return ms;
  };

  console.log(`showcase start (Chromium, ${rounds} rounds, medians)`);
  console.log(`  first rows: ${(await bench('titles')).join(' | ')}`);
  const rows = await timeRounds([routeOnce, boardOnce, floorOnce]);
  report(
    '#/showcase to first rows',
    ['showcase', 'ListingBoard with the listings in memory'],
    figure(rows, 0, 1),
    TARGET,
  );
  report(
    'floor: the showcase’s steps with a plain list',
    ['bare page', 'ListingBoard with the listings in memory'],
    figure(rows, 2, 1),
  );
  const builds = [];
  for (let round = 0; round < rounds; round += 1) builds.push(await bench('build'));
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
