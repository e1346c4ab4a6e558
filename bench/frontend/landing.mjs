// Landing page benchmark, in Debian's Chromium: a visitor without a session opens the site, from
// the start of the navigation to the frame that has drawn the landing page's heading and its row
// of ways in (the demonstration button, last in the row, included). Against the floor: the same
// application built with a bare page in place of the landing page (landing-floor.page.tsx: the
// same stored language read, the same text table loaded, the heading alone drawn), timed the
// same way to its heading. Target: at most 1.5 times the floor.
//
// Each load is made in a fresh browser context (nothing cached, nothing stored), both builds
// served alike on loopback origins of their own; rounds alternate which side goes first, and the
// figures are medians after an uncounted warm-up of each side.
//
//   node bench/frontend/landing.mjs [rounds]
import console from 'node:console';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import process from 'node:process';
import { URL, fileURLToPath } from 'node:url';
import { build } from 'vite';

import { launchChromium, serveSite } from '../../tests/browser/site.mjs';

const rounds = Number(process.argv[2] ?? 15);
const GOAL = 1.5;
const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const floorPage = join(repo, 'bench/frontend/landing-floor.page.tsx');

/** Builds the application into `out`, with the landing page replaced by the floor when asked. */
function buildSite(out, floor) {
  return build({
    configFile: join(repo, 'vite.config.ts'),
    logLevel: 'error',
    // A visitor's site: no backend is configured, as the landing page needs none.
    define: {
      'import.meta.env.VITE_LORNAVI_BACKEND_ORIGIN': '""',
      'import.meta.env.VITE_LORNAVI_PUBLISHABLE_KEY': '""',
    },
    plugins: floor
      ? [
          {
            name: 'landing-floor',
            enforce: 'pre',
            resolveId(source) {
              return source.endsWith('/demos/welcome/Welcome') ? floorPage : null;
            },
          },
        ]
      : [],
    build: { outDir: out, emptyOutDir: true },
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Milliseconds from the navigation's start to the frame that drew `selector`, in a fresh context. */
async function load(browser, site, selector) {
  const context = await browser.newContext();
  await context.addInitScript((target) => {
    const { document, MessageChannel, MutationObserver, requestAnimationFrame } = globalThis;
    const watch = new MutationObserver(() => {
      if (!document.querySelector(target)) return;
      watch.disconnect();
      // The frame that shows it has run its style, layout and paint by the time a task queued
      // from its animation frame callback runs.
      requestAnimationFrame(() => {
        const { port1, port2 } = new MessageChannel();
        port1.onmessage = () => {
          globalThis.landingPainted = globalThis.performance.now();
        };
        port2.postMessage(null);
      });
    });
    watch.observe(document, { childList: true, subtree: true });
  }, selector);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`${site}/`);
  const painted = await page.waitForFunction(() => globalThis.landingPainted, null, {
    timeout: 30_000,
  });
  const ms = await painted.jsonValue();
  await context.close();
  if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
  return ms;
}

const out = mkdtempSync(join(tmpdir(), 'landing-bench-'));
let failed = false;
const servers = [];
let browser;
try {
  await buildSite(join(out, 'landing'), false);
  await buildSite(join(out, 'floor'), true);
  const landing = await serveSite(join(out, 'landing'));
  const floor = await serveSite(join(out, 'floor'));
  servers.push(landing.server, floor.server);
  browser = await launchChromium();
  const sides = {
    landing: () => load(browser, landing.site, '#welcome-heading ~ .welcome-actions button'),
    floor: () => load(browser, floor.site, 'h1'),
  };
  await sides.landing();
  await sides.floor();
  const times = { landing: [], floor: [] };
  const ratios = [];
  for (let round = 0; round < rounds; round += 1) {
    const order = round % 2 === 0 ? ['landing', 'floor'] : ['floor', 'landing'];
    const got = {};
    for (const name of order) got[name] = await sides[name]();
    times.landing.push(got.landing);
    times.floor.push(got.floor);
    ratios.push(got.landing / got.floor);
  }
  const ratio = median(ratios);
  const met = ratio <= GOAL;
  if (!met) failed = true;
  console.log(`landing page, no session (Chromium, ${rounds} rounds, medians, fresh context each)`);
  console.log(
    `  to heading and ways in drawn ${median(times.landing).toFixed(1)} ms; floor, the boot ` +
      `drawing a bare heading instead ${median(times.floor).toFixed(1)} ms; ratio ` +
      `${ratio.toFixed(2)} (target <= ${GOAL}; ${met ? 'met' : 'NOT met'})`,
  );
} catch (error) {
  console.error(`  landing: ${error.message}`);
  failed = true;
} finally {
  await browser?.close();
  for (const server of servers) server.close();
  rmSync(out, { recursive: true, force: true });
}
if (failed) process.exit(1);
