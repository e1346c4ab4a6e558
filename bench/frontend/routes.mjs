// Bytes fetched for the first render of each route: the built front end served on a loopback
// origin, each route loaded in a fresh Chromium context through playwright-core, and every
// response of that origin counted once the page has rendered and the network has then been quiet
// for half a second. Each
// response counts once with its Brotli size at quality 11, as the whole front end is counted, so
// a chunk loaded on demand that the route fetches anyway counts for the route.
//
//   node bench/frontend/routes.mjs <built front-end folder>
import console from 'node:console';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import process from 'node:process';
import { setTimeout } from 'node:timers/promises';
import { brotliCompressSync, constants } from 'node:zlib';
import { launchChromium, serveSite } from '../../tests/browser/site.mjs';

const GOAL = 0.25;
const SMALL_WHOLE_BYTES = Number(process.env.FRONTEND_SMALL_WHOLE_BYTES ?? 400 * 1024);

// The pop-up is the shell's: its page sees the shell's bridge object, which these stubs stand in
// for (every command answers nothing, so the view renders its first state).
const BRIDGE = `Object.defineProperty(window, '__LORNAVI__', { value: Object.freeze({
  invoke: () => new Promise(() => {}),
  listen: () => Promise.resolve(() => Promise.resolve()),
  unlisten: () => Promise.resolve(),
}) });`;

const ROUTES = [
  { name: 'landing', path: '/' },
  { name: 'workspace', path: '/#/trips' },
  { name: 'pop-up', path: '/?view=alert', bridge: true },
];

const root = process.argv[2] && resolve(process.argv[2]);
if (!root || !existsSync(join(root, 'index.html'))) {
  console.error('usage: node bench/frontend/routes.mjs <built front-end folder with index.html>');
  process.exit(64);
}

function brotli(buffer) {
  return brotliCompressSync(buffer, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_TEXT,
    },
  }).length;
}

function filesUnder(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

const whole = filesUnder(root).reduce((n, file) => n + brotli(readFileSync(file)), 0);

const { server, site } = await serveSite(root);
const browser = await launchChromium();

const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
let failed = false;
console.log(`bytes fetched for the first render (Brotli quality 11, ${root})`);
console.log(`  whole compressed front end (baseline): ${whole} bytes (${kib(whole)})`);
try {
  for (const route of ROUTES) {
    const context = await browser.newContext();
    if (route.bridge) await context.addInitScript(BRIDGE);
    // Only the site itself is measured; the backend and anything else stay unreachable.
    await context.route(
      (url) => !url.href.startsWith(site),
      (r) => r.abort(),
    );
    const page = await context.newPage();
    const bodies = [];
    let pending = 0;
    let lastActivity = Date.now();
    page.on('request', () => {
      pending += 1;
      lastActivity = Date.now();
    });
    const settled = () => {
      pending -= 1;
      lastActivity = Date.now();
    };
    page.on('requestfinished', settled);
    page.on('requestfailed', settled);
    page.on('response', (response) => {
      const url = response.url();
      if (!url.startsWith(site)) return;
      bodies.push(
        response.body().then(
          (body) => ({ url, size: brotli(body) }),
          () => ({ url, size: 0 }),
        ),
      );
    });
    await page.goto(site + route.path, { waitUntil: 'load' });
    try {
      await page.waitForSelector('#root > *', { state: 'attached', timeout: 20_000 });
    } catch {
      console.error(`  ${route.name}: nothing was rendered`);
      failed = true;
    }
    while (pending > 0 || Date.now() - lastActivity < 500) {
      await setTimeout(100);
    }
    // A view whose area is not built yet keeps the loading line; say so beside its figure.
    const loading = (await page.locator('#root .boot-status').count()) > 0;
    const fetched = await Promise.all(bodies);
    const bytes = fetched.reduce((n, { size }) => n + size, 0);
    const share = bytes / whole;
    console.log(
      `  ${route.name} (${route.path}): ${fetched.length} responses, ${bytes} bytes (${kib(bytes)}), ` +
        `ratio ${share.toFixed(2)} of the whole (target <= ${GOAL})` +
        (whole < SMALL_WHOLE_BYTES
          ? `; target applies once more areas exist (whole is under ${kib(SMALL_WHOLE_BYTES)})`
          : share <= GOAL
            ? '; met'
            : '; NOT met') +
        (loading ? '; the route still shows its loading line' : ''),
    );
    for (const { url, size } of fetched) console.log(`    ${url.slice(site.length)}: ${size} bytes`);
    await context.close();
  }
} finally {
  await browser.close();
  server.close();
}
if (failed) process.exit(1);
