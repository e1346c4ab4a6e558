// Photo preparation benchmark, in Debian's Chromium: `preparePhoto` of a 12 MP JPEG (4000 × 3000,
// made by the browser) from the call to the prepared `ListingPhoto`, against one decode, scale
// and JPEG encode of the same file on the page. Target: at most 1.5 times. The preparation adds
// a module worker's start, the header check, the base64 text and the photo's validation; the
// synthetic photo fits 260,000 bytes at the first attempt, as a typical photo does.
//
// Before the figures, pictures of each accepted type as Chromium encodes them are prepared once
// (their headers are read by the worker) and a 50 MP JPEG is shown to be refused.
//
//   node bench/frontend/photo-prepare.mjs [rounds]
import console from 'node:console';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import process from 'node:process';
import { URL, fileURLToPath } from 'node:url';
import { build } from 'vite';

import { launchChromium, serveSite } from '../../tests/browser/site.mjs';

const GOAL = 1.5;
const rounds = Number(process.argv[2] ?? 9);
const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));

const out = mkdtempSync(join(tmpdir(), 'photo-prepare-'));
await build({
  configFile: false,
  root: repo,
  base: '/',
  logLevel: 'error',
  publicDir: false,
  build: {
    outDir: out,
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: { page: join(repo, 'bench/frontend/photo-prepare.page.ts') },
      output: { format: 'es', entryFileNames: '[name].js' },
    },
  },
});
writeFileSync(
  join(out, 'index.html'),
  '<!doctype html><title>photo preparation</title><script type="module" src="/page.js"></script>',
);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const { server, site } = await serveSite(out);
const browser = await launchChromium();
let failed = false;
try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error(`  page error: ${error}`));
  await page.goto(`${site}/`);
  await page.waitForFunction(() => globalThis.photoBench !== undefined);
  const bench = (name, ...args) =>
    page.evaluate(([n, a]) => globalThis.photoBench[n](...a), [name, args]);

  console.log(`photo preparation (Chromium, ${rounds} rounds, medians)`);
  const smoke = await bench('smoke');
  const smokeMet =
    ['png', 'webp', 'jpeg'].every((type) => smoke[type] === '640 × 480') &&
    smoke.huge === 'photo_failed';
  console.log(
    `  PNG ${smoke.png}, WebP ${smoke.webp}, JPEG ${smoke.jpeg}; 10,000 × 5,000 JPEG: ${smoke.huge}` +
      (smokeMet ? '' : ' (NOT as expected)'),
  );
  if (!smokeMet) failed = true;

  const { bytes } = await bench('makeJpeg', 4000, 3000);
  console.log(`  12 MP JPEG, 4000 × 3000: ${bytes} bytes`);
  // Warm-up, uncounted; also shows the size the preparation gives.
  const first = await bench('prepared');
  await bench('baseline');
  console.log(`  prepared photo: ${first.width} × ${first.height}, ${first.chars} characters`);

  const pairs = [];
  for (let round = 0; round < rounds; round += 1) {
    if (round % 2 === 0) {
      const measured = (await bench('prepared')).ms;
      pairs.push({ measured, baseline: (await bench('baseline')).ms });
    } else {
      const baseline = (await bench('baseline')).ms;
      pairs.push({ measured: (await bench('prepared')).ms, baseline });
    }
  }
  const measured = median(pairs.map((pair) => pair.measured));
  const baseline = median(pairs.map((pair) => pair.baseline));
  const ratio = median(pairs.map((pair) => pair.measured / pair.baseline));
  const met = ratio <= GOAL;
  if (!met) failed = true;
  console.log(
    `  decode, scale and encode: ${baseline.toFixed(1)} ms, preparePhoto ${measured.toFixed(1)} ms, ` +
      `ratio ${ratio.toFixed(2)} (target <= ${GOAL}; ${met ? 'met' : 'NOT met'})`,
  );
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
if (failed) process.exit(1);
