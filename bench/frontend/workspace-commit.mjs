// Workspace commit benchmark: a commit of a demo document just under 20 MB through the workspace
// worker's message handler, against its floor measured in the same worker on the same database
// (a bare get and put of the stored text, one backup parse and one command); the handler's
// median at most 1.5 times the floor's. Runs in Debian's Chromium on a loopback origin served
// with the shell's script and worker policy, which also shows that the built workspace worker
// starts as a module worker under that policy and answers.
//
//   node bench/frontend/workspace-commit.mjs [rounds]
import console from 'node:console';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, normalize, resolve } from 'node:path';
import process from 'node:process';
import { URL, fileURLToPath } from 'node:url';
import { launchChromium } from '../../tests/browser/site.mjs';
import { build } from 'vite';

const GOAL = 1.5;
const rounds = Number(process.argv[2] ?? 7);
const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));
// The directives of the shell's policy that decide whether a worker may start.
const POLICY = "default-src 'self'; script-src 'self'; worker-src 'self'; object-src 'none'";

const out = mkdtempSync(join(tmpdir(), 'workspace-commit-'));
await build({
  configFile: false,
  root: repo,
  logLevel: 'warn',
  build: {
    outDir: out,
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: {
        bench: join(repo, 'bench/frontend/workspace-commit.worker.ts'),
        workspace: join(repo, 'web/workspace/data/workspace.worker.ts'),
      },
      output: { format: 'es', entryFileNames: '[name].js' },
    },
  },
});

const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
  const headers = { 'Content-Security-Policy': POLICY };
  if (path === '/') {
    res.writeHead(200, { ...headers, 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>workspace commit</title>');
    return;
  }
  const file = join(out, path);
  try {
    if (!file.startsWith(out)) throw new Error('outside');
    const body = readFileSync(file);
    res.writeHead(200, { ...headers, 'Content-Type': 'text/javascript' });
    res.end(body);
  } catch {
    res.writeHead(404, headers);
    res.end();
  }
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const site = `http://127.0.0.1:${server.address().port}`;

const browser = await launchChromium();
let failed = false;
try {
  const page = await browser.newPage();
  await page.goto(site + '/');
  const ask = (script, message) =>
    page.evaluate(
      ([url, data]) =>
        new Promise((done) => {
          const worker = new globalThis.Worker(url, { type: 'module' });
          worker.onmessage = (event) => {
            worker.terminate();
            done(event.data);
          };
          worker.onerror = () => done({ ok: false, error: 'the worker did not start' });
          worker.postMessage(data);
        }),
      [script, message],
    );

  const smoke = await ask('/workspace.js', { id: 1, type: 'read-demo' });
  if (smoke?.ok === true && smoke.id === 1) {
    console.log('built workspace worker under the policy: answers read-demo');
  } else {
    console.error(`built workspace worker under the policy: ${JSON.stringify(smoke)}`);
    failed = true;
  }

  const answer = await ask('/bench.js', { rounds });
  if (!answer.ok) throw new Error(answer.error);
  const { bytes, handledMs, floorMs, ioMs, parseMs, applyMs, ratio } = answer.result;
  console.log(`workspace commit through the worker's handler (Chromium, ${rounds} rounds, median)`);
  console.log(`  demo document: ${bytes} bytes`);
  console.log(
    `  floor (get + put of the text, one parse, one command): ${floorMs.toFixed(1)} ms ` +
      `(medians: get + put ${ioMs.toFixed(1)}, parse ${parseMs.toFixed(1)}, ` +
      `command ${applyMs.toFixed(1)})`,
  );
  console.log(
    `  commit-demo: ${handledMs.toFixed(1)} ms, ratio ${ratio.toFixed(2)} (target <= ${GOAL})` +
      (ratio <= GOAL ? '; met' : '; NOT met'),
  );
  if (ratio > GOAL) failed = true;
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
if (failed) process.exit(1);
