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

for (const victim of ['postgres', 'gateway', 'functions']) {
  test(`${victim} killed under a write load: every acknowledged write is stored once`, async () => {
    const pages = await Promise.all(
      [1, 2, 3].map((n) => openPage({ name: `Kill ${victim} ${n}` })),
    );
    opened.push(...pages);
    const gatewayBefore = pids.gateway();
    await Promise.all(pages.map((p) => p.startLoad()));
    await sleep(2000);

    const busy = victim === 'postgres' ? await busyServerProcess() : null;
    const killed = pids[victim]();
    await killHard(killed);
    if (busy) assert.ok(alive(busy.pid), 'a server process outlived its postmaster');
    // The pages meet the outage before the operator comes.
    await sleep(1500);
    await restart();
    assert.notEqual(pids[victim](), killed, `a new ${victim} runs`);
    if (busy) assert.ok(!alive(busy.pid), 'the start ended the server process left behind');
    // The function service is started again beside the gateway, which keeps running.
    if (victim === 'functions') assert.equal(pids.gateway(), gatewayBefore);
    await sleep(2000);

    const records = await Promise.all(pages.map((p) => p.stopLoad()));
    const failures = records.flatMap((r) => r.attempts.filter((a) => a.failure));
    assert.ok(failures.length > 0, 'the pages met the outage');
    for (const [i, record] of records.entries()) {
      checkAttempts(record);
      checkStored(pages[i], record);
    }
  });
}
