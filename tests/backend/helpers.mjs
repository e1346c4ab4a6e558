// Shared fixtures of the backend contract tests: the running gateway's address and keys, SQL as
// the cluster's superuser, test accounts and clients of the pages' library.
import { spawn, spawnSync } from 'node:child_process';
import { createHmac, randomUUID } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createClient } from '@supabase/supabase-js';

import { arrivals } from './waiting.mjs';

export const url = process.env.LORNAVI_TEST_URL;
const dataDir = process.env.LORNAVI_TEST_DATA_DIR;
const root = process.env.LORNAVI_TEST_ROOT;
if (!url || !dataDir || !root) throw new Error('run these tests through tests/backend/run');

const secret = (name) => readFileSync(join(dataDir, name), 'utf8').trim();
export const publishableKey = secret('publishable-key');
export const serviceKey = secret('service-key');
const jwtSecret = secret('jwt-secret');

// SQL as the cluster's superuser; returns the rows as arrays of texts.
export function sql(query) {
  const r = spawnSync(join(root, 'scripts/local-backend'), ['psql', '-tA', '-F', '\t', '-c', query], {
    encoding: 'utf8',
    env: process.env,
  });
  if (r.status !== 0) throw new Error(`sql failed: ${r.stderr}`);
  return r.stdout
    .split('\n')
    .filter((l) => l.length > 0)
    .map((l) => l.split('\t'));
}

export const lit = (s) => `'${String(s).replaceAll("'", "''")}'`;

export const password = 'correct horse battery staple';

// A confirmed account made directly in the database (fast); returns its id and e-mail.
export function makeUser(prefix = 'user') {
  const email = `${prefix}-${randomUUID()}@example.test`;
  const [[id]] = sql(
    `insert into auth.users (email, encrypted_password, email_confirmed_at)
     values (${lit(email)}, auth._password_hash(${lit(password)}), now()) returning id`,
  );
  return { id, email };
}

export function makeOrg(name = 'Org', kind = 'carrier') {
  const [[id]] = sql(
    `insert into public.lq_organizations (name, country, kind) values (${lit(name)}, 'RS', ${lit(kind)}) returning id`,
  );
  return id;
}

export function addMember(orgId, userId, role, { canAccept = false, active = true } = {}) {
  sql(`insert into public.lq_members (org_id, user_id, role, can_accept, active)
       values (${lit(orgId)}, ${lit(userId)}, ${lit(role)}, ${canAccept}, ${active})`);
}

/**
 * A test bucket with rules of the usual form: a signed-in user writes under a folder named by
 * their id and reads (and, when `deletable`, removes) what they own. Policies are named after
 * `policy`; a second call changes only the bucket's size limit.
 */
export function userFolderBucket(bucket, { fileSizeLimit, mimeTypes, policy, deletable = false }) {
  const types = mimeTypes.map(lit).join(', ');
  sql(`insert into storage.buckets (id, file_size_limit, allowed_mime_types)
       values (${lit(bucket)}, ${Number(fileSizeLimit)}, array[${types}])
       on conflict (id) do update set file_size_limit = excluded.file_size_limit`);
  const remove = deletable
    ? `create policy ${policy}_delete on storage.objects for delete to authenticated
         using (bucket_id = ${lit(bucket)} and owner = (select auth.uid()));`
    : '';
  sql(`do $$ begin
         if not exists (select 1 from pg_policies where policyname = '${policy}_insert') then
           create policy ${policy}_insert on storage.objects for insert to authenticated
             with check (bucket_id = ${lit(bucket)} and (storage.foldername(name))[1] = (select auth.uid())::text);
           create policy ${policy}_select on storage.objects for select to authenticated
             using (bucket_id = ${lit(bucket)} and owner = (select auth.uid()));
           ${remove}
         end if;
       end $$`);
}

export function memoryStorage() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => void m.set(k, v),
    removeItem: (k) => void m.delete(k),
  };
}

// sql() waits for psql, and with it this whole process: a test that runs a series of statements
// keeps the event loop still, on a busy machine for over a minute. Meanwhile the gateway closes a
// kept-alive connection after 60 s without a request, and the process has not taken that in: the
// next request would go out on the closed connection and fail with "other side closed". So each
// request first lets the event loop turn twice, which polls the sockets at least once in between
// (an immediate set from an immediate runs on the next turn, after its poll), and a connection
// the gateway closed is dropped before a request is given to it.
export const turn = () => new Promise((resolve) => setImmediate(resolve));
export const afterPendingEvents =
  (send = fetch) =>
  async (input, init) => {
    await turn();
    await turn();
    return send(input, init);
  };
