// What the front-end benchmarks that need the backend share: a local backend of the benchmark's
// own (a cluster and gateway under .local/<name>, on free ports), its SQL, accounts made in it
// and their sessions, database functions called as a user, and a Chromium context signed in with
// a session in English.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { join, resolve } from 'node:path';
import process from 'node:process';
import { URL, fileURLToPath } from 'node:url';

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
 * scripts/local-backend on it, `psql(query)` answers a query's rows as text.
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
