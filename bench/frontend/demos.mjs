// Demos benchmark, in Debian's Chromium: the built application served on a loopback origin
// without a backend, with a module of the benchmark (demos.page.tsx) loaded into its page, and the
// benchmark's bare page (floor.html: the same module and nothing of the application) in a second
// tab of the same origin, so both read the same local storage, which holds both demos' starting
// states.
//
// For the forwarding demo and the standing-service demo: from the route change (coming from the
// other demo) to the demo's first form drawn, against the floor: the same route change in the
// bare page, answered by reading and parsing the same stored state and drawing that form's fields
// bare (the request's weight, volume and the exchange's request section; the offer's summary and
// the enquiry's fields). Target: at most 1.5 times.
//
// Rounds rotate which side goes first; the figures are medians after an uncounted warm-up.
//
//   node bench/frontend/demos.mjs [rounds]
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
const TARGET = 1.5;
const WAIT_MS = 30_000;
const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));

const out = mkdtempSync(join(tmpdir(), 'demos-bench-'));
Object.assign(process.env, { VITE_LORNAVI_BACKEND_ORIGIN: '', VITE_LORNAVI_PUBLISHABLE_KEY: '' });
await build({
  configFile: join(repo, 'vite.config.ts'),
  logLevel: 'error',
  build: { outDir: out, emptyOutDir: true },
});
await buildPageModule(out, 'bench/frontend/demos.page.tsx');
writeFileSync(
  join(out, 'bench/floor.html'),
  '<!doctype html>\n<html lang="en"><head><meta charset="utf-8"><title>floor</title></head>' +
    '<body><div id="floor"></div><script type="module" src="/bench/page.js"></script></body></html>\n',
);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

let failed = false;
const { server, site } = await serveSite(out);
const browser = await launchChromium();
try {
  const context = await browser.newContext();
  const app = await context.newPage();
  const bare = await context.newPage();
  for (const page of [app, bare]) {
    page.on('pageerror', (error) => console.error(`  page error: ${error}`));
  }
  const bench = (page, name, ...args) =>
    Promise.race([
      page.evaluate(([n, a]) => globalThis.demosBench[n](...a), [name, args]),
      new Promise((_, reject) =>
        setTimeout(() => reject(new Error(`${name} did not finish in ${WAIT_MS} ms`)), WAIT_MS),
      ),
    ]);
  const ready = (page) => page.waitForFunction(() => globalThis.demosBench !== undefined);

  await bare.goto(`${site}/bench/floor.html`);
  await ready(bare);
  await bench(bare, 'seed');
  await app.goto(`${site}/#/service-demo`);
  await app.addScriptTag({ url: '/bench/page.js', type: 'module' });
  await ready(app);

  console.log(`demos, route change to the first form (Chromium, ${rounds} rounds, medians)`);
  for (const [demo, other] of [
    ['forwarding', 'service'],
    ['service', 'forwarding'],
  ]) {
    // Each side on its own tab, brought to the front so that its frames are drawn.
    const side = (page) => async () => {
      await page.bringToFront();
      await bench(page, 'settle', other);
      await page.waitForTimeout(50);
      return bench(page, 'route', demo);
    };
    const sides = [side(app), side(bare)];
    for (const side of sides) await side();
    const rows = [];
    for (let round = 0; round < rounds; round += 1) {
      const times = [];
      for (let step = 0; step < sides.length; step += 1) {
        const index = (round + step) % sides.length;
        times[index] = await sides[index]();
      }
      rows.push(times);
    }
    const measured = median(rows.map((times) => times[0]));
    const floor = median(rows.map((times) => times[1]));
    const ratio = median(rows.map((times) => times[0] / times[1]));
    const met = ratio <= TARGET;
    if (!met) failed = true;
    console.log(
      `  #/${demo === 'forwarding' ? 'forwarding-demo' : 'service-demo'} to its first form: ` +
        `floor (bare page, fields only) ${floor.toFixed(1)} ms, page ${measured.toFixed(1)} ms, ` +
        `ratio ${ratio.toFixed(2)} (target <= ${TARGET}; ${met ? 'met' : 'NOT met'})`,
    );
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
