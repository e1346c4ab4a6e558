// The inbox read and Web Push delivery against their floors, on the backend bench/push/run starts.
//
// 1. lq_notifications of a user with 10,000 notifications through the gateway (token check,
//    membership check, row security, JSON) against the same SELECT straight over database
//    connections (node-postgres, prepared) as a role that bypasses row security: first page,
//    last page, unread only. Calls per second of 16 callers each way, in turns of half a second
//    after an uncounted warm-up; the ratio is gateway / direct, floor ≥ 0.6.
// 2. One alert insert until its encrypted message has reached a loopback push service on each
//    of the user's 5 devices, against realtime insert-to-delivery of an insert on one socket
//    (another member's alert, between two of the first user's, so that neither delivery holds
//    the other back in this process) plus one loopback POST of the message's size by the sender's
//    own HTTP client (backend/functions/src/push-http.ts, built by bench/push/run) on a connection
//    it keeps alive, as the sender posts every message. Both times are taken from the row's
//    `created_at`, to the microsecond, on the database's clock (see wallOffset). A message has
//    reached the push service when the service read its last byte: tests/backend/push-service.mjs
//    stamps each request with the moment the read that completed it returned, before parsing it
//    (it parses and answers on a later turn, so that on this machine it does not hold the sender
//    up between two of an alert's writes), and the POST is timed by the very same stamp, from its
//    start. The ratio is push / (realtime + POST), floor ≤ 2.
import { spawn } from 'node:child_process';
import { createHmac, randomUUID } from 'node:crypto';
import { Agent, request } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

import pg from 'pg';

