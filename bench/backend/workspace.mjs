// The cloud workspace against its floors, on the running local backend (bench/backend/run):
//
// 1. A command on a workspace of 1,000 vehicles, drivers and trips through the gateway and the
//    function service, against a raw round trip of the same bytes (lq_workspace_read of that
//    workspace through the gateway) plus the three validations the change needs, timed bare in
//    this process (the stored records read into a document, the command's document checked before
//    and after). Floor: ≤ 1.5×.
// 2. Loading a near 20 MB workspace as the pages do (lq_workspace_read through the gateway, the
//    records assembled and read by the backup reader) against the same function called straight
//    over node-postgres plus one parseWorkspaceBackup of the document's text. Floor: ≤ 1.5×.
//    The median time of each step of both sides is printed beside it.
// 3. The database read of that workspace: lq_workspace_read over node-postgres (the load's raw
//    step) against its rows read plain over node-postgres by a login the table is open to (kind,
//    id, position and the text of data, in one statement, in no particular order): what reading
//    the records costs before anything is built of them; printed for information, with no floor.
//    Beside it, for scale, one value of the answer's size made and sent by the database (a repeat
//    of one character): no answer of that size in one value can cost less.
//
// Each pair takes turns after an uncounted warm-up, so that a busy machine weighs on both alike;
// the figures are medians.
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

import pg from 'pg';

