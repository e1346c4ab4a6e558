// Each process of the backend killed with SIGKILL while pages write through it, then started
// again the way an operator does (scripts/local-backend start): every write a page was told was
// stored is there afterwards, applied once, and every attempt of the pages ended within their
// client's time limit, in success or a transient failure that the page reported and retried.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, test } from 'node:test';

import { sql } from '../backend/helpers.mjs';
import {
  alive,
  checkAttempts,
  checkStored,
  killHard,
  openPage,
  pids,
  restart,
  script,
  sleep,
} from './fixture.mjs';

const opened = [];
after(() => Promise.all(opened.map((p) => p.close())));

// A statement that waits on nothing, so that its server process does not notice its
// postmaster's end and lives on after it: the restart has to deal with it.
async function busyServerProcess() {
  const text = 'select count(*) from generate_series(1, 50000000000)';
  const child = spawn(script, ['psql', '-c', text], { stdio: 'ignore' });
  for (let i = 0; i < 100; i++) {
    const rows = sql(
      `select pid from pg_stat_activity where query = '${text}' and pid <> pg_backend_pid()`,
    );
    if (rows.length > 0) return { pid: Number(rows[0][0]), child };
    await sleep(100);
  }
  child.kill();
  throw new Error('the busy statement did not start');
}

// The kinds of write every page's load makes.
const KINDS = ['workspace', 'route watch', 'publish', 'photo'];

// Waits until `check` holds for the progress of every page (each asked in turn), within `ms`.
async function untilEveryPage(pages, check, what, ms = 60_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const progress = await Promise.all(pages.map((p) => p.progress()));
    if (progress.every(check)) return progress;
    assert.ok(Date.now() < deadline, `timed out waiting for ${what}: ${JSON.stringify(progress)}`);
    await sleep(100);
  }
}

// Every kind of write acknowledged `n` times more than in `before` (a page's earlier progress).
const moreDone = (before, n) => (now, i) =>
  KINDS.every((k) => (now.done[k] ?? 0) >= (before[i].done[k] ?? 0) + n);

for (const victim of ['postgres', 'gateway', 'functions']) {
  test(`${victim} killed under a write load: every acknowledged write is stored once`, async () => {
    const pages = await Promise.all(
      [1, 2, 3].map((n) => openPage({ name: `Kill ${victim} ${n}` })),
    );
    opened.push(...pages);
    const gatewayBefore = pids.gateway();
    await Promise.all(pages.map((p) => p.startLoad()));
    const idle = pages.map(() => ({ done: {}, failed: 0 }));
    await untilEveryPage(pages, moreDone(idle, 2), 'writes of every kind before the kill');

    const busy = victim === 'postgres' ? await busyServerProcess() : null;
    const killed = pids[victim]();
    await killHard(killed);
    if (busy) assert.ok(alive(busy.pid), 'a server process outlived its postmaster');
    // The pages meet the outage before the operator comes: every page's writes fail (a killed
    // function service fails the workspace changes only, which every page keeps making).
    const atKill = await Promise.all(pages.map((p) => p.progress()));
    await untilEveryPage(
      pages,
      (now, i) => now.failed > atKill[i].failed,
      'every page to meet the outage',
    );
    await restart();
    assert.notEqual(pids[victim](), killed, `a new ${victim} runs`);
    if (busy) assert.ok(!alive(busy.pid), 'the start ended the server process left behind');
    // The function service is started again beside the gateway, which keeps running.
    if (victim === 'functions') assert.equal(pids.gateway(), gatewayBefore);
    const atRestart = await Promise.all(pages.map((p) => p.progress()));
    await untilEveryPage(pages, moreDone(atRestart, 2), 'writes of every kind after the restart');

    const records = await Promise.all(pages.map((p) => p.stopLoad()));
    const failures = records.flatMap((r) => r.attempts.filter((a) => a.failure));
    assert.ok(failures.length > 0, 'the pages met the outage');
    for (const [i, record] of records.entries()) {
      checkAttempts(record);
      checkStored(pages[i], record);
    }
  });
}