import { decrypt, makeDevice, startPushService } from '../../tests/backend/push-service.mjs';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run bench/push/run)`);
  return value;
};
const url = env('LORNAVI_BENCH_URL');
const key = env('LORNAVI_BENCH_KEY');
const dataDir = env('LORNAVI_BENCH_DATA_DIR');
const pgPort = env('LORNAVI_BENCH_PG_PORT');
const root = env('LORNAVI_BENCH_ROOT');
const workers = Number(process.env.BENCH_WORKERS ?? 16);
const slices = Number(process.env.BENCH_SLICES ?? 6);
const samples = Number(process.env.BENCH_SAMPLES ?? 60);
// BENCH_PARTS=push (or inbox) runs one of the two alone.
const parts = new Set((process.env.BENCH_PARTS ?? 'inbox,push').split(','));

// A timestamp of the database (microseconds) in milliseconds since the epoch, to the microsecond:
// Date.parse stops at the millisecond.
const epochMs = (text) => Date.parse(text) + Number(`0.${/\.\d{3}(\d*)/.exec(text)?.[1] ?? '0'}`);
// The database stamps rows with the system's wall clock, while performance.now() runs on the
// monotonic clock, and the two drift apart while time is being corrected (on a virtual machine
// seen at several milliseconds a second, more than a delivery takes): an arrival read as
// performance.timeOrigin + performance.now() would be off by however far they drifted since the
// process started. So arrivals are read on the monotonic clock and converted with the offset
// measured just before their insert: the moment the wall clock's millisecond turns over, read on
// both.
function wallOffset() {
  const start = Date.now();
  let wall = start;
  let mono = performance.now();
  while (wall === start) {
    mono = performance.now();
    wall = Date.now();
  }
  return wall - mono;
}
// A time the push service stamped (timeOrigin + now) on the wall clock, with an offset.
const onWall = (stamp, offset) => stamp - performance.timeOrigin + offset;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One psql session for the whole run: a process per statement would time the process start.
const psql = spawn(join(root, 'scripts/local-backend'), ['psql', '-qtA', '-v', 'ON_ERROR_STOP=1'], {
  stdio: ['pipe', 'pipe', 'inherit'],
  env: process.env,
});
let psqlOut = '';
psql.stdout.setEncoding('utf8');
psql.stdout.on('data', (d) => (psqlOut += d));
let marker = 0;
// Runs statements and returns what they printed (once the session has printed a marker after it).
async function sql(statements) {
  const mark = `done-${++marker}`;
  const start = psqlOut.length;
  psql.stdin.write(`${statements};\nselect '${mark}';\n`);
  while (!psqlOut.includes(mark, start)) await sleep(2);
  const text = psqlOut.slice(start, psqlOut.indexOf(mark, start));
  return text.split('\n').filter((l) => l !== '');
}

const secret = readFileSync(join(dataDir, 'jwt-secret'), 'utf8').trim();
function token(userId) {
  const b64 = (v) => Buffer.from(JSON.stringify(v)).toString('base64url');
  const body = `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64({ sub: userId, role: 'authenticated', aud: 'authenticated', exp: Math.floor(Date.now() / 1000) + 7200 })}`;
  return `${body}.${createHmac('sha256', secret).update(body).digest('base64url')}`;
}

const [userId] = await sql(`insert into auth.users (email, encrypted_password, email_confirmed_at)
  values ('bench-${randomUUID()}@example.test', '', now()) returning id`);
const [orgId] = await sql(`insert into public.lq_organizations (name, country, kind) values ('Bench', 'RS', 'carrier') returning id`);
await sql(`insert into public.lq_members (org_id, user_id, role) values ('${orgId}', '${userId}', 'driver')`);
// 10,000 notifications over the last days, every other one read.
await sql(`insert into public.lq_notifications (user_id, org_id, kind, title, resource_id, created_at, read_at)
  select '${userId}', '${orgId}', (array['created','complete','reassign','cancel','resume','issue'])[1 + i % 6],
         'Job ' || i, 'job-' || i, now() - make_interval(secs => i * 30),
         case when i % 2 = 0 then now() end
    from generate_series(1, 10000) i;
  analyze public.lq_notifications`);
const bearer = token(userId);

// --- 1. The inbox read -------------------------------------------------------------------------
const passwords = readFileSync(join(dataDir, 'pgpass'), 'utf8');
const login = passwords.split('\n').find((l) => l.includes(':lornavi_gateway:'));
const clients = [];
for (let i = 0; i < workers; i++) {
  const c = new pg.Client({
    host: '127.0.0.1',
    port: Number(pgPort),
    database: 'lornavi',
    user: 'lornavi_gateway',
    password: login.split(':').slice(4).join(':'),
  });
  await c.connect();
  // service_role reads the table without row security; app.utc_text is granted to it.
  await c.query('set role service_role');
  clients.push(c);
}
const floorSql = `select coalesce(json_agg(json_build_object(
    'id', n.id::text, 'kind', n.kind, 'title', n.title,
    'created_at', app.utc_text(n.created_at), 'read_at', app.utc_text(n.read_at))
    order by n.created_at desc, n.id desc), '[]'::json)::text as page
  from (select * from public.lq_notifications m
         where m.user_id = $1 and m.org_id = $2 and (not $4::boolean or m.read_at is null)
         order by m.created_at desc, m.id desc offset $3 * 25 limit 25) n`;

const headers = { apikey: key, Authorization: `Bearer ${bearer}`, 'Content-Type': 'application/json' };
const agent = new Agent({ keepAlive: true, maxSockets: workers });
function gatewayPage(page, unread) {
  const body = JSON.stringify({ p_org: orgId, p_page: page, p_unread: unread });
  return new Promise((resolve, reject) => {
    const req = request(
      `${url}/rest/v1/rpc/lq_notifications`,
      { method: 'POST', agent, headers: { ...headers, 'Content-Length': Buffer.byteLength(body) } },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (text += d));
        res.on('end', () => (res.statusCode === 200 ? resolve(text) : reject(new Error(`lq_notifications: ${res.statusCode} ${text.slice(0, 200)}`))));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}
async function floorPage(page, unread, client = clients[0]) {
  return (await client.query({ name: 'floor', text: floorSql, values: [userId, orgId, page, unread] })).rows[0].page;
}

// Calls completed per second by `workers` callers that each call again as soon as answered.
async function rate(call, ms) {
  let count = 0;
  const end = performance.now() + ms;
  await Promise.all(
    Array.from({ length: workers }, async (_, w) => {
      while (performance.now() < end) {
        await call(w);
        count++;
      }
    }),
  );
  return count / (ms / 1000);
}

let allOk = true;
if (parts.has('inbox')) {
  console.log(`lq_notifications, 10,000 notifications, ${workers} concurrent callers, ${slices} slices of 0.5 s each way:`);
  for (const [label, page, unread] of [
    ['first page', 0, false],
    ['last page', 399, false],
    ['unread only, first page', 0, true],
    ['unread only, last page', 199, true],
  ]) {
    // The two must agree before they are timed.
    const a = JSON.parse(await gatewayPage(page, unread));
    const b = JSON.parse(await floorPage(page, unread));
    if (JSON.stringify(a) !== JSON.stringify(b) || a.length !== 25) throw new Error(`${label}: the answers differ`);
    const gateway = () => rate(() => gatewayPage(page, unread), 500);
    const direct = () => rate((w) => floorPage(page, unread, clients[w]), 500);
    await gateway();
    await direct();
    let g = 0;
    let f = 0;
    for (let i = 0; i < slices; i++) {
      g += await gateway();
      f += await direct();
    }
    const ratio = g / f;
    const ok = ratio >= 0.6;
    allOk &&= ok;
    console.log(
      `  ${label}: gateway ${(g / slices).toFixed(0)}/s, direct ${(f / slices).toFixed(0)}/s, ` +
        `ratio ${ratio.toFixed(2)} (floor ≥ 0.6) ${ok ? 'ok' : 'UNDER'}`,
    );
  }
}
for (const c of clients) await c.end();
agent.destroy();

// --- 2. Push delivery --------------------------------------------------------------------------
if (!parts.has('push')) {
  psql.stdin.end();
  process.exit(allOk ? 0 : 1);
}
const service = await startPushService();
const devices = Array.from({ length: 5 }, (_, i) => ({ name: `bench-${i}-${randomUUID()}`, device: makeDevice() }));
for (const d of devices) {
  const res = await fetch(`${url}/rest/v1/rpc/lq_push_subscribe`, {
    method: 'POST',
    headers,
    body: JSON.stringify({
      p_subscription: {
        endpoint: service.endpoint(d.name),
        keys: { p256dh: d.device.publicKey.toString('base64url'), auth: d.device.authSecret.toString('base64url') },
      },
      p_language: 'en',
    }),
  });
  if (res.status !== 204) throw new Error(`lq_push_subscribe: ${res.status} ${await res.text()}`);
}

// The realtime delivery is timed on alerts of a second member of the organisation without
// devices, and push delivery on the first one's, each insert on its own: pushes arriving in this
// process would otherwise hold back the realtime frame it reads, and the other way round.
const [quietId] = await sql(`insert into auth.users (email, encrypted_password, email_confirmed_at)
  values ('bench-${randomUUID()}@example.test', '', now()) returning id`);
await sql(`insert into public.lq_members (org_id, user_id, role) values ('${orgId}', '${quietId}', 'driver')`);

// The shell's realtime join for that member's alerts.
const changes = [];
const ws = new WebSocket(`${url.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${key}&vsn=1.0.0`);
ws.addEventListener('message', (e) => {
  const m = JSON.parse(e.data);
  if (m.event === 'postgres_changes') changes.push({ at: performance.now(), record: m.payload.data.record });
});
await new Promise((resolve, reject) => {
  ws.addEventListener('open', resolve);
  ws.addEventListener('error', reject);
});
const filter = `user_id=eq.${quietId}`;
ws.send(
  JSON.stringify({
    event: 'phx_join',
    join_ref: '1',
    ref: '1',
    topic: `realtime:bench-push:${quietId}`,
    payload: {
      access_token: token(quietId),
      config: { postgres_changes: [{ event: 'INSERT', schema: 'public', table: 'lq_notifications', filter }] },
    },
  }),
);
await sleep(500);

const arrivedAt = (n) => devices.map((d) => service.received.filter((r) => r.device === d.name)[n]?.at);
const warmup = 10;
// Per insert: the clock offsets taken just before the realtime insert and the pushed one.
const realtimeOffsets = [];
const pushOffsets = [];
for (let i = 0; i < warmup + samples; i++) {
  realtimeOffsets.push(wallOffset());
  psql.stdin.write(`insert into public.lq_notifications (user_id, org_id, kind) values ('${quietId}', '${orgId}', 'created');\n`);
  let deadline = Date.now() + 5000;
  while (changes.length <= i && Date.now() < deadline) await sleep(1);
  if (changes.length <= i) throw new Error(`insert ${i} was not delivered by realtime`);
  await sleep(50);
  pushOffsets.push(wallOffset());
  psql.stdin.write(`insert into public.lq_notifications (user_id, org_id, kind) values ('${userId}', '${orgId}', 'created');\n`);
  deadline = Date.now() + 5000;
  while (arrivedAt(i).some((t) => t === undefined) && Date.now() < deadline) await sleep(1);
  if (arrivedAt(i).some((t) => t === undefined)) throw new Error(`insert ${i} was not pushed`);
  await sleep(50);
}
// The pushed alerts' times of insert, oldest first (the user's other notifications are older).
const pushCreated = (
  await sql(`select (extract(epoch from created_at) * 1000)::text from public.lq_notifications
              where user_id = '${userId}' order by created_at desc limit ${warmup + samples}`)
)
  .map(Number)
  .reverse();
const first = service.received.find((r) => r.device === devices[0].name);
const clear = JSON.parse(decrypt(devices[0].device, first.body));
if (clear.body !== 'New job assigned') throw new Error(`unexpected payload ${JSON.stringify(clear)}`);

const pushTimes = [];
// The first of the five arrivals too: how far the last one trails it shows what the push service,
// reading the five requests one after the other in this process, adds to the delivery.
const firstTimes = [];
const realtimeTimes = [];
for (let i = warmup; i < warmup + samples; i++) {
  realtimeTimes.push(changes[i].at + realtimeOffsets[i] - epochMs(changes[i].record.created_at));
  pushTimes.push(onWall(Math.max(...arrivedAt(i)), pushOffsets[i]) - pushCreated[i]);
  firstTimes.push(onWall(Math.min(...arrivedAt(i)), pushOffsets[i]) - pushCreated[i]);
}

// One POST of the message's size, headers included, to the same service through the sender's own
// HTTP client on a connection it keeps alive, as the sender posts each message.
const sample = first;
const postHeaders = Object.fromEntries(
  ['authorization', 'content-encoding', 'content-type', 'ttl', 'urgency'].filter((h) => sample.headers[h] !== undefined).map((h) => [h, sample.headers[h]]),
);
const { PushConnections } = await import(env('LORNAVI_BENCH_PUSH_HTTP'));
const connections = new PushConnections({ lookup: () => undefined, perService: 1, idleMs: 60_000, timeoutMs: 5000 });
const postUrl = new URL(service.endpoint('bench-post'));
async function post() {
  const answer = await connections.post(postUrl, postHeaders, sample.body);
  if (answer.status !== 201) throw new Error(`POST: ${answer.status}`);
}
for (let i = 0; i < warmup; i++) await post();
// Timed as the deliveries are: from its start until the push service's stamp of its arrival.
const postTimes = [];
for (let i = 0; i < samples; i++) {
  const start = performance.now();
  await post();
  const arrival = service.received.findLast((r) => r.device === 'bench-post');
  postTimes.push(arrival.at - performance.timeOrigin - start);
}
connections.destroy();

// BENCH_PUSH_TRACE=1 prints each pushed alert's time of insert on the database's wall clock
// (milliseconds since the epoch) and its five arrivals in milliseconds after it, to be laid beside
// a trace of the processes.
if (process.env.BENCH_PUSH_TRACE) {
  for (let i = warmup; i < warmup + samples; i++) {
    const at = arrivedAt(i).map((t) => onWall(t, pushOffsets[i]));
    console.log(`trace ${i} created ${pushCreated[i].toFixed(3)} arrivals ${at.map((t) => (t - pushCreated[i]).toFixed(3)).join(' ')}`);
  }
}
const floor = median(realtimeTimes) + median(postTimes);
const ratio = median(pushTimes) / floor;
const ok = ratio <= 2;
allOk &&= ok;
console.log(`alert insert to its encrypted message at the push service, 5 devices, ${samples} inserts, medians:`);
console.log(
  `  push ${median(pushTimes).toFixed(1)} ms (all 5 devices; the first ${median(firstTimes).toFixed(1)} ms), realtime ${median(realtimeTimes).toFixed(1)} ms + ` +
    `POST of ${sample.body.length} bytes ${median(postTimes).toFixed(2)} ms = ${floor.toFixed(1)} ms, ` +
    `ratio ${ratio.toFixed(2)} (floor ≤ 2) ${ok ? 'ok' : 'OVER'}`,
);

ws.close();
await service.close();
psql.stdin.end();
process.exitCode = allOk ? 0 : 1;