import { domain } from '../../tests/backend/domain.mjs';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run bench/backend/run)`);
  return value;
};
const url = env('LORNAVI_BENCH_URL');
const key = env('LORNAVI_BENCH_KEY');
const token = env('LORNAVI_BENCH_TOKEN');
const userId = env('LORNAVI_BENCH_USER');
const dataDir = env('LORNAVI_BENCH_DATA_DIR');
const pgPort = env('LORNAVI_BENCH_PG_PORT');
const rounds = Number(process.env.BENCH_ROUNDS ?? 15);

const headers = { apikey: key, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' };
async function post(path, body) {
  const res = await fetch(url + path, { method: 'POST', headers, body: typeof body === 'string' ? body : JSON.stringify(body) });
  const text = await res.text();
  if (!res.ok) throw new Error(`${path}: ${res.status} ${text.slice(0, 200)}`);
  return text;
}

// The function service's login, switched to the user as the gateway would.
const passwords = readFileSync(join(dataDir, 'pgpass'), 'utf8');
const login = passwords.split('\n').find((l) => l.includes(':lornavi_functions:'));
const db = new pg.Client({
  host: '127.0.0.1',
  port: Number(pgPort),
  database: 'lornavi',
  user: 'lornavi_functions',
  password: login.split(':').slice(4).join(':'),
});
await db.connect();
const reader = new pg.Client({
  host: '127.0.0.1',
  port: Number(pgPort),
  database: 'lornavi',
  user: 'lornavi_bench_workspace',
  password: env('LORNAVI_BENCH_READER_PASSWORD'),
});
await reader.connect();
const claims = JSON.stringify({ sub: userId, role: 'authenticated' });
async function rawRead(org) {
  await db.query('begin');
  await db.query("select set_config('request.jwt.claims', $1, true), set_config('role', 'authenticated', true)", [claims]);
  const result = await db.query('select public.lq_workspace_read($1)::text as snapshot', [org]);
  await db.query('commit');
  return result.rows[0].snapshot;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
async function timed(fn) {
  const start = performance.now();
  await fn();
  return performance.now() - start;
}

// Runs the two sides in turns: one uncounted warm-up each, then `rounds` of each.
async function compare(measured, floor) {
  await measured(-1);
  await floor(-1);
  const a = [];
  const b = [];
  for (let i = 0; i < rounds; i += 1) {
    a.push(await timed(() => measured(i)));
    b.push(await timed(() => floor(i)));
  }
  return { measured: median(a), floor: median(b) };
}

function report(name, result, limit) {
  const ratio = result.measured / result.floor;
  const verdict = ratio <= limit ? 'ok' : 'OVER';
  console.log(`${name}: ${result.measured.toFixed(1)} ms against ${result.floor.toFixed(1)} ms, ratio ${ratio.toFixed(2)} (floor ≤ ${limit}) ${verdict}`);
  return ratio <= limit;
}

const orgs = env('LORNAVI_BENCH_ORGS').split(',');

// 1. A command on 1,000 vehicles, drivers and trips.
const fleet = domain.generateWorkspace({ records: 1000, stopsPerTrip: 2 });
fleet.market = { listings: [], offers: [], agreements: [] };
fleet.revision = 0;
await post('/functions/v1/lornav-workspace', {
  orgId: orgs[0],
  requestId: randomUUID(),
  expectedRevision: 0,
  operation: { type: 'restore', json: JSON.stringify(fleet) },
});
let revision = 1;
const driver = (i) => ({ ...fleet.drivers[0], name: `Driver renamed ${i}` });
const commandResult = await compare(
  async (i) => {
    const body = {
      orgId: orgs[0],
      requestId: randomUUID(),
      expectedRevision: revision,
      operation: { type: 'command', command: { type: 'driver', value: driver(i) } },
    };
    await post('/functions/v1/lornav-workspace', body);
    revision += 1;
  },
  async (i) => {
    const snapshot = JSON.parse(await post('/rest/v1/rpc/lq_workspace_read', { p_org: orgs[0] }));
    const before = domain.recordsToDocument(snapshot.records, snapshot.revision, snapshot.updatedAt);
    domain.applyWorkspaceCommand(before, { type: 'driver', value: driver(i) });
  },
);
const commandBytes = Buffer.byteLength(await post('/rest/v1/rpc/lq_workspace_read', { p_org: orgs[0] }));

// 2. Loading a near 20 MB workspace.
const large = domain.generateWorkspace({ records: 1000, stopsPerTrip: 3, targetBytes: domain.MAX_WORKSPACE_BYTES - 1000 });
large.revision = 0;
const largeText = JSON.stringify(large);
await post('/functions/v1/lornav-workspace', {
  orgId: orgs[1],
  requestId: randomUUID(),
  expectedRevision: 0,
  operation: { type: 'restore', json: largeText },
});
// Each step's time too, printed as medians beside the figure, so that a ratio that moves shows
// which side and which step moved.
const loadSteps = { gateway: [], parse: [], records: [], raw: [], backup: [] };
const step = (name, i, since) => {
  const now = performance.now();
  if (i >= 0) loadSteps[name].push(now - since);
  return now;
};
const loadResult = await compare(
  async (i) => {
    let at = performance.now();
    const text = await post('/rest/v1/rpc/lq_workspace_read', { p_org: orgs[1] });
    at = step('gateway', i, at);
    const snapshot = JSON.parse(text);
    at = step('parse', i, at);
    domain.recordsToDocument(snapshot.records, snapshot.revision, snapshot.updatedAt);
    step('records', i, at);
  },
  async (i) => {
    let at = performance.now();
    await rawRead(orgs[1]);
    at = step('raw', i, at);
    domain.parseWorkspaceBackup(largeText);
    step('backup', i, at);
  },
);

// 3. The database read of the large workspace, against its rows read plain and, for scale, one
// value of the answer's size.
const answerBytes = Buffer.byteLength(await rawRead(orgs[1]));
const rowsRead = async () => {
  const result = await reader.query(
    'select kind, id, position, data::text as data from app.workspace_records where org_id = $1',
    [orgs[1]],
  );
  if (result.rows.length === 0) throw new Error('the large workspace has no rows');
};
const oneValue = async () => {
  const result = await reader.query('select repeat($1, $2) as value', ['x', answerBytes]);
  if (result.rows[0].value.length !== answerBytes) throw new Error('the value came back short');
};
const readResult = await compare(async () => {
  await rawRead(orgs[1]);
}, rowsRead);
const valueResult = await compare(async () => {
  await rawRead(orgs[1]);
}, oneValue);
await db.end();
await reader.end();

console.log(`cloud workspace (${rounds} rounds, medians)`);
const ok = [
  report(`command on 1,000 vehicles, drivers and trips (${(commandBytes / 1e6).toFixed(1)} MB)`, commandResult, 1.5),
  report(`load of a ${(Buffer.byteLength(largeText) / 1e6).toFixed(1)} MB workspace`, loadResult, 1.5),
];
const ms = (name) => `${median(loadSteps[name]).toFixed(1)} ms`;
console.log(
  `  load steps: read through the gateway ${ms('gateway')}, JSON.parse ${ms('parse')}, recordsToDocument ` +
    `${ms('records')}; against lq_workspace_read over node-postgres ${ms('raw')}, parseWorkspaceBackup ${ms('backup')}`,
);
// For information: no goal is set for this figure; the answer is one value the database builds
// and sends whole, which costs several times its rows on any machine.
console.log(
  `database read of the ${(answerBytes / 1e6).toFixed(1)} MB answer (lq_workspace_read against its rows read plain): ` +
    `${readResult.measured.toFixed(1)} ms against ${readResult.floor.toFixed(1)} ms, ` +
    `ratio ${(readResult.measured / readResult.floor).toFixed(2)} (for information)`,
);
console.log(
  `  for scale: lq_workspace_read ${valueResult.measured.toFixed(1)} ms against one value of the answer's size ` +
    `${valueResult.floor.toFixed(1)} ms, ratio ${(valueResult.measured / valueResult.floor).toFixed(2)}`,
);
process.exitCode = ok.every(Boolean) ? 0 : 1;
