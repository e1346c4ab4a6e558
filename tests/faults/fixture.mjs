// What the fault tests share: pages in worker threads, the processes of the tier's backend and
// how an operator restarts them, and the check of everything the pages were told was stored.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Worker } from 'node:worker_threads';

import {
  addMember,
  lit,
  makeOrg,
  makeUser,
  password,
  publishableKey,
  sql,
  url,
} from '../backend/helpers.mjs';
import { buildPages } from './pages.mjs';

const root = process.env.LORNAVI_TEST_ROOT;
const localDir = process.env.LORNAVI_LOCAL_DIR;
export const dataDir = join(localDir, 'backend');
export const script = join(root, 'scripts/local-backend');

let bundle = null;

/**
 * A page of a new owner of a new organisation, signed in, its workspace loaded. `at` is the
 * backend origin the page talks to (the gateway, or a proxy in front of it).
 */
export async function openPage({ at = url, name = 'Fault Org' } = {}) {
  bundle ??= await buildPages();
  const orgId = makeOrg(name);
  const user = makeUser('fault');
  addMember(orgId, user.id, 'owner');
  const worker = new Worker(new URL('./page.mjs', import.meta.url), {
    workerData: {
      bundle,
      url: at,
      key: publishableKey,
      email: user.email,
      password,
      orgId,
      userId: user.id,
    },
  });
  const waiting = new Map();
  let seq = 0;
  worker.on('message', (m) => {
    const w = waiting.get(m.seq);
    waiting.delete(m.seq);
    w?.(m);
  });
  worker.on('error', (e) => {
    for (const w of waiting.values()) w({ failure: { message: `page crashed: ${e.stack ?? e}` } });
    waiting.clear();
  });
  const send = (message) =>
    new Promise((resolve) => {
      seq += 1;
      waiting.set(seq, resolve);
      worker.postMessage({ ...message, seq });
    });
  // Resolves with the operation's result; a failure resolves too, as {failure}.
  const call = async (op, args) => {
    const m = await send({ type: 'call', op, args });
    return 'failure' in m ? { failure: m.failure } : { result: m.result };
  };
  const page = {
    orgId,
    user,
    call,
    /** The operation's result; its failure fails the test. */
    async must(op, args) {
      const r = await call(op, args);
      assert.ok(!r.failure, `${op} failed: ${JSON.stringify(r.failure)}`);
      return r.result;
    },
    startLoad: () => send({ type: 'load' }),
    stopLoad: async () => (await send({ type: 'stop' })).result,
    progress: async () => (await send({ type: 'progress' })).result,
    close: () => worker.terminate(),
  };
  await page.must('signIn');
  return page;
}

// --- the backend's processes --------------------------------------------------------------------

const clusterData = () => join(readFileSync(join(localDir, 'pg/location'), 'utf8').trim(), 'data');
const pidIn = (file) => Number(readFileSync(file, 'utf8').split('\n')[0].trim());

export const pids = {
  postgres: () => pidIn(join(clusterData(), 'postmaster.pid')),
  gateway: () => pidIn(join(dataDir, 'gateway.pid')),
  functions: () => pidIn(join(dataDir, 'functions.pid')),
};

export const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

export async function killHard(pid) {
  process.kill(pid, 'SIGKILL');
  for (let i = 0; i < 100 && alive(pid); i++) await sleep(50);
  assert.ok(!alive(pid), `process ${pid} did not end`);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Runs scripts/local-backend with `args` without blocking the event loop; answers its output. */
export function backend(args, env = {}) {
  return new Promise((resolve) => {
    const child = spawn(script, args, {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('exit', (code) => resolve({ code, out }));
  });
}

/** `scripts/local-backend start`, which must succeed. */
export async function restart() {
  const r = await backend(['start']);
  assert.equal(r.code, 0, `start failed:\n${r.out}`);
  return r.out;
}

// --- what was acknowledged must be stored -------------------------------------------------------

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const single = (query) => sql(query)[0]?.[0];

/**
 * Checks the database and the stored objects against a page's record of its load: every write it
 * was told was stored is there, intact, and applied once.
 */
export function checkStored(page, record) {
  const org = lit(page.orgId);
  assert.deepEqual(record.gaveUp, [], 'every write ended in success');
  assert.deepEqual(record.failed, [], 'no load ended in a failure');

  // Workspace: one revision per acknowledged change, exactly the acknowledged vehicles, each
  // request id recorded once.
  assert.ok(record.vehicles.length > 0, 'the load saved workspace changes');
  assert.equal(
    Number(single(`select revision from app.workspaces where org_id = ${org}`)),
    record.revision,
  );
  assert.equal(record.revision, record.changes, 'each acknowledged change moved the revision once');
  const stored = sql(
    `select id from app.workspace_records where org_id = ${org} and kind = 'vehicle' order by id`,
  ).map(([id]) => id);
  assert.deepEqual(stored, [...record.vehicles].sort());
  assert.equal(
    Number(single(`select count(*) from app.workspace_requests where org_id = ${org}`)),
    record.changes,
  );

  // Route watch: the last acknowledged save.
  assert.equal(
    single(
      `select origin from public.lq_route_watch where org_id = ${org} and user_id = ${lit(page.user.id)}`,
    ),
    record.routes.at(-1),
  );

  // Publications: one listing per acknowledged request, each with its photo recorded and the
  // photo's object holding the uploaded bytes.
  const listings = sql(`select id from app.listings where org_id = ${org} order by id`).map(
    ([id]) => id,
  );
  assert.deepEqual(
    listings,
    record.publications.map((p) => p.listingId).sort(),
    'one listing per publication',
  );
  const photos = new Map(
    sql(`select p.path, coalesce(o.id::text, '') from public.lq_cargo_photos p
         join app.listings l on l.id = p.listing_id
         left join storage.objects o on o.bucket_id = 'lornav-cargo' and o.name = p.path
         where l.org_id = ${org}`),
  );
  assert.deepEqual(
    [...photos.keys()].sort(),
    record.publications.map((p) => p.path).sort(),
    'every photo recorded',
  );
  for (const p of record.publications) {
    const objectId = photos.get(p.path);
    assert.ok(objectId, `the recorded photo ${p.path} has its object`);
    assert.equal(
      sha256(readFileSync(join(dataDir, 'storage', objectId))),
      p.sha256,
      `the bytes of ${p.path}`,
    );
  }
  // Every upload was followed by its recording.
  assert.equal(
    Number(
      single(`select count(*) from storage.objects o where o.bucket_id = 'lornav-cargo' and o.owner = ${lit(page.user.id)}
                   and not exists (select from public.lq_cargo_photos p where p.path = o.name)`),
    ),
    0,
  );
}

/**
 * Every attempt of the load ended within the client's own time limit (20 s for the whole of a
 * request with its retries), and every failure was a transient one that the page reports as such.
 */
export function checkAttempts(record) {
  const slow = record.attempts.filter((a) => a.ms > 25_000);
  assert.deepEqual(slow, [], 'every attempt ended within the client time limit');
  for (const a of record.attempts.filter((x) => x.failure)) {
    assert.ok(!a.failure.permanent, `a transient failure: ${JSON.stringify(a)}`);
    if (a.kind === 'workspace')
      assert.equal(a.failure.code, 'cloud_unavailable', JSON.stringify(a));
    else assert.ok(a.failure.message, `the failure says what failed: ${JSON.stringify(a)}`);
  }
}
