// Signature pad benchmark, in Debian's Chromium: a stroke drawn on the receiver acknowledgement's
// pad while it already holds 1,990 points (pointer down, eight moves each drawing its segment,
// pointer up: the stroke is kept, the panel's state changes and the whole signature of 1,999
// points is drawn again), from the first pointer event to the drawn pad, against the floor: a bare
// canvas of the same size drawing the same 1,999 points once. Target: at most 1.5 times.
//
//   node bench/frontend/signature-pad.mjs [rounds]
import console from 'node:console';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import process from 'node:process';
import { URL, fileURLToPath } from 'node:url';
import { build } from 'vite';

import { launchChromium, serveSite } from '../../tests/browser/site.mjs';

const GOAL = 1.5;
const rounds = Number(process.argv[2] ?? 41);
const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));

const out = mkdtempSync(join(tmpdir(), 'signature-pad-'));
await build({
  configFile: false,
  root: repo,
  base: '/',
  logLevel: 'error',
  publicDir: false,
  esbuild: { jsx: 'automatic' },
  define: { 'process.env.NODE_ENV': '"production"' },
  build: {
    outDir: out,
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: { page: join(repo, 'bench/frontend/signature-pad.page.tsx') },
      output: { format: 'es', entryFileNames: '[name].js' },
    },
  },
});
writeFileSync(
  join(out, 'index.html'),
  '<!doctype html><title>signature pad</title><body><script type="module" src="/page.js"></script>',
);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const { server, site } = await serveSite(out);
const browser = await launchChromium();
let failed = false;
try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error(`  page error: ${error}`));
  await page.goto(`${site}/`);
  await page.waitForFunction(() => globalThis.padBench !== undefined);
  const bench = (name) => page.evaluate((n) => globalThis.padBench[n](), name);

  const held = await bench('points');
  // Warm-up, uncounted; also shows that the pad kept the stroke.
  const first = await bench('stroke');
  await bench('baseline');
  console.log(`signature pad (Chromium, ${rounds} rounds, medians)`);
  console.log(
    `  pad holding ${held} points; after a stroke: ${first.strokes} strokes, ${first.points} points`,
  );
  if (first.points !== held + 9) {
    console.log('  the pad did not keep the stroke (NOT as expected)');
    failed = true;
  }

  const pairs = [];
  for (let round = 0; round < rounds; round += 1) {
    if (round % 2 === 0) {
      const measured = (await bench('stroke')).ms;
      pairs.push({ measured, baseline: (await bench('baseline')).ms });
    } else {
      const baseline = (await bench('baseline')).ms;
      pairs.push({ measured: (await bench('stroke')).ms, baseline });
    }
  }
  const measured = median(pairs.map((pair) => pair.measured));
  const baseline = median(pairs.map((pair) => pair.baseline));
  const ratio = median(pairs.map((pair) => pair.measured / pair.baseline));
  const met = ratio <= GOAL;
  if (!met) failed = true;
  console.log(
    `  bare canvas redraw of ${held + 9} points: ${baseline.toFixed(2)} ms, pad stroke ` +
      `${measured.toFixed(2)} ms, ratio ${ratio.toFixed(2)} (target <= ${GOAL}; ${met ? 'met' : 'NOT met'})`,
  );
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
if (failed) process.exit(1);
