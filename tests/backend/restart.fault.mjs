// Database outage: run after the contract tests (tests/backend/run), since it stops and starts the
// cluster under the running gateway.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import net from 'node:net';
import { join } from 'node:path';
import { before, test } from 'node:test';

import {
  addMember,
  freePort,
  insertNotification,
  makeOrg,
  makeUser,
  publishableKey,
  raw,
  realtimeSocket,
  shellJoin,
  signedIn,
  sleep,
  startGateway,
} from './helpers.mjs';

const script = join(process.env.LORNAVI_TEST_ROOT, 'scripts/local-backend');
const run = (cmd) => {
  const r = spawnSync(script, [cmd], { encoding: 'utf8', env: process.env });
  assert.equal(r.status, 0, r.stderr);
};

// The gateway's statement limit is 15 s; no answer may take longer than that plus slack.
const answerLimitMs = 17000;

const w = {};
before(async () => {
  w.org = makeOrg('Outage Org');
  w.user = makeUser('outage');
  addMember(w.org, w.user.id, 'owner');
  w.signedIn = await signedIn(w.user);
  w.token = w.signedIn.session.access_token;
});

const feed = (signal) => raw('/rest/v1/rpc/lq_alert_feed', { method: 'POST', token: w.token, body: {}, signal });

// Requests sent back to back by a few workers until stopped; every answer is recorded with its
// duration, and one that does not come within the limit counts as hung.
function steadyLoad(workers = 6) {
  const answers = [];
  let running = true;
  const worker = async () => {
    while (running) {
      const started = Date.now();
      let status;
      try {
        status = (await feed(AbortSignal.timeout(answerLimitMs))).status;
      } catch (e) {
        status = e.name === 'TimeoutError' ? 'hung' : `failed: ${e.message}`;
      }
      answers.push({ status, ms: Date.now() - started });
      if (status !== 200) await sleep(50);
    }
  };
  const done = Promise.all(Array.from({ length: workers }, worker));
  return {
    answers,
    stop: async () => {
      running = false;
      await done;
      return answers;
    },
  };
}

// The shell's listener: a socket on protocol 1.0.0 joined with its exact join message. A join
// refused while the gateway is not yet listening again is repeated, as the shell does.
async function shellListener(deadlineMs = 20000) {
  const deadline = Date.now() + deadlineMs;
  for (;;) {
    const s = realtimeSocket(`apikey=${publishableKey}&vsn=1.0.0`);
    await s.opened;
    s.send(shellJoin(w.user.id, w.token));
    const reply = await s.next((m) => m.event === 'phx_reply' && m.ref === '1');
    if (reply?.payload.status === 'ok') return s;
    s.close();
    assert.ok(Date.now() < deadline, `the join was refused until the deadline: ${JSON.stringify(reply)}`);
    await sleep(500);
  }
}

// The pages' client library (protocol 2.0.0) subscribed to the user's notifications; it keeps
// the statuses its channel reports and the changes it receives.
function pagesChannel() {
  const statuses = [];
  const received = [];
  const channel = w.signedIn.client
    .channel(`lornav-alerts:${w.user.id}`)
    .on(
      'postgres_changes',
      { event: 'INSERT', schema: 'public', table: 'lq_notifications', filter: `user_id=eq.${w.user.id}` },
      (p) => received.push(p),
    )
    .subscribe((s) => statuses.push(s));
  const subscribedCount = () => statuses.filter((s) => s === 'SUBSCRIBED').length;
  return { channel, statuses, received, subscribedCount };
}

async function until(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    assert.ok(Date.now() < deadline, `timed out waiting for ${what}`);
    await sleep(100);
  }
}

