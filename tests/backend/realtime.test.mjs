import assert from 'node:assert/strict';
import net from 'node:net';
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
  url,
} from './helpers.mjs';
import { arrivals } from './waiting.mjs';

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

describe('many subscribers of one table', () => {
  // The sockets are spread over the gateway's network threads, and a change is handed to each
  // thread once for all its sockets: the readers of a row must still be exactly its user's.
  test('only the row\'s user receives it, once per subscribed topic; everyone else gets nothing', async () => {
    const third = makeUser('rt-third');
    addMember(w.org, third.id, 'viewer');
    const thirdToken = (await signedIn(third)).session.access_token;
    // The shell's join for the row's user's alerts, with this token (null: none), on a topic of its own.
    const joinFor = (token, topicUser, ref = '1') => {
      const join = JSON.parse(shellJoin(topicUser, 'token'));
      join.payload.access_token = token;
      return { ...join, join_ref: ref, ref, topic: `realtime:lornav-native-alerts:${topicUser}:${ref}` };
    };
    const socketsOf = async (count, joins) => {
      const list = [];
      for (let i = 0; i < count; i++) {
        const s = connect(`apikey=${publishableKey}&vsn=1.0.0`);
        await s.opened;
        for (const j of joins) {
          s.send(j);
          const r = await s.next((m) => m.event === 'phx_reply' && m.ref === j.ref);
          assert.equal(r.payload.status, 'ok');
        }
        list.push(s);
      }
      return list;
    };
    const mine = await socketsOf(12, [joinFor(w.token, w.me.id)]);
    // Two topics on one socket: one push for each.
    const mineTwice = await socketsOf(3, [joinFor(w.token, w.me.id, '1'), joinFor(w.token, w.me.id, '2')]);
    const yours = await socketsOf(12, [joinFor(w.yourToken, w.you.id)]);
    // Signed in as someone else, asking for the row's user by filter and topic.
    const prying = await socketsOf(6, [joinFor(thirdToken, w.me.id)]);
    const anonymous = await socketsOf(6, [joinFor(null, w.me.id)]);

    const id = insertNotification(w.me.id, w.org);
    const change = (s, wait = 5000) => s.next((m) => m.event === 'postgres_changes', wait);
    for (const s of mine) assert.equal((await change(s))?.payload.data.record.id, id);
    for (const s of mineTwice) {
      const topics = [(await change(s))?.topic, (await change(s))?.topic];
      assert.deepEqual(topics.sort(), [`realtime:lornav-native-alerts:${w.me.id}:1`, `realtime:lornav-native-alerts:${w.me.id}:2`]);
    }
    // Every socket has had the time to receive what it would: none got anything more.
    await sleep(300);
    for (const s of [...mine, ...mineTwice, ...yours, ...prying, ...anonymous]) assert.equal(await change(s, 0), null);
    for (const s of [...mine, ...mineTwice, ...yours, ...prying, ...anonymous]) s.close();
  });
});

