// What the front-end benchmarks that need the backend share: a local backend of the benchmark's
// own (a cluster and gateway under .local/<name>, on free ports), its SQL, accounts made in it
// and their sessions, database functions called as a user, the application built for it with the
// benchmark's page module beside it, a Chromium context signed in with a session in English, the
// floor's page with that module, the application page's alert channel and status pop-ups
// watched, and the wait for the first answer of each side of a round.
import console from 'node:console';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { join, resolve } from 'node:path';
import process from 'node:process';
import { URL, fileURLToPath } from 'node:url';
import { build } from 'vite';

import { buildPageModule } from './page-module.mjs';

export const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));

/** The gateway to run: LORNAVI_GATEWAY_BIN, else the build of `local`, then of `debug`. */
export function gatewayBinary() {
  return (
    process.env.LORNAVI_GATEWAY_BIN ??
    ['build/local', 'build/debug']
      .map((dir) => join(repo, dir, 'backend/gateway/lornavi-backend'))
      .find((path) => existsSync(path))
  );
}

export function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

export const lit = (s) => `'${String(s).replaceAll("'", "''")}'`;

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

export const pause = (ms) => new Promise((done) => setTimeout(done, ms));

/**
 * The local backend of the benchmark `name` with `gateway`: `run(...args)` runs
 * scripts/local-backend on it, `psql(query)` answers a query's rows as text, `fresh()` starts it
 * on an empty database and answers its publishable key, `stop()` stops it if it runs.
 */
export async function benchBackend(name, gateway) {
  const env = {
    ...process.env,
    LORNAVI_LOCAL_DIR: join(repo, '.local', name),
    LORNAVI_GATEWAY_BIN: gateway,
    LORNAVI_PG_PORT: String(await freePort()),
    LORNAVI_GATEWAY_PORT: String(await freePort()),
  };
  const run = (...args) => {
    const r = spawnSync(join(repo, 'scripts/local-backend'), args, { encoding: 'utf8', env });
    if (r.status !== 0) throw new Error(`local-backend ${args[0]} failed: ${r.stderr}`);
    return r.stdout.trim();
  };
  return {
    origin: `http://127.0.0.1:${env.LORNAVI_GATEWAY_PORT}`,
    run,
    psql: (query) => run('psql', '-v', 'ON_ERROR_STOP=1', '-tA', '-c', query),
    fresh() {
      run('stop');
      run('reset-db');
      const key = run('key');
      run('start');
      return key;
    },
    stop() {
      try {
        run('stop');
      } catch {
        // Stopped already.
      }
    },
  };
}

/** A confirmed account with `password`; answers its id. */
export function makeUser(psql, email, password) {
  return psql(`insert into auth.users (email, encrypted_password, email_confirmed_at)
               values (${lit(email)}, auth._password_hash(${lit(password)}), now()) returning id`);
}

/** A session of the account, as the pages' client gets it. */
export async function signIn(origin, key, email, password) {
  const answer = await fetch(`${origin}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: key, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password }),
  });
  if (!answer.ok) throw new Error(`sign-in answered ${answer.status}`);
  return answer.json();
}

/** Calls the database function `name` as the session's user; answers its data. */
export async function rpc(origin, key, session, name, args) {
  const answer = await fetch(`${origin}/rest/v1/rpc/${name}`, {
    method: 'POST',
    headers: {
      apikey: key,
      Authorization: `Bearer ${session.access_token}`,
      'Content-Type': 'application/json',
    },
    body: JSON.stringify(args),
  });
  const text = await answer.text();
  if (!answer.ok) throw new Error(`${name} answered ${answer.status}: ${text.slice(0, 300)}`);
  return text ? JSON.parse(text) : null;
}

/** A Chromium context whose pages of the site start in English, signed in with `session`. */
export async function signedInContext(browser, session) {
  const context = await browser.newContext();
  await context.addInitScript((value) => {
    if (globalThis.location.protocol !== 'http:') return;
    localStorage.setItem('lornav-language', 'en');
    if (!localStorage.getItem('lornav-cloud-auth')) localStorage.setItem('lornav-cloud-auth', value);
  }, JSON.stringify(session));
  return context;
}

/**
 * The application built into `out` knowing the gateway at `origin`, and the benchmark's page
 * module `entry` beside it under /bench/ (built without the origin: it makes its client itself,
 * so the client module's own one is left unmade). `options` add to the application's build.
 */
export async function buildBenchSite(out, origin, key, entry, options = {}) {
  Object.assign(process.env, {
    VITE_LORNAVI_BACKEND_ORIGIN: origin,
    VITE_LORNAVI_PUBLISHABLE_KEY: key,
    VITE_LORNAVI_LOCAL_PROFILE: '1',
  });
  await build({
    configFile: join(repo, 'vite.config.ts'),
    logLevel: 'error',
    build: { outDir: out, emptyOutDir: true, ...options },
  });
  process.env.VITE_LORNAVI_BACKEND_ORIGIN = '';
  await buildPageModule(out, entry);
}

/** Resolves once `page` (not yet navigated) has joined the alert channel of `user`. */
export function alertChannelJoined(page, user) {
  return new Promise((done) =>
    page.on('websocket', (socket) =>
      socket.on('framereceived', (frame) => {
        const text = String(frame.payload);
        if (
          text.includes(`lornav-alerts:${user}`) &&
          text.includes('phx_reply') &&
          text.includes('"ok"')
        )
          done();
      }),
    ),
  );
}

/**
 * Notes, on the page's wall clock, every status pop-up holding `text` that `page` draws from now
 * on; `take()` answers the times noted since the last take, `dismiss()` closes the pop-ups shown.
 */
export async function watchStatusPopups(page, text) {
  await page.evaluate((wanted) => {
    const { document, MutationObserver } = globalThis;
    globalThis.__benchPopups = [];
    const seen = new WeakSet();
    new MutationObserver(() => {
      for (const popup of document.querySelectorAll('[role="status"]')) {
        if (seen.has(popup) || !popup.textContent.includes(wanted)) continue;
        seen.add(popup);
        globalThis.__benchPopups.push(performance.timeOrigin + performance.now());
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  }, text);
  return {
    take: () => page.evaluate(() => globalThis.__benchPopups.splice(0)),
    dismiss: () =>
      page.evaluate(() => {
        for (const button of globalThis.document.querySelectorAll('[role="status"] button'))
          button.click();
      }),
  };
}

/** A page of `context` on the site's /bench/, with the benchmark's page module set on `global`. */
export async function openFloorPage(context, site, global) {
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error(`  floor page error: ${error}`));
  await page.goto(`${site}/bench/`);
  await page.addScriptTag({ url: '/bench/page.js', type: 'module' });
  await page.waitForFunction((name) => globalThis[name] !== undefined, global);
  return page;
}

/**
 * Asks each of `takes` every 10 ms, for at most `limit` ms, until each has answered a non-empty
 * list; answers the lists (a side still empty at the limit answers an empty one).
 */
export async function firstOfEach(takes, limit) {
  const found = takes.map(() => []);
  const started = Date.now();
  while (Date.now() - started < limit && found.some((list) => list.length === 0)) {
    await pause(10);
    for (const [n, take] of takes.entries()) if (found[n].length === 0) found[n] = await take();
  }
  return found;
}
