// Restarts an operator meets: the durability settings of an older cluster and of the fast test
// setting, the cluster's or the function service's port taken while they were down, and pid
// files left behind by killed services that now name other processes.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { sql } from '../backend/helpers.mjs';
import { alive, backend, dataDir, killHard, openPage, pids, restart, sleep } from './fixture.mjs';

const localDir = process.env.LORNAVI_LOCAL_DIR;
const conf = () =>
  join(readFileSync(join(localDir, 'pg/location'), 'utf8').trim(), 'data/postgresql.conf');
const settings = () =>
  sql(
    "select setting from pg_settings where name in ('fsync', 'synchronous_commit', 'full_page_writes') order by name",
  ).map(([s]) => s);
const clusterPort = () => Number(readFileSync(join(localDir, 'pg/port'), 'utf8'));
const functionsPort = () => Number(readFileSync(join(dataDir, 'functions-port'), 'utf8'));

let page;
let revision;
before(async () => {
  // Whatever an earlier file left, the backend runs.
  await restart();
  page = await openPage({ name: 'Restarts' });
  revision = await page.must('signIn');
});
after(() => page?.close());

// A workspace change through the gateway and the function service to the cluster, and a
// database function through the gateway: the three talk to each other. The first change is
// the workspace's company.
let n = -1;
async function writesGoThrough() {
  n += 1;
  revision = await page.must('commit', { n, revision });
  const r = await page.must('read');
  assert.equal(r.revision, revision);
}

/** Holds `port` on loopback until released. */
async function occupy(port) {
  const server = net.createServer((s) => s.destroy());
  for (let i = 0; ; i++) {
    try {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', resolve);
      });
      return () => new Promise((resolve) => server.close(resolve));
    } catch (error) {
      // The killed process's port may take a moment to be given back.
      if (i >= 100) throw error;
      await sleep(100);
    }
  }
}

test('the cluster is durable unless a start asks for fast settings by name, also a cluster made by an older script', async () => {
  assert.deepEqual(settings(), ['on', 'on', 'on']);
  const postmaster = pids.postgres();

  let r = await backend(['start'], { LORNAVI_PG_DURABILITY: 'fast' });
  assert.equal(r.code, 0, r.out);
  assert.deepEqual(settings(), ['off', 'off', 'off']);
  assert.match((await backend(['status'])).out, /postgres: running .*, fast\)/);
  // The next start without it makes the running cluster durable again.
  assert.equal((await backend(['start'])).code, 0);
  assert.deepEqual(settings(), ['on', 'on', 'on']);
  assert.equal(pids.postgres(), postmaster, 'settings changed without a restart of the server');

  r = await backend(['start'], { LORNAVI_PG_DURABILITY: 'quick' });
  assert.notEqual(r.code, 0);
  assert.match(r.out, /LORNAVI_PG_DURABILITY is 'durable' or 'fast', not 'quick'/);
  assert.deepEqual(settings(), ['on', 'on', 'on']);

  // A cluster as the older script left it: the fast settings appended to postgresql.conf.
  assert.equal((await backend(['pg-stop'])).code, 0);
  const text = readFileSync(conf(), 'utf8');
  writeFileSync(
    conf(),
    `${text.replace("include 'lornavi.conf'\n", '')}fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n`,
  );
  rmSync(join(conf(), '../lornavi.conf'));
  await restart();
  assert.deepEqual(settings(), ['on', 'on', 'on']);
  assert.doesNotMatch(
    readFileSync(conf(), 'utf8'),
    /^(fsync|synchronous_commit|full_page_writes) = off$/m,
  );
  await writesGoThrough();
});

test("the cluster's port taken while it was down: it moves, and the gateway and the function service follow it", async () => {
  const old = clusterPort();
  const gateway = pids.gateway();
  const functions = pids.functions();
  await killHard(pids.postgres());
  const release = await occupy(old);
  try {
    const out = await restart();
    assert.notEqual(clusterPort(), old);
    assert.match(out, /restarting/);
    assert.notEqual(pids.gateway(), gateway, 'the gateway was started again');
    assert.notEqual(pids.functions(), functions, 'the function service was started again');
    await writesGoThrough();
  } finally {
    await release();
  }
});

test("the function service's port taken while it was down: it moves, and the gateway follows it", async () => {
  const old = functionsPort();
  const gateway = pids.gateway();
  await killHard(pids.functions());
  const release = await occupy(old);
  try {
    await restart();
    assert.notEqual(functionsPort(), old);
    assert.notEqual(pids.gateway(), gateway, 'the gateway was started again');
    await writesGoThrough();
  } finally {
    await release();
  }
});

test('pid files of killed services that now name other processes: start starts the services and leaves those alone', async () => {
  const bystander = spawn('sleep', ['120'], { stdio: 'ignore' });
  try {
    for (const name of ['gateway', 'functions']) {
      await killHard(pids[name]());
      writeFileSync(join(dataDir, `${name}.pid`), `${bystander.pid}\n`);
    }
    const status = (await backend(['status'])).out;
    assert.match(status, /gateway: stopped/);
    assert.match(status, /function service: stopped/);
    await restart();
    assert.ok(alive(bystander.pid), 'the other process lives on');
    assert.notEqual(pids.gateway(), bystander.pid);
    assert.notEqual(pids.functions(), bystander.pid);
    await writesGoThrough();
  } finally {
    bystander.kill();
  }
  assert.ok(existsSync(join(dataDir, 'functions.pid')));
});
