// Realtime across gateways: every gateway listens on the database, so a change written through
// one reaches the sockets held on any, the same user's sockets on two gateways each get it, and
// a token's lifetime (and its renewal through another gateway) applies wherever the socket is.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import { addMember, forgeToken, lit, makeUser, publishableKey, sql } from '../backend/helpers.mjs';
import { instances, publishLoad, signedInAt, sleep, socketAt } from './fixture.mjs';

let one;
let two;
const w = {};
const sockets = [];
before(async () => {
  [one, two] = instances().gateways.map((g) => g.url);
  [w.carrier, w.shipper] =
    sql(`insert into public.lq_organizations (name, country, kind, account_type)
      values ('Multi Carrier', 'RS', 'carrier', 'business'), ('Multi Shipper', 'DE', 'customer', 'business')
      returning id`).map(([id]) => id);
  w.publisher = makeUser('publisher');
  w.watcher = makeUser('watcher');
  w.bystander = makeUser('bystander');
  addMember(w.shipper, w.publisher.id, 'owner');
  addMember(w.carrier, w.watcher.id, 'dispatcher');
  addMember(w.carrier, w.bystander.id, 'dispatcher');
  // The watcher is told of new loads from a route of this file's own.
  w.route = `Multi${randomUUID().slice(0, 8)}`;
  sql(`insert into public.lq_route_watch (org_id, user_id, origin, destination, enabled)
       values (${lit(w.carrier)}, ${lit(w.watcher.id)}, ${lit(w.route)}, '', true)`);
  w.publisherClient = {
    [one]: (await signedInAt(one, w.publisher)).client,
    [two]: (await signedInAt(two, w.publisher)).client,
  };
  w.watcherSession = (await signedInAt(one, w.watcher)).session;
  w.bystanderToken = (await signedInAt(two, w.bystander)).session.access_token;
});
after(() => {
  for (const s of sockets) s.close();
  sql(`delete from app.listings where org_id = ${lit(w.shipper)}`);
});

// Publishes a load on the watched route through the gateway at `origin`; answers its id.
const publish = (origin) =>
  publishLoad(w.publisherClient[origin], w.shipper, {
    title: 'Pallets',
    from: w.route,
    country: 'DE',
    postalCode: '01067',
    phone: '+49 351 999 111',
  });

// The shell's alert channel of `userId`, joined with `token` on the gateway at `origin`.
async function alertChannel(origin, userId, token) {
  const s = socketAt(origin);
  sockets.push(s);
  await s.opened;
  const filter = `user_id=eq.${userId}`;
  s.topic = `realtime:lornav-native-alerts:${userId}`;
  s.send({
    event: 'phx_join',
    join_ref: '1',
    ref: '1',
    topic: s.topic,
    payload: {
      access_token: token,
      config: {
        postgres_changes: [
          { event: 'INSERT', schema: 'public', table: 'lq_activity_alerts', filter },
        ],
      },
    },
  });
  const reply = await s.next((m) => m.event === 'phx_reply' && m.ref === '1');
  assert.equal(reply?.payload.status, 'ok', JSON.stringify(reply));
  return s;
}

const alertOf = (listingId) => (m) =>
  m.event === 'postgres_changes' && m.payload.data.record.resource_id === listingId;

describe('a change written through one gateway', () => {
  test("reaches the same user's sockets on both gateways, and no other user's", async () => {
    const watcherOn = {
      [one]: await alertChannel(one, w.watcher.id, w.watcherSession.access_token),
      [two]: await alertChannel(two, w.watcher.id, w.watcherSession.access_token),
    };
    const bystander = await alertChannel(two, w.bystander.id, w.bystanderToken);
    for (const via of [one, two]) {
      const id = await publish(via);
      for (const [held, s] of Object.entries(watcherOn)) {
        const alert = await s.next(alertOf(id));
        assert.ok(alert, `written through ${via}, held on ${held}`);
        assert.equal(alert.payload.data.record.user_id, w.watcher.id);
      }
      assert.equal(await bystander.next((m) => m.event === 'postgres_changes', 300), null);
    }
  });
});

describe('token lifetime on another gateway', () => {
  test('a token that ran out ends delivery there; one renewed through the other gateway keeps it', async () => {
    const soon = (s) =>
      forgeToken({
        sub: w.watcher.id,
        role: 'authenticated',
        exp: Math.floor(Date.now() / 1000) + s,
      });
    const stale = await alertChannel(two, w.watcher.id, soon(2));
    const kept = await alertChannel(two, w.watcher.id, soon(2));
    // The session signed in through the first gateway, renewed through the same one: the socket
    // on the second takes the token it issued.
    const renewed = await signedInAt(one, w.watcher);
    const { data, error } = await renewed.client.auth.refreshSession();
    assert.equal(error, null);
    kept.send({
      event: 'access_token',
      payload: { access_token: data.session.access_token },
      ref: '2',
      topic: kept.topic,
    });
    await sleep(3000);
    const id = await publish(one);
    const ended = await stale.next((m) => m.event === 'system' && m.payload.status === 'error');
    assert.equal(ended?.payload.message, 'Token has expired');
    assert.equal(await stale.next(alertOf(id), 300), null);
    assert.ok(await kept.next(alertOf(id)), 'the renewed channel is told');
  });

  test('a session signed in through one gateway is renewed through the other, and serves on both', async () => {
    const { session } = await signedInAt(one, w.watcher);
    const renewed = await fetch(`${two}/auth/v1/token?grant_type=refresh_token`, {
      method: 'POST',
      headers: { apikey: publishableKey, 'Content-Type': 'application/json' },
      body: JSON.stringify({ refresh_token: session.refresh_token }),
    });
    assert.equal(renewed.status, 200);
    const { access_token: token } = await renewed.json();
    for (const origin of [one, two]) {
      const me = await fetch(`${origin}/auth/v1/user`, {
        headers: { apikey: publishableKey, Authorization: `Bearer ${token}` },
      });
      assert.equal(me.status, 200, origin);
      assert.equal((await me.json()).id, w.watcher.id);
    }
  });
});
