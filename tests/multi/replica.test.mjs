// Reads from a streaming replica: a gateway with a read address (--read-database) sends the board
// and the polled feeds there and everything else to the primary, and answers those reads from the
// primary while the replica is gone. The replica is a fresh copy of the tier's cluster
// (`scripts/local-backend replica start`); its replay is paused to tell the two apart: a listing
// published meanwhile is missing from the board until the replay goes on, while the reads that
// stay on the primary see it, and a workspace commit, at once.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { after, before, test } from 'node:test';

import {
  addMember,
  insertNotification,
  makeOrg,
  makeUser,
  sql,
  startGateway,
} from '../backend/helpers.mjs';
import { domain } from '../backend/domain.mjs';
import { backend, instances, post, publishLoad, script, signedInAt, sleep } from './fixture.mjs';

const { sampleCompany } = domain;

// SQL as the superuser on the replica.
function replicaSql(query) {
  const r = spawnSync(script, ['replica', 'psql', '-tA', '-c', query], {
    encoding: 'utf8',
    env: process.env,
  });
  if (r.status !== 0) throw new Error(`replica sql failed: ${r.stderr}`);
  return r.stdout.trim();
}

const conninfo = (port) => `host=127.0.0.1 port=${port} dbname=lornavi user=lornavi_gateway`;

let gateway;
let passDir;
const w = {};
before(async () => {
  const started = await backend(['replica', 'start']);
  assert.equal(started.code, 0, started.out);
  const replicaPort = spawnSync(script, ['replica', 'port'], { encoding: 'utf8' }).stdout.trim();
  const { functions } = instances();
  // The gateway's password for both servers: the replica has the primary's roles.
  const dataDir = process.env.LORNAVI_TEST_DATA_DIR;
  const line = readFileSync(join(dataDir, 'pgpass'), 'utf8')
    .split('\n')
    .find((l) => l.includes(':lornavi_gateway:'));
  const primaryPort = line.split(':')[1];
  passDir = mkdtempSync(join(tmpdir(), 'lornavi-replica-'));
  const passFile = join(passDir, 'pgpass');
  writeFileSync(passFile, `${line}\n${line.replace(`:${primaryPort}:`, `:${replicaPort}:`)}\n`);
  chmodSync(passFile, 0o600);
  gateway = await startGateway(
    { PGPASSFILE: passFile },
    {
      db: conninfo(primaryPort),
      args: ['--read-database', conninfo(replicaPort), '--function-service', functions[0].address],
    },
  );
  w.shipper = makeOrg('Replica Shipper', 'customer');
  w.user = makeUser('replica');
  addMember(w.shipper, w.user.id, 'owner');
  const signed = await signedInAt(gateway.url, w.user);
  w.client = signed.client;
  w.token = signed.session.access_token;
});
after(async () => {
  await gateway?.stop();
  await backend(['replica', 'stop']);
  rmSync(passDir, { recursive: true, force: true });
  sql(`delete from app.listings where org_id = '${w.shipper}'`);
});

const publish = (title) =>
  publishLoad(w.client, w.shipper, {
    title,
    from: 'Novi Sad',
    country: 'RS',
    postalCode: '21000',
    phone: '+381 21 999 111',
  });

// The listing's row in a /rest/v1 relation read through the replica-reading gateway.
async function rowIn(relation, id) {
  const { data, error } = await w.client.from(relation).select('id,title').eq('id', id);
  assert.equal(error, null, `${relation}: ${JSON.stringify(error)}`);
  return data;
}

// The ids of the caller's alert feed and of the inbox's first page, which must agree.
async function feedIds() {
  const feed = await post(gateway.url, '/rest/v1/rpc/lq_alert_feed', w.token, {});
  assert.equal(feed.status, 200, JSON.stringify(feed.body));
  const inbox = await post(gateway.url, '/rest/v1/rpc/lq_notifications', w.token, {
    p_org: w.shipper,
    p_page: 0,
    p_unread: false,
  });
  assert.equal(inbox.status, 200, JSON.stringify(inbox.body));
  const ids = feed.body.map((row) => row.id);
  assert.deepEqual(
    inbox.body.map((row) => row.id),
    ids,
  );
  return ids;
}

// Whether `check` comes true within `timeout` ms (the replica's replay takes a moment).
async function eventually(check, timeout = 10_000) {
  for (const until = Date.now() + timeout; Date.now() < until; await sleep(50)) {
    if (await check()) return true;
  }
  return false;
}

const boardShows = (id) =>
  eventually(async () => (await rowIn('lq_exchange_listings', id)).length === 1);

test('the board reads the replica; the own list, the detail and the workspace read the primary', async () => {
  // Followed by the replica: published before the pause, on the board once replayed.
  const earlier = insertNotification(w.user.id, w.shipper);
  const before = await publish('Before the pause');
  assert.ok(await boardShows(before), 'the replica replays the listing');

  // Replay stops before the next change it would apply: the request is enough.
  replicaSql('select pg_wal_replay_pause()');
  assert.notEqual(replicaSql('select pg_get_wal_replay_pause_state()'), 'not paused');
  const id = await publish('While paused');
  const later = insertNotification(w.user.id, w.shipper);
  // The board is the replica's: the listing is not there while its replay waits.
  assert.deepEqual(await rowIn('lq_exchange_listings', id), []);
  // The reads right after a write of one's own are the primary's.
  assert.deepEqual(await rowIn('lq_exchange_rows', id), [{ id, title: 'While paused' }]);
  assert.deepEqual(await rowIn('lq_listings', id), [{ id, title: 'While paused' }]);
  const commit = await post(gateway.url, '/functions/v1/lornav-workspace', w.token, {
    orgId: w.shipper,
    requestId: randomUUID(),
    expectedRevision: 0,
    operation: { type: 'command', command: { type: 'company', value: sampleCompany() } },
  });
  assert.equal(commit.status, 200, JSON.stringify(commit.body));
  const read = await post(gateway.url, '/rest/v1/rpc/lq_workspace_read', w.token, {
    p_org: w.shipper,
  });
  assert.equal(read.status, 200, JSON.stringify(read.body));
  assert.equal(read.body.revision, 1);
  // The polled feeds are the replica's too, run there as on the primary.
  assert.deepEqual(await feedIds(), [earlier]);
  const summary = await post(gateway.url, '/rest/v1/rpc/lq_verification_summary', w.token, {
    p_org: w.shipper,
  });
  assert.equal(summary.status, 200, JSON.stringify(summary.body));
  assert.equal(summary.body.verified, false);

  replicaSql('select pg_wal_replay_resume()');
  assert.ok(await boardShows(id), 'the board shows the listing once the replay goes on');
  assert.ok(await eventually(async () => (await feedIds()).length === 2));
  assert.deepEqual(await feedIds(), [later, earlier]);
  assert.doesNotMatch(gateway.log(), /read replica gives no answer/);
});

test('with the replica stopped the board answers from the primary, said once in the log', async () => {
  const stopped = await backend(['replica', 'stop']);
  assert.equal(stopped.code, 0, stopped.out);
  const id = await publish('Replica away');
  for (let i = 0; i < 3; i++) {
    assert.deepEqual(await rowIn('lq_exchange_listings', id), [{ id, title: 'Replica away' }]);
  }
  const feed = await post(gateway.url, '/rest/v1/rpc/lq_alert_feed', w.token, {});
  assert.equal(feed.status, 200, JSON.stringify(feed.body));
  assert.equal(gateway.log().match(/read replica gives no answer/g)?.length, 1, gateway.log());
});