const fetchAfterPendingEvents = afterPendingEvents();

/** A client of the pages' library for the gateway at `origin` (the tier's, unless given). */
export function client(options = {}, origin = url) {
  return createClient(origin, publishableKey, {
    auth: {
      storage: memoryStorage(),
      persistSession: true,
      autoRefreshToken: false,
      detectSessionInUrl: false,
      flowType: 'pkce',
    },
    ...options,
    global: { fetch: fetchAfterPendingEvents, ...options.global },
  });
}

// A client signed in as the given account.
export async function signedIn(user) {
  const c = client();
  const { data, error } = await c.auth.signInWithPassword({ email: user.email, password });
  if (error) throw error;
  return { client: c, session: data.session };
}

// Raw HTTP against the gateway with the publishable key.
export async function raw(path, { method = 'GET', token, body, headers = {}, key = publishableKey, signal } = {}) {
  const h = { ...headers };
  if (key !== null) h.apikey = key;
  if (token) h.Authorization = `Bearer ${token}`;
  if (body !== undefined && !h['Content-Type']) h['Content-Type'] = 'application/json';
  const res = await fetchAfterPendingEvents(url + path, {
    method,
    headers: h,
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
    redirect: 'manual',
    signal,
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, headers: res.headers, text, json };
}

const b64url = (s) => Buffer.from(s).toString('base64url');

// Signs claims the way the gateway does, or with another key or algorithm to test refusals.
export function forgeToken(claims, { key = jwtSecret, alg = 'HS256' } = {}) {
  const head = b64url(JSON.stringify({ alg, typ: 'JWT' }));
  const body = b64url(JSON.stringify(claims));
  if (alg === 'none') return `${head}.${body}.`;
  const sig = createHmac('sha256', key).update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${sig}`;
}

// The newest message in the outbox (of the test gateway, or of the given data folder) for an
// address, with its link.
export function lastMail(to, gatewayDataDir = dataDir) {
  const dir = join(gatewayDataDir, 'outbox');
  let files = [];
  try {
    files = readdirSync(dir).filter((f) => f.endsWith('.eml'));
  } catch {
    return null;
  }
  files.sort();
  for (let i = files.length - 1; i >= 0; i--) {
    const text = readFileSync(join(dir, files[i]), 'utf8');
    if (text.startsWith(`To: ${to}\r\n`)) {
      const link = /^X-Lornavi-Link: (.*)\r$/m.exec(text)[1];
      return { file: files[i], text, link };
    }
  }
  return null;
}

export function mailCount(to) {
  const dir = join(dataDir, 'outbox');
  try {
    return readdirSync(dir).filter(
      (f) => f.endsWith('.eml') && readFileSync(join(dir, f), 'utf8').startsWith(`To: ${to}\r\n`),
    ).length;
  } catch {
    return 0;
  }
}

// The public part of a road full load with no sizes, price or requirements: what the listing
// board and the matcher need before the route and dates a test gives in `over`.
export function fullLoadDetails(over = {}) {
  return {
    forwarding: null,
    roadRequirements: null,
    askingPrice: null,
    mode: 'road',
    vehicleType: '',
    service: 'full_load',
    categories: ['pallets'],
    customs: 'non_customs',
    customsParty: 'carrier',
    space: null,
    kg: null,
    pallets: null,
    volumeM3: null,
    container: '',
    description: '',
    ...over,
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A TCP port nobody listens on at the moment.
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// A gateway of the test's own: the test gateway's keys and (unless `db` says otherwise) database,
// a data folder of its own, the given extra environment and flags; resolves once it listens.
export async function startGateway(extraEnv = {}, { db = process.env.LORNAVI_TEST_DB, args = [] } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'lornavi-gateway-'));
  const port = await freePort();
  const secret = (name) => readFileSync(join(dataDir, name), 'utf8').trim();
  const env = {
    ...process.env,
    PGPASSFILE: join(dataDir, 'pgpass'),
    LORNAVI_JWT_SECRET: secret('jwt-secret'),
    LORNAVI_PUBLISHABLE_KEY: secret('publishable-key'),
    LORNAVI_SERVICE_KEY: secret('service-key'),
    ...extraEnv,
  };
  const child = spawn(process.env.LORNAVI_GATEWAY_BIN, ['--port', String(port), '--data-dir', dir, '--db', db, ...args], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => (log += d));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  for (let i = 0; !log.includes('listening on'); i++) {
    if (child.exitCode !== null || i >= 200) throw new Error(`the gateway did not start: ${log}`);
    await sleep(50);
  }
  const url = `http://127.0.0.1:${port}`;
  return {
    url,
    dir,
    log: () => log,
    client: () =>
      createClient(url, publishableKey, {
        auth: { storage: memoryStorage(), persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, flowType: 'pkce' },
        global: { fetch: fetchAfterPendingEvents },
      }),
    // Stops the gateway; it must end cleanly, also with work in flight or waiting.
    async stop() {
      child.kill('SIGTERM');
      const code = await exited;
      rmSync(dir, { recursive: true, force: true });
      if (code !== 0) throw new Error(`the gateway ended with ${code}:\n${log}`);
    },
  };
}

const wsBase = url.replace(/^http/, 'ws') + '/realtime/v1/websocket';

// A job notification for a user; returns its id.
// A function service of the test's own on the run's database (the test database's, or else the local
// cluster's, as the functions' role), with `env` over this process's environment (the push
// settings of the run's own service among them: a service publishes its push key at start);
// resolves once it listens.
export async function startFunctionService(env = {}) {
  const db =
    process.env.LORNAVI_TEST_DB ??
    `host=127.0.0.1 port=${readFileSync(join(process.env.LORNAVI_LOCAL_DIR, 'pg/port'), 'utf8').trim()} dbname=lornavi user=lornavi_gateway`;
  const port = await freePort();
  let log = '';
  const child = spawn('node', [join(root, 'build/functions/lornavi-functions.mjs')], {
    env: {
      ...process.env,
      LORNAVI_FUNCTION_SERVICE: `127.0.0.1:${port}`,
      LORNAVI_DATA_DIR: dataDir,
      PGPASSFILE: join(dataDir, 'pgpass'),
      LORNAVI_PUSH_CONTACT: 'mailto:operator@localhost',
      LORNAVI_FUNCTIONS_DB: db.replace(/user=\S+/, 'user=lornavi_functions'),
      ...env,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  child.stderr.on('data', (d) => (log += d));
  const exited = new Promise((r) => child.on('exit', r));
  for (let i = 0; i < 400 && !log.includes('listening on'); i++) await sleep(50);
  if (!log.includes('listening on')) throw new Error(`the function service did not start: ${log}`);
  return {
    base: `http://127.0.0.1:${port}`,
    child,
    log: () => log,
    async stop(signal = 'SIGTERM') {
      child.kill(signal);
      await exited;
    },
  };
}

export const insertNotification = (user, org) =>
  sql(`insert into public.lq_notifications (user_id, org_id, kind, title, resource_id)
       values (${lit(user)}, ${lit(org)}, 'created', 'Job', 'job-1') returning id`)[0][0];

// A websocket that collects incoming text messages and lets a test wait for one.
export function realtimeSocket(query) {
  const ws = new WebSocket(`${wsBase}?${query}`);
  const inbox = [];
  const arrived = arrivals();
  let closed = false;
  const closedPromise = new Promise((resolve) => {
    ws.addEventListener('close', () => {
      closed = true;
      resolve();
    });
    ws.addEventListener('error', () => {
      closed = true;
      resolve();
    });
  });
  ws.addEventListener('message', (e) => {
    inbox.push(e.data);
    arrived.notify();
  });
  const opened = new Promise((resolve, reject) => {
    ws.addEventListener('open', resolve);
    ws.addEventListener('error', () => reject(new Error('websocket refused')));
  });
  return {
    opened,
    closedPromise,
    isClosed: () => closed,
    send: (msg) => ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg)),
    close: () => ws.close(),
    // Waits for the first message (parsed) that the predicate accepts, and takes it.
    next(pred, timeout = 5000) {
      return arrived.until(() => {
        const i = inbox.findIndex((t) => pred(JSON.parse(t)));
        return i >= 0 ? JSON.parse(inbox.splice(i, 1)[0]) : null;
      }, timeout);
    },
  };
}

// The shell's join message: compact JSON, keys of every object in ascending order.
export function shellJoin(userId, token) {
  const filter = `user_id=eq.${userId}`;
  return (
    `{"event":"phx_join","join_ref":"1","payload":{"access_token":"${token}","config":{"broadcast":{"ack":false,"self":false},` +
    `"postgres_changes":[{"event":"INSERT","filter":"${filter}","schema":"public","table":"lq_notifications"},` +
    `{"event":"INSERT","filter":"${filter}","schema":"public","table":"lq_activity_alerts"}],"presence":{"enabled":false},"private":false}},` +
    `"ref":"1","topic":"realtime:lornav-native-alerts:${userId}"}`
  );
}
