// One of two gateways killed: a client behind the load balancer goes on through the survivor
// (its session, issued by either, serves on both), a socket held on the survivor keeps its
// changes coming, and an operator's start brings the killed gateway back on its port.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { test } from 'node:test';

import { addMember, insertNotification, lit, makeOrg, makeUser, sql } from '../backend/helpers.mjs';
import { domain } from '../backend/domain.mjs';
import { backend, balancer, instances, signedInAt, sleep, socketAt } from './fixture.mjs';

const { sampleCompany, sampleDriver } = domain;

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

async function killHard(pid) {
  process.kill(pid, 'SIGKILL');
  for (let i = 0; i < 100 && alive(pid); i++) await sleep(50);
  assert.ok(!alive(pid), `process ${pid} did not end`);
}

test('a gateway killed: the balanced client goes on through the survivor, and a start brings it back', async () => {
  const [survivor, victim] = instances().gateways;
  const lb = balancer([survivor.url, victim.url]);
  const org = makeOrg('Failover');
  const user = makeUser('failover');
  addMember(org, user.id, 'owner');
  const { client, session } = await signedInAt(survivor.url, user, lb.fetch);

  // Commits through the balancer, each at the revision the last one answered.
  let revision = 0;
  const commit = async (cmd) => {
    const { data, error } = await client.functions.invoke('lornav-workspace', {
      body: {
        orgId: org,
        requestId: randomUUID(),
        expectedRevision: revision,
        operation: { type: 'command', command: cmd },
      },
    });
    assert.equal(error, null, String(error?.message));
    revision = data.revision;
  };
  await commit({ type: 'company', value: sampleCompany() });
  for (let i = 0; i < 3; i++)
    await commit({ type: 'driver', value: sampleDriver({ id: `before-${i}` }) });
  assert.ok(lb.served.get(victim.url) > 0, 'both gateways served before');

  // A socket held on the survivor.
  const s = socketAt(survivor.url);
  await s.opened;
  const topic = `realtime:lornav-native-alerts:${user.id}`;
  s.send({
    event: 'phx_join',
    join_ref: '1',
    ref: '1',
    topic,
    payload: {
      access_token: session.access_token,
      config: {
        postgres_changes: [
          {
            event: 'INSERT',
            schema: 'public',
            table: 'lq_notifications',
            filter: `user_id=eq.${user.id}`,
          },
        ],
      },
    },
  });
  assert.equal(
    (await s.next((m) => m.event === 'phx_reply' && m.ref === '1'))?.payload.status,
    'ok',
  );

  await killHard(victim.pid);
  const servedByVictim = lb.served.get(victim.url);
  for (let i = 0; i < 4; i++)
    await commit({ type: 'driver', value: sampleDriver({ id: `after-${i}` }) });
  const { data: read, error } = await client.rpc('lq_workspace_read', { p_org: org });
  assert.equal(error, null);
  assert.equal(read.revision, 8);
  assert.equal(lb.served.get(victim.url), servedByVictim, 'nothing went to the killed gateway');
  assert.ok(lb.down.has(victim.url));
  assert.equal(
    Number(
      sql(
        `select count(*) from app.workspace_records where org_id = ${lit(org)} and kind = 'driver'`,
      )[0][0],
    ),
    7,
  );
  const note = insertNotification(user.id, org);
  const change = await s.next((m) => m.event === 'postgres_changes');
  assert.equal(change?.payload.data.record.id, note);
  s.close();

  // The operator's start brings back the set of the last start, the killed gateway on its port.
  const started = await backend(['start']);
  assert.equal(started.code, 0, started.out);
  const again = instances();
  assert.deepEqual(
    again.gateways.map((g) => g.url),
    [survivor.url, victim.url],
  );
  assert.equal(again.gateways[0].pid, survivor.pid, 'the survivor was left alone');
  assert.equal(again.functions.length, 2);
  const back = await signedInAt(victim.url, user);
  const { data: reread } = await back.client.rpc('lq_workspace_read', { p_org: org });
  assert.equal(reread.revision, 8);
});

test('a start with fewer instances stops the others, and one with more starts them again', async () => {
  const before = instances();
  const shrunk = await backend(['start', '--gateways', '1', '--functions', '1']);
  assert.equal(shrunk.code, 0, shrunk.out);
  const one = instances();
  assert.deepEqual([one.gateways.length, one.functions.length], [1, 1]);
  assert.equal(one.gateways[0].pid, before.gateways[0].pid, 'the first gateway was left running');
  for (const gone of [before.gateways[1], before.functions[1]])
    assert.ok(!alive(gone.pid), `${gone.pid} ended`);

  const grown = await backend(['start', '--gateways', '2', '--functions', '2']);
  assert.equal(grown.code, 0, grown.out);
  const two = instances();
  // The second gateway takes its old port again unless another program took it meanwhile.
  assert.equal(two.gateways.length, 2);
  assert.equal(two.gateways[0].url, before.gateways[0].url);
  assert.equal(two.functions.length, 2);
  const status = (await backend(['status'])).out;
  assert.match(status, /^gateway 2: running on http:\/\/127\.0\.0\.1:\d+ \(pid \d+\)$/m);
  assert.match(status, /^function service 2: running on /m);
});

test('a start with more gateways than the cluster has connections for restarts it with room for them', async () => {
  const org = makeOrg('Crowd');
  const user = makeUser('crowd');
  addMember(org, user.id, 'owner');
  // Each gateway may hold about 65 connections (its request and blocking pools, its listener):
  // four of them do not fit the 200 a cluster for one or two is given.
  const needed = 4 * 65 + 2 * 9;
  const before = Number(sql('show max_connections')[0][0]);
  const grown = await backend(['start', '--gateways', '4', '--functions', '2']);
  assert.equal(grown.code, 0, grown.out);
  // (A cluster kept from an earlier run of this tier may have room already.)
  if (before < needed) assert.match(grown.out, /restarting PostgreSQL for \d+ connections/);
  assert.ok(Number(sql('show max_connections')[0][0]) >= needed);
  const four = instances();
  assert.equal(four.gateways.length, 4);
  // The gateways that ran through the restart connect again (a request may meet a connection the
  // restart ended, and is refused: the client tries again); the new ones reach the database.
  for (const g of four.gateways) {
    let answer;
    for (let tries = 0; tries < 60; tries++) {
      try {
        const { client } = await signedInAt(g.url, user);
        answer = await client.rpc('lq_workspace_read', { p_org: org });
        if (!answer.error) break;
      } catch (error) {
        answer = { error };
      }
      await sleep(250);
    }
    assert.equal(answer.error, null, `${g.url}: ${answer.error?.message}`);
    assert.equal(answer.data.revision, 0);
  }
  const back = await backend(['start', '--gateways', '2', '--functions', '2']);
  assert.equal(back.code, 0, back.out);
  assert.doesNotMatch(back.out, /restarting PostgreSQL/, 'fewer instances need no restart');
  assert.equal(instances().gateways.length, 2);
});
