import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';

import {
  addMember,
  client,
  forgeToken,
  insertNotification,
  lit,
  makeOrg,
  makeUser,
  publishableKey,
  realtimeSocket as connect,
  shellJoin,
  signedIn,
  sleep,
  sql,
} from './helpers.mjs';

const insertActivity = (user, org) =>
  sql(`insert into public.lq_activity_alerts (user_id, org_id, kind, resource_id)
       values (${lit(user)}, ${lit(org)}, 'bid', 'thread-1') returning id`)[0][0];

const w = {};
before(async () => {
  w.org = makeOrg('Realtime Org');
  w.me = makeUser('rt');
  w.you = makeUser('rt-other');
  addMember(w.org, w.me.id, 'driver');
  addMember(w.org, w.you.id, 'dispatcher');
  w.token = (await signedIn(w.me)).session.access_token;
  w.yourToken = (await signedIn(w.you)).session.access_token;
});

describe('the shell listener (protocol 1.0.0)', () => {
  test('join reply, system confirmation, heartbeat, and inserts of its own user only', async () => {
    const s = connect(`apikey=${publishableKey}&vsn=1.0.0`);
    await s.opened;
    const topic = `realtime:lornav-native-alerts:${w.me.id}`;
    s.send(shellJoin(w.me.id, w.token));
    const reply = await s.next((m) => m.event === 'phx_reply' && m.ref === '1');
    assert.equal(reply.topic, topic);
    assert.equal(reply.payload.status, 'ok');
    const system = await s.next((m) => m.event === 'system');
    assert.equal(system.topic, topic);
    assert.equal(system.payload.status, 'ok');
    assert.equal(system.payload.extension, 'postgres_changes');

    s.send({ event: 'heartbeat', payload: {}, ref: '2', topic: 'phoenix' });
    const beat = await s.next((m) => m.topic === 'phoenix' && m.event === 'phx_reply');
    assert.equal(beat.ref, '2');
    assert.equal(beat.payload.status, 'ok');

    insertNotification(w.you.id, w.org);
    const mine = insertNotification(w.me.id, w.org);
    const change = await s.next((m) => m.event === 'postgres_changes');
    assert.equal(change.topic, topic);
    assert.equal(change.payload.data.schema, 'public');
    assert.equal(change.payload.data.type, 'INSERT');
    assert.equal(change.payload.data.table, 'lq_notifications');
    assert.equal(change.payload.data.record.user_id, w.me.id);
    assert.equal(change.payload.data.record.id, mine);

    insertActivity(w.me.id, w.org);
    const second = await s.next((m) => m.event === 'postgres_changes');
    assert.equal(second.payload.data.table, 'lq_activity_alerts');
    // Nothing of the other user arrived.
    assert.equal(await s.next((m) => m.event === 'postgres_changes', 300), null);
    s.close();
  });

  test('a join that names another user in its filter receives nothing of that user', async () => {
    const s = connect(`apikey=${publishableKey}&vsn=1.0.0`);
    await s.opened;
    // Signed in as "me", asking for "you".
    s.send(shellJoin(w.you.id, w.token));
    assert.equal((await s.next((m) => m.event === 'phx_reply' && m.ref === '1')).payload.status, 'ok');
    insertNotification(w.you.id, w.org);
    assert.equal(await s.next((m) => m.event === 'postgres_changes', 500), null);
    s.close();
  });

  test('heartbeat without a join (the diagnostic probe) is answered', async () => {
    const s = connect(`apikey=${publishableKey}&vsn=1.0.0`);
    await s.opened;
    s.send('{"event":"heartbeat","payload":{},"ref":"transport-native-diagnostic","topic":"phoenix"}');
    const r = await s.next((m) => m.ref === 'transport-native-diagnostic');
    assert.equal(r.payload.status, 'ok');
    s.close();
  });

  test('refusals: bad key, bad token, non-JSON text', async () => {
    const noKey = connect('vsn=1.0.0');
    await assert.rejects(noKey.opened);
    const badKey = connect(`apikey=sb_publishable_${'y'.repeat(31)}&vsn=1.0.0`);
    await assert.rejects(badKey.opened);
    const badVsn = connect(`apikey=${publishableKey}&vsn=9.9.9`);
    await assert.rejects(badVsn.opened);

    const s = connect(`apikey=${publishableKey}&vsn=1.0.0`);
    await s.opened;
    s.send(shellJoin(w.me.id, w.token.slice(0, -4) + 'AAAA'));
    const r = await s.next((m) => m.event === 'phx_reply' && m.ref === '1');
    assert.equal(r.payload.status, 'error');
    s.send('this is not json');
    await s.closedPromise;
    assert.ok(s.isClosed());
  });
});