// A websocket spoken byte by byte over TCP, for what the browser's WebSocket does not let a test
// send: pings, fragments, binary and oversized messages, a close frame of its own.
async function rawSocket() {
  const { hostname, port } = new URL(url);
  const sock = net.connect(Number(port), hostname);
  await new Promise((resolve, reject) => {
    sock.once('connect', resolve);
    sock.once('error', reject);
  });
  let buffer = Buffer.alloc(0);
  const frames = [];
  const arrived = arrivals();
  let ended = false;
  let upgraded = false;
  sock.on('data', (d) => {
    buffer = Buffer.concat([buffer, d]);
    if (!upgraded) {
      const end = buffer.indexOf('\r\n\r\n');
      if (end < 0) return;
      upgraded = buffer.subarray(0, end).toString().startsWith('HTTP/1.1 101');
      buffer = buffer.subarray(end + 4);
    }
    for (;;) {
      if (buffer.length < 2) break;
      let len = buffer[1] & 0x7f;
      let at = 2;
      if (len === 126) {
        if (buffer.length < 4) break;
        len = buffer.readUInt16BE(2);
        at = 4;
      } else if (len === 127) {
        if (buffer.length < 10) break;
        len = Number(buffer.readBigUInt64BE(2));
        at = 10;
      }
      if (buffer.length < at + len) break;
      frames.push({ fin: (buffer[0] & 0x80) !== 0, opcode: buffer[0] & 0x0f, masked: (buffer[1] & 0x80) !== 0, payload: buffer.subarray(at, at + len) });
      buffer = buffer.subarray(at + len);
    }
    arrived.notify();
  });
  sock.on('close', () => {
    ended = true;
    arrived.notify();
  });
  sock.on('error', () => {});
  sock.write(
    `GET /realtime/v1/websocket?apikey=${publishableKey}&vsn=1.0.0 HTTP/1.1\r\nHost: ${hostname}:${port}\r\n` +
      'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n' +
      'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n',
  );
  const frame = (first, payload) => {
    const data = Buffer.isBuffer(payload) ? payload : Buffer.from(payload);
    const key = Buffer.from([0x37, 0xfa, 0x21, 0x3d]);
    const head = data.length < 126 ? Buffer.from([first, 0x80 | data.length]) : Buffer.alloc(4);
    if (data.length >= 126) {
      head[0] = first;
      head[1] = 0x80 | 126;
      head.writeUInt16BE(data.length, 2);
    }
    return Buffer.concat([head, key, Buffer.from(data.map((b, i) => b ^ key[i % 4]))]);
  };
  await arrived.until(() => (upgraded ? true : null), 5000);
  return {
    upgraded: () => upgraded,
    write: (...parts) => sock.write(Buffer.concat(parts)),
    frame,
    // The next frame of the server, parsed, or null within the time.
    next: (timeout = 3000) => arrived.until(() => frames.shift() ?? (ended ? false : null), timeout),
    ended: () => arrived.until(() => (ended ? true : null), 3000),
    destroy: () => sock.destroy(),
  };
}

describe('websocket frames', () => {
  const heartbeat = (ref) => JSON.stringify({ event: 'heartbeat', payload: {}, ref, topic: 'phoenix' });

  test('fragments are joined, a ping between them is answered first, a close is echoed', async () => {
    const s = await rawSocket();
    assert.ok(s.upgraded());
    const text = heartbeat('frag');
    // One write with a fragmented message around a ping, as the network may deliver them.
    s.write(s.frame(0x01, text.slice(0, 10)), s.frame(0x89, 'still-there'), s.frame(0x80, text.slice(10)));
    const pong = await s.next();
    assert.equal(pong.opcode, 0x0a);
    assert.equal(pong.masked, false);
    assert.equal(pong.payload.toString(), 'still-there');
    const reply = await s.next();
    assert.equal(reply.opcode, 0x01);
    assert.ok(reply.fin);
    assert.equal(JSON.parse(reply.payload.toString()).ref, 'frag');
    s.write(s.frame(0x88, Buffer.from([0x03, 0xe8])));
    const close = await s.next();
    assert.equal(close.opcode, 0x08);
    assert.equal(close.payload.readUInt16BE(0), 1000);
    assert.ok(await s.ended());
  });

  test('what the gateway does not take ends the connection with its close code', async () => {
    const cases = [
      { name: 'binary message', bytes: (s) => s.frame(0x82, Buffer.from([1, 2, 3])), code: 1003 },
      // The header alone announces 65537 bytes: refused before any of them is sent.
      { name: 'over 64 KiB', bytes: () => Buffer.from([0x81, 0xff, 0, 0, 0, 0, 0, 1, 0, 1, 1, 2, 3, 4]), code: 1009 },
      { name: 'unmasked frame', bytes: () => Buffer.from([0x81, 0x02, 0x7b, 0x7d]), code: 1002 },
      { name: 'not a channel message', bytes: (s) => s.frame(0x81, 'this is not json'), code: 1008 },
    ];
    for (const c of cases) {
      const s = await rawSocket();
      s.write(c.bytes(s));
      const close = await s.next();
      assert.equal(close?.opcode, 0x08, c.name);
      assert.equal(close.payload.readUInt16BE(0), c.code, c.name);
      assert.ok(await s.ended(), c.name);
    }
  });
});
