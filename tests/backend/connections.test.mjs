// The request path's database connections: a gateway of the test's own with one network thread
// and few connections, so that every request of a test shares the loop and the connections.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { forgeToken, makeUser, publishableKey, serviceKey, sleep, sql, startGateway } from './helpers.mjs';

const kSlow = 1.5;

before(() => {
  sql(`create or replace function public.lq_test_pause(seconds double precision) returns integer
         language plpgsql as $$ begin perform pg_sleep(seconds); return 1; end $$;
       -- Holds its connection until the test opens the gate (at most two minutes).
       create table public.lq_test_gate (open boolean not null);
       insert into public.lq_test_gate values (false);
       create or replace function public.lq_test_hold() returns integer
         language plpgsql security definer set search_path = public as $$
         begin
           for i in 1..6000 loop
             exit when (select open from public.lq_test_gate);
             perform pg_sleep(0.02);
           end loop;
           return 1;
         end $$;
       create or replace function public.lq_test_caller() returns json language sql stable as $$
         select json_build_object('uid', auth.uid(), 'role', current_user::text) $$;
       create or replace function public.lq_test_refuse() returns integer
         language plpgsql as $$ begin raise exception 'refused on purpose'; end $$;`);
});

after(() => {
  sql(`drop function public.lq_test_pause(double precision);
       drop function public.lq_test_hold();
       drop table public.lq_test_gate;
       drop function public.lq_test_caller();
       drop function public.lq_test_refuse();`);
});

async function call(gw, name, { token, key = publishableKey, body = {} } = {}) {
  const headers = { apikey: key, 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const started = performance.now();
  const res = await fetch(`${gw.url}/rest/v1/rpc/${name}`, { method: 'POST', headers, body: JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, json: text ? JSON.parse(text) : undefined, ms: performance.now() - started, ended: performance.now() };
}

// Waits until the database runs the holding statement, so that it holds the only connection.
async function holdRunning() {
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline) {
    const [[running]] = sql(`select count(*) from pg_stat_activity
                              where state = 'active' and query like '%lq_test_hold%' and pid <> pg_backend_pid()`);
    if (running !== '0') return;
    await sleep(10);
  }
  assert.fail('the holding statement never started');
}

const userToken = (id) =>
  forgeToken({ sub: id, role: 'authenticated', aud: 'authenticated', exp: Math.floor(Date.now() / 1000) + 600 });

describe('request connections', () => {
  test('a slow statement holds only its own connection, not the thread', async () => {
    const gw = await startGateway({}, { args: ['--threads', '1', '--pool', '2'] });
    try {
      await call(gw, 'lq_test_caller'); // the first connection is made before the clock starts
      const slow = call(gw, 'lq_test_pause', { body: { seconds: kSlow } });
      const quick = [];
      for (let i = 0; i < 5; i++) quick.push(await call(gw, 'lq_test_caller'));
      const paused = await slow;
      assert.equal(paused.status, 200);
      assert.ok(paused.ms >= kSlow * 1000);
      for (const r of quick) {
        assert.equal(r.status, 200);
        assert.ok(r.ended < paused.ended, 'answered while the slow statement ran');
      }
    } finally {
      await gw.stop();
    }
  });

  test('with every connection busy a request waits for one and then runs', async () => {
    const gw = await startGateway({}, { args: ['--threads', '1', '--pool', '1'] });
    try {
      sql('update public.lq_test_gate set open = false');
      const slow = call(gw, 'lq_test_hold');
      await holdRunning();
      // The second request reaches the gateway while the only connection is held; the gate opens
      // after it, however slowly the machine runs.
      const second = call(gw, 'lq_test_caller');
      await sleep(500);
      sql('update public.lq_test_gate set open = true');
      const [paused, waiting] = await Promise.all([slow, second]);
      assert.deepEqual([paused.status, waiting.status], [200, 200]);
      assert.ok(waiting.ended >= paused.ended - 50, 'ran after the connection was given back');
    } finally {
      await gw.stop();
    }
  });

  test('one connection serves callers in turn: each sees only its own role and claims', async () => {
    const gw = await startGateway({}, { args: ['--threads', '1', '--pool', '1'] });
    const user = makeUser('connections');
    const token = userToken(user.id);
    // Each step runs on the same connection as the previous one; a refused statement in between
    // must leave no transaction or caller behind. The first request of the fresh connection is a
    // refused one: what the connection sets up on its first use must hold for the next.
    const steps = [
      { as: 'user', fn: 'lq_test_refuse', status: 400, message: 'refused on purpose' },
      { as: 'user', fn: 'lq_test_caller', status: 200, caller: { uid: user.id, role: 'authenticated' } },
      { as: 'user', fn: 'lq_test_refuse', status: 400, message: 'refused on purpose' },
      { as: 'anon', fn: 'lq_test_caller', status: 200, caller: { uid: null, role: 'anon' } },
      { as: 'service', fn: 'lq_test_refuse', status: 400, message: 'refused on purpose' },
      { as: 'service', fn: 'lq_test_caller', status: 200, caller: { uid: null, role: 'service_role' } },
      { as: 'user', fn: 'lq_test_caller', status: 200, caller: { uid: user.id, role: 'authenticated' } },
      { as: 'anon', fn: 'lq_test_caller', status: 200, caller: { uid: null, role: 'anon' } },
    ];
    const who = { user: { token }, anon: {}, service: { key: serviceKey } };
    try {
      for (const [i, step] of steps.entries()) {
        const r = await call(gw, step.fn, who[step.as]);
        assert.equal(r.status, step.status, `step ${i}`);
        if (step.caller) {
          assert.deepEqual(r.json, step.caller, `step ${i}`);
        } else {
          assert.equal(r.json.message, step.message, `step ${i}`);
        }
      }
    } finally {
      await gw.stop();
    }
  });
});