describe('token lifetime on a channel', () => {
  test('an expired token stops delivery with a system error; a token update keeps the channel alive', async () => {
    const soon = (s) => ({ sub: w.me.id, role: 'authenticated', exp: Math.floor(Date.now() / 1000) + s });
    const topic = `realtime:lornav-native-alerts:${w.me.id}`;

    const stale = connect(`apikey=${publishableKey}&vsn=1.0.0`);
    const kept = connect(`apikey=${publishableKey}&vsn=1.0.0`);
    await Promise.all([stale.opened, kept.opened]);
    stale.send(shellJoin(w.me.id, forgeToken(soon(2))));
    kept.send(shellJoin(w.me.id, forgeToken(soon(2))));
    for (const s of [stale, kept]) assert.equal((await s.next((m) => m.event === 'phx_reply' && m.ref === '1')).payload.status, 'ok');
    kept.send({ event: 'access_token', payload: { access_token: forgeToken(soon(600)) }, ref: '3', topic });
    // A token of another user is refused and ends that channel.
    const other = connect(`apikey=${publishableKey}&vsn=1.0.0`);
    await other.opened;
    other.send(shellJoin(w.me.id, w.token));
    await other.next((m) => m.event === 'phx_reply' && m.ref === '1');
    other.send({ event: 'access_token', payload: { access_token: w.yourToken }, ref: '3', topic });
    const refused = await other.next((m) => m.event === 'system' && m.payload.status === 'error');
    assert.ok(refused);

    await sleep(3000);
    insertNotification(w.me.id, w.org);
    const ended = await stale.next((m) => m.event === 'system' && m.payload.status === 'error');
    assert.ok(ended, 'the expired channel is told');
    assert.equal(await stale.next((m) => m.event === 'postgres_changes', 300), null);
    const delivered = await kept.next((m) => m.event === 'postgres_changes');
    assert.equal(delivered?.payload.data.record.user_id, w.me.id);
    for (const s of [stale, kept, other]) s.close();
  });
});

describe('the pages\' client library (protocol 2.0.0)', () => {
  test('a subscribed channel receives its user\'s inserts and not another user\'s', async () => {
    const { client: c } = await signedIn(w.me);
    const received = [];
    const channel = c
      .channel(`lornav-alerts:${w.me.id}`, { config: { postgres_changes_options: { wait: true } } })
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'lq_notifications', filter: `user_id=eq.${w.me.id}` },
        (p) => received.push(p))
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'lq_activity_alerts', filter: `user_id=eq.${w.me.id}` },
        (p) => received.push(p));
    const status = await new Promise((resolve) => channel.subscribe((s) => (s === 'SUBSCRIBED' || s === 'CHANNEL_ERROR' || s === 'TIMED_OUT') && resolve(s)));
    assert.equal(status, 'SUBSCRIBED');
    assert.equal(c.realtime.vsn ?? '2.0.0', '2.0.0');

    insertNotification(w.you.id, w.org);
    const id = insertActivity(w.me.id, w.org);
    for (let i = 0; i < 50 && received.length === 0; i++) await sleep(100);
    await sleep(200);
    assert.equal(received.length, 1);
    assert.equal(received[0].table, 'lq_activity_alerts');
    assert.equal(received[0].eventType, 'INSERT');
    assert.equal(received[0].new.id, id);
    assert.equal(received[0].new.user_id, w.me.id);
    await c.removeAllChannels();
  });

  test('an anonymous channel receives no user rows', async () => {
    const c = client();
    const received = [];
    const channel = c
      .channel('anon-spy')
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'lq_notifications' }, (p) => received.push(p));
    const status = await new Promise((resolve) => channel.subscribe((s) => (s === 'SUBSCRIBED' || s === 'CHANNEL_ERROR' || s === 'TIMED_OUT') && resolve(s)));
    assert.equal(status, 'SUBSCRIBED');
    insertNotification(w.me.id, w.org);
    await sleep(500);
    assert.equal(received.length, 0);
    await c.removeAllChannels();
  });
});
