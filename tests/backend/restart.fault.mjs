// Database outage: run after the contract tests (tests/backend/run), since it stops and starts the
// cluster under the running gateway.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { before, test } from 'node:test';

import { addMember, makeOrg, makeUser, publishableKey, raw, signedIn, sleep, url } from './helpers.mjs';

const script = join(process.env.LORNAVI_TEST_ROOT, 'scripts/local-backend');
const run = (cmd) => {
  const r = spawnSync(script, [cmd], { encoding: 'utf8', env: process.env });
  assert.equal(r.status, 0, r.stderr);
};

let token;
before(async () => {
  const org = makeOrg('Outage Org');
  const u = makeUser('outage');
  addMember(org, u.id, 'owner');
  token = (await signedIn(u)).session.access_token;
});

const feed = () => raw('/rest/v1/rpc/lq_alert_feed', { method: 'POST', token, body: {} });

test('while the database is down the gateway answers errors in time, then recovers by itself', async () => {
  assert.equal((await feed()).status, 200);
  const ws = new WebSocket(`${url.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${publishableKey}&vsn=1.0.0`);
  await new Promise((resolve, reject) => {
    ws.addEventListener('open', resolve);
    ws.addEventListener('error', reject);
  });
  const closed = new Promise((resolve) => ws.addEventListener('close', resolve));

  run('pg-stop');
  try {
    const started = Date.now();
    const results = await Promise.all(Array.from({ length: 12 }, () => feed()));
    assert.ok(Date.now() - started < 15000, 'requests finished within their time limit');
    for (const r of results) {
      assert.equal(r.status, 503);
      assert.equal(r.json.code, 'PGRST001');
    }
    const signIn = await raw('/auth/v1/token?grant_type=password', { method: 'POST', body: { email: 'x@example.test', password: 'y' } });
    assert.equal(signIn.status, 503);
    // Realtime clients see their connection end, so that they rejoin later.
    const ended = await Promise.race([closed.then(() => true), sleep(5000).then(() => false)]);
    assert.ok(ended, 'the realtime connection ended');
  } finally {
    run('pg-start');
  }
  let status = 0;
  for (let i = 0; i < 50 && status !== 200; i++) {
    status = (await feed()).status;
    if (status !== 200) await sleep(200);
  }
  assert.equal(status, 200);
});