test('stopped and restarted under load: errors in time while down, recovery by itself, realtime clients rejoin', async () => {
  assert.equal((await feed()).status, 200);
  const shell = await shellListener();
  const pages = pagesChannel();
  await until(() => pages.subscribedCount() === 1, 10000, 'the first subscription');

  const load = steadyLoad();
  await sleep(300);
  run('pg-stop');
  try {
    const started = Date.now();
    const results = await Promise.all(Array.from({ length: 12 }, () => feed()));
    assert.ok(Date.now() - started < answerLimitMs, 'requests finished within their time limit');
    for (const r of results) {
      assert.equal(r.status, 503);
      assert.equal(r.json.code, 'PGRST001');
    }
    const signIn = await raw('/auth/v1/token?grant_type=password', {
      method: 'POST',
      body: { email: 'x@example.test', password: 'y' },
    });
    assert.equal(signIn.status, 503);
    // Realtime clients see their connection end, so that they rejoin later.
    const ended = await Promise.race([shell.closedPromise.then(() => true), sleep(5000).then(() => false)]);
    assert.ok(ended, 'the shell listener\'s connection ended');
    // A join is not confirmed while changes cannot be announced.
    const early = realtimeSocket(`apikey=${publishableKey}&vsn=1.0.0`);
    await early.opened;
    early.send(shellJoin(w.user.id, w.token));
    const refusal = await early.next((m) => m.event === 'phx_reply' && m.ref === '1');
    assert.equal(refusal?.payload.status, 'error');
    early.close();
    await until(() => pages.statuses.some((s) => s !== 'SUBSCRIBED'), 5000, 'the pages\' channel to see the end');
  } finally {
    run('pg-start');
  }

  let status = 0;
  for (let i = 0; i < 50 && status !== 200; i++) {
    status = (await feed()).status;
    if (status !== 200) await sleep(200);
  }
  assert.equal(status, 200);
  const answers = await load.stop();
  const odd = answers.filter((a) => a.status !== 200 && a.status !== 503);
  assert.deepEqual(odd, [], 'every answer under load was a success or "unavailable"');
  assert.ok(answers.some((a) => a.status === 503), 'the load saw the outage');
  assert.ok(Math.max(...answers.map((a) => a.ms)) < answerLimitMs, 'no request hung');

  // The shell's listener connects again and joins; an insert made now reaches it.
  const again = await shellListener();
  // The pages' client library reconnects and rejoins by itself.
  await until(() => pages.subscribedCount() >= 2, 30000, 'the pages\' channel to rejoin');
  const id = insertNotification(w.user.id, w.org);
  const change = await again.next((m) => m.event === 'postgres_changes', 5000);
  assert.equal(change?.payload.data.record.id, id, 'the shell listener received the insert');
  await until(() => pages.received.length > 0, 5000, 'the insert on the pages\' channel');
  assert.equal(pages.received[0].new.id, id);
  again.close();
  await w.signedIn.client.removeAllChannels();
});

test('a database that takes connections and never answers: every queued request is still answered in time', async () => {
  const sockets = new Set();
  const silent = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
  });
  const port = await freePort();
  await new Promise((resolve) => silent.listen(port, '127.0.0.1', resolve));
  const gw = await startGateway({}, { db: `host=127.0.0.1 port=${port} dbname=lornavi user=lornavi_gateway` });
  try {
    // Far more requests than the gateway has database connections, all at once.
    const started = Date.now();
    const statuses = await Promise.all(
      Array.from({ length: 100 }, () =>
        fetch(`${gw.url}/rest/v1/rpc/lq_alert_feed`, {
          method: 'POST',
          headers: { apikey: publishableKey, Authorization: `Bearer ${w.token}`, 'Content-Type': 'application/json' },
          body: '{}',
          signal: AbortSignal.timeout(answerLimitMs),
        }).then(
          (r) => r.status,
          (e) => e.name,
        ),
      ),
    );
    assert.deepEqual([...new Set(statuses)], [503]);
    assert.ok(Date.now() - started < answerLimitMs, 'every request was answered within the limit');
  } finally {
    await gw.stop();
    for (const socket of sockets) socket.destroy();
    await new Promise((resolve) => silent.close(resolve));
  }
});

test('a restart while the connections are idle costs no request', async () => {
  // Every pooled connection is made and then left idle while the cluster restarts: the first
  // request on each finds its session ended by the server and runs on a new connection.
  const burst = async () => (await Promise.all(Array.from({ length: 40 }, () => feed()))).map((r) => r.status);
  let warm = await burst();
  for (let i = 0; i < 50 && warm.some((s) => s !== 200); i++) {
    await sleep(200);
    warm = await burst();
  }
  assert.deepEqual([...new Set(warm)], [200]);
  run('pg-stop');
  run('pg-start');
  assert.deepEqual([...new Set(await burst())], [200]);
});
