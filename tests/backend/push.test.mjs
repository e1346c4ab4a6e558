// Route watch and Web Push through the gateway, the database and the function service's sender,
// against the stand-in push service of push-service.mjs: who may call what, the checks of a
// subscription, endpoints changing users, the cap of five devices, and what reaches a push
// service (token, headers, the decrypted message) with every kind of answer it can give, also
// across a restart of the function service.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import tls from 'node:tls';
import { after, before, describe, test } from 'node:test';
import { build } from 'esbuild';

import { forgeToken, freePort, lit, makeOrg, raw, sleep, sql } from './helpers.mjs';
import { checkVapid, decrypt, makeDevice, startPushService } from './push-service.mjs';

const root = process.env.LORNAVI_TEST_ROOT;
const dataDir = process.env.LORNAVI_TEST_DATA_DIR;
const ROLES = ['owner', 'dispatcher', 'driver', 'viewer', 'billing'];
const kinds = JSON.parse(readFileSync(join(root, 'config/alert-kinds.json'), 'utf8')).kinds;
const kindText = (kind, language) => kinds.find((k) => k.kind === kind).text[language];

const rpc = (name, token, body = {}) => raw(`/rest/v1/rpc/${name}`, { method: 'POST', token, body });

// Users with access tokens signed like the gateway's (no sign-in: each costs a password hash),
// each a member of `org` in `role` (org null: a member of nothing), made in two statements.
function members(specs) {
  const emails = specs.map(({ role }) => `push-${role}-${randomUUID()}@example.test`);
  const ids = new Map(
    sql(`with h as (select auth._password_hash(${lit(randomUUID())}) as h)
         insert into auth.users (email, encrypted_password, email_confirmed_at)
         select e, h.h, now() from unnest(array[${emails.map(lit).join(', ')}]) e, h
         returning email, id`),
  );
  const rows = specs
    .map(({ org, role }, i) => (org === null ? null : `(${lit(org)}, ${lit(ids.get(emails[i]))}, ${lit(role)})`))
    .filter((r) => r !== null);
  if (rows.length > 0) sql(`insert into public.lq_members (org_id, user_id, role) values ${rows.join(', ')}`);
  const exp = Math.floor(Date.now() / 1000) + 3600;
  return specs.map((spec, i) => {
    const id = ids.get(emails[i]);
    return { ...spec, id, email: emails[i], token: forgeToken({ sub: id, role: 'authenticated', aud: 'authenticated', exp }) };
  });
}
const member = async (org, role) => members([{ org, role }])[0];

// Every role of two organisations and an outsider.
function everyRole(orgs) {
  return members([...orgs.flatMap((org) => ROLES.map((role) => ({ org, role }))), { org: null, role: 'outsider' }]);
}

const subscription = (device, endpoint) => ({
  endpoint,
  expirationTime: null,
  keys: { p256dh: device.publicKey.toString('base64url'), auth: device.authSecret.toString('base64url') },
});

const endpointsOf = (userId) =>
  sql(`select endpoint from app.push_subscriptions where user_id = ${lit(userId)} order by endpoint`).map(([e]) => e);

// Messages of the user's subscriptions still waiting to be sent or settled.
const queued = (userId) =>
  Number(sql(`select count(*) from app.push_queue q join app.push_subscriptions s on s.id = q.subscription_id
               where s.user_id = ${lit(userId)}`)[0][0]);

// The same count once the sender has recorded the outcomes of the user's messages it is sending:
// a claimed message stays locked by the sender's transaction until then, so a locking read waits
// for exactly that, and no longer than 2 s. For use after the push service has seen the requests;
// psql runs beside this process, whose event loop answers the push service's requests meanwhile.
function settledQueue(userId) {
  const query = `set lock_timeout = '2s';
    select count(*) from (select 1 from app.push_queue q join app.push_subscriptions s on s.id = q.subscription_id
                           where s.user_id = ${lit(userId)} for update of q) held`;
  return new Promise((resolve, reject) => {
    const child = spawn(join(root, 'scripts/local-backend'), ['psql', '-qtA', '-v', 'ON_ERROR_STOP=1', '-c', query], {
      env: process.env,
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve(Number(out.trim())) : reject(new Error(`sql failed: ${err}`))));
  });
}

// Whether every session of the function services is idle outside a transaction, waited for up to
// `timeout` ms.
async function servicesIdle(timeout = 5000) {
  const busy = () =>
    Number(sql(`select count(*) from pg_stat_activity where usename = 'lornavi_functions' and state <> 'idle'`)[0][0]);
  const deadline = Date.now() + timeout;
  while (busy() > 0) {
    if (Date.now() > deadline) return false;
    await sleep(10);
  }
  return true;
}

let service;
before(async () => {
  service = await startPushService();
});
after(() => service.close());

describe('route watch', () => {
  test('owners and dispatchers save and read their own watch; every other caller is refused', async () => {
    const orgs = [makeOrg('Watch A'), makeOrg('Watch B')];
    const callers = everyRole(orgs);

    for (const c of callers) {
      for (const org of orgs) {
        const allowed = c.org === org && ['owner', 'dispatcher'].includes(c.role);
        const label = `${c.role} of ${c.org === orgs[0] ? 'A' : c.org === orgs[1] ? 'B' : 'none'} on ${org === orgs[0] ? 'A' : 'B'}`;
        const saved = await rpc('lq_route_watch_save', c.token, {
          p_org: org,
          p_origin: ` Beograd ${c.role} `,
          p_destination: 'Wien',
          p_enabled: true,
        });
        if (allowed) assert.equal(saved.status, 204, `${label}: ${saved.text}`);
        else assert.equal(saved.json?.code, '42501', `${label}: ${saved.text}`);
        const read = await raw(
          `/rest/v1/lq_route_watch?select=origin,destination,enabled&org_id=eq.${org}&user_id=eq.${c.id}`,
          { token: c.token },
        );
        assert.equal(read.status, 200, label);
        assert.deepEqual(
          read.json,
          allowed ? [{ origin: `Beograd ${c.role}`, destination: 'Wien', enabled: true }] : [],
          label,
        );
      }
    }
    // Another user's row of the same organisation stays out of sight, also for its owner.
    const [owner, dispatcher] = callers;
    const other = await raw(`/rest/v1/lq_route_watch?select=origin&user_id=eq.${dispatcher.id}`, { token: owner.token });
    assert.deepEqual(other.json, []);
    // Rows refused for the others were never written.
    const stored = sql(`select count(*) from public.lq_route_watch where org_id in (${orgs.map(lit).join(', ')})`);
    assert.equal(Number(stored[0][0]), 4);
  });

  test('one row per organisation and user; stopping keeps the texts; bad values store nothing', async () => {
    const org = makeOrg('Watch texts');
    const d = await member(org, 'dispatcher');
    const save = (origin, destination, enabled) =>
      rpc('lq_route_watch_save', d.token, { p_org: org, p_origin: origin, p_destination: destination, p_enabled: enabled });
    const stored = () =>
      sql(`select origin, destination, enabled::text from public.lq_route_watch where org_id = ${lit(org)} and user_id = ${lit(d.id)}`);

    assert.equal((await save('Novi Sad', 'Graz', true)).status, 204);
    assert.equal((await save('Novi Sad', 'Linz', true)).status, 204);
    assert.deepEqual(stored(), [['Novi Sad', 'Linz', 'true']]);
    // "Stop watching" with the form emptied sends blank texts: the watch stops, the route stays.
    assert.equal((await save('  ', '', false)).status, 204);
    assert.deepEqual(stored(), [['Novi Sad', 'Linz', 'false']]);
    assert.equal((await save('Niš', '', false)).status, 204);
    assert.deepEqual(stored(), [['Niš', '', 'false']]);

    const full = 'č'.repeat(100);
    assert.equal((await save(full, 'Graz', true)).status, 204, 'one hundred characters fit');
    const before = stored();
    const refused = [
      ['101 characters', ['x'.repeat(101), 'Graz', true], 'invalid_route_text'],
      ['a control character', ['Novi\nSad', 'Graz', true], 'invalid_route_text'],
      ['both blank while on', [' ', '\t', true], 'route_watch_empty'],
      ['no switch', ['Novi Sad', 'Graz', null], 'invalid_enabled'],
    ];
    for (const [label, args, message] of refused) {
      const r = await save(...args);
      assert.equal(r.json?.code, '22023', `${label}: ${r.text}`);
      assert.equal(r.json?.message, message, label);
    }
    assert.deepEqual(stored(), before);
  });
});

describe('push functions', () => {
  test('every member and an outsider may read the key and manage their own devices; nobody without a session', async () => {
    const orgs = [makeOrg('Push A'), makeOrg('Push B')];
    const callers = everyRole(orgs).map((c) => ({ ...c, label: `${c.role} ${c.org}`, endpoint: service.endpoint(`roles-${randomUUID()}`) }));
    const { publicKey } = JSON.parse(readFileSync(join(dataDir, 'push-key'), 'utf8'));
    assert.equal(statSync(join(dataDir, 'push-key')).mode & 0o777, 0o600, 'the key file is private');
    const stored = () => {
      const rows = sql(`select user_id, endpoint from app.push_subscriptions
                         where user_id in (${callers.map((c) => lit(c.id)).join(', ')})`);
      return callers.map((c) => rows.filter(([u]) => u === c.id).map(([, e]) => e));
    };

    for (const c of callers) {
      const config = await rpc('lq_push_config', c.token);
      assert.deepEqual(config.json, { configured: true, publicKey }, c.label);
      const subscribed = await rpc('lq_push_subscribe', c.token, {
        p_subscription: subscription(makeDevice(), c.endpoint),
        p_language: 'sr',
      });
      assert.equal(subscribed.status, 204, `${c.label}: ${subscribed.text}`);
    }
    assert.deepEqual(stored(), callers.map((c) => [c.endpoint]));
    for (const c of callers) {
      assert.equal((await rpc('lq_push_unsubscribe', c.token, { p_endpoint: c.endpoint })).status, 204, c.label);
    }
    assert.deepEqual(stored(), callers.map(() => []));
    for (const [name, body] of [
      ['lq_push_config', {}],
      ['lq_push_subscribe', { p_subscription: subscription(makeDevice(), service.endpoint('anon')), p_language: 'en' }],
      ['lq_push_unsubscribe', { p_endpoint: service.endpoint('anon') }],
      ['lq_route_watch_save', { p_org: orgs[0], p_origin: 'A', p_destination: 'B', p_enabled: true }],
    ]) {
      const r = await rpc(name, undefined, body);
      assert.equal(r.json?.code, '42501', `${name} without a session: ${r.text}`);
    }
    // The subscriptions themselves are never served.
    const table = await raw('/rest/v1/push_subscriptions?select=endpoint', { token: callers[0].token });
    assert.notEqual(table.status, 200);
  });

  test('a subscription is stored only with a safe endpoint, a curve point, a 16-byte secret and a language', async () => {
    const u = await member(makeOrg('Push checks'), 'driver');
    const device = makeDevice();
    const good = subscription(device, 'https://push.example.com/wpush/v2/abc');
    const notOnCurve = Buffer.from(device.publicKey);
    notOnCurve[64] ^= 1;
    const compressed = Buffer.concat([Buffer.from([2 + (device.publicKey[64] & 1)]), device.publicKey.subarray(1, 33)]);
    const long = (n) => `https://push.example.com/${'a'.repeat(n - 'https://push.example.com/'.length)}`;
    const withKeys = (keys) => ({ ...good, keys: { ...good.keys, ...keys } });
    const cases = [
      ['plain http to another host', { ...good, endpoint: 'http://push.example.com/x' }, 'en', 'invalid_endpoint'],
      ['1 KiB + 1', { ...good, endpoint: long(1025) }, 'en', 'invalid_endpoint'],
      ['user and password', { ...good, endpoint: 'https://user:secret@push.example.com/x' }, 'en', 'invalid_endpoint'],
      ['a user alone', { ...good, endpoint: 'https://user@push.example.com/x' }, 'en', 'invalid_endpoint'],
      ['a space', { ...good, endpoint: 'https://push.example.com/a b' }, 'en', 'invalid_endpoint'],
      ['no host', { ...good, endpoint: 'https:///x' }, 'en', 'invalid_endpoint'],
      ['another scheme', { ...good, endpoint: 'ftp://push.example.com/x' }, 'en', 'invalid_endpoint'],
      ['p256dh off the curve', withKeys({ p256dh: notOnCurve.toString('base64url') }), 'en', 'invalid_p256dh'],
      ['p256dh compressed', withKeys({ p256dh: compressed.toString('base64url') }), 'en', 'invalid_p256dh'],
      ['p256dh of 64 bytes', withKeys({ p256dh: device.publicKey.subarray(1).toString('base64url') }), 'en', 'invalid_p256dh'],
      ['p256dh not base64url', withKeys({ p256dh: '*'.repeat(87) }), 'en', 'invalid_p256dh'],
      ['auth of 15 bytes', withKeys({ auth: device.authSecret.subarray(1).toString('base64url') }), 'en', 'invalid_auth'],
      ['auth of 17 bytes', withKeys({ auth: Buffer.concat([device.authSecret, Buffer.from([1])]).toString('base64url') }), 'en', 'invalid_auth'],
      ['no keys', { endpoint: good.endpoint }, 'en', 'invalid_subscription'],
      ['a key that is no text', withKeys({ auth: 16 }), 'en', 'invalid_subscription'],
      ['an unknown language', good, 'fr', 'invalid_language'],
    ];
    for (const [label, value, language, message] of cases) {
      const r = await rpc('lq_push_subscribe', u.token, { p_subscription: value, p_language: language });
      assert.equal(r.json?.code, '22023', `${label}: ${r.text}`);
      assert.equal(r.json?.message, message, label);
    }
    assert.deepEqual(endpointsOf(u.id), []);

    const accepted = [good, { ...good, endpoint: long(1024) }, { ...good, endpoint: 'https://push.example.com:8443/x?t=1' }];
    for (const value of accepted) {
      const r = await rpc('lq_push_subscribe', u.token, { p_subscription: value, p_language: 'de' });
      assert.equal(r.status, 204, `${value.endpoint.slice(0, 60)}: ${r.text}`);
    }
    assert.equal(endpointsOf(u.id).length, 3);
  });

  test("an endpoint subscribed by another user moves to that user, with nothing queued for the first", async () => {
    const org = makeOrg('Push move');
    const [first, second] = members([{ org, role: 'driver' }, { org, role: 'dispatcher' }]);
    const device = makeDevice();
    const name = `move-${randomUUID()}`;
    // Held back so that the first user's alert is still queued when the browser changes hands.
    service.script(name, [{ status: 503, headers: { 'Retry-After': '30' } }]);
    const value = subscription(device, service.endpoint(name));
    assert.equal((await rpc('lq_push_subscribe', first.token, { p_subscription: value, p_language: 'en' })).status, 204);
    sql(`insert into public.lq_notifications (user_id, org_id, kind) values (${lit(first.id)}, ${lit(org)}, 'cancel')`);
    assert.equal((await service.requests(name, 1)).length, 1);

    assert.equal((await rpc('lq_push_subscribe', second.token, { p_subscription: value, p_language: 'de' })).status, 204);
    assert.deepEqual(endpointsOf(first.id), []);
    assert.deepEqual(endpointsOf(second.id), [value.endpoint]);
    assert.equal(Number(sql(`select count(*) from app.push_queue q join app.push_subscriptions s on s.id = q.subscription_id
                             where s.endpoint = ${lit(value.endpoint)}`)[0][0]), 0);
    // The first user no longer reaches it, nor can they remove it.
    assert.equal((await rpc('lq_push_unsubscribe', first.token, { p_endpoint: value.endpoint })).status, 204);
    assert.deepEqual(endpointsOf(second.id), [value.endpoint]);
    sql(`insert into public.lq_notifications (user_id, org_id, kind) values (${lit(first.id)}, ${lit(org)}, 'issue')`);
    sql(`insert into public.lq_notifications (user_id, org_id, kind) values (${lit(second.id)}, ${lit(org)}, 'complete')`);
    const got = await service.requests(name, 2);
    assert.equal(got.length, 2);
    assert.deepEqual(JSON.parse(decrypt(device, got[1].body)), { body: kindText('complete', 'de'), silent: false });
    // A message is settled, and leaves the queue, only after the push service answered it: an empty
    // queue means nothing more is on its way.
    assert.equal(await settledQueue(second.id), 0);
    assert.equal((await service.requests(name, 3, 0)).length, 2);
  });

  test('a user keeps five devices: a sixth replaces the one used longest ago, and unknown endpoints unsubscribe quietly', async () => {
    const u = await member(makeOrg('Push cap'), 'viewer');
    const endpoints = Array.from({ length: 7 }, (_, i) => `https://push.example.com/cap/${i}`);
    const subscribe = (endpoint) =>
      rpc('lq_push_subscribe', u.token, { p_subscription: subscription(makeDevice(), endpoint), p_language: 'en' });
    for (const e of endpoints.slice(0, 5)) assert.equal((await subscribe(e)).status, 204);
    assert.deepEqual(endpointsOf(u.id), endpoints.slice(0, 5));
    // The same browser again counts as a use, not as a new device.
    assert.equal((await subscribe(endpoints[0])).status, 204);
    assert.equal((await subscribe(endpoints[5])).status, 204);
    assert.deepEqual(endpointsOf(u.id), [endpoints[0], ...endpoints.slice(2, 6)]);
    assert.equal((await subscribe(endpoints[6])).status, 204);
    assert.deepEqual(endpointsOf(u.id), [endpoints[0], ...endpoints.slice(3, 7)]);

    for (const p_endpoint of ['https://push.example.com/never', endpoints[1], '']) {
      assert.equal((await rpc('lq_push_unsubscribe', u.token, { p_endpoint })).status, 204, p_endpoint);
    }
    assert.equal(endpointsOf(u.id).length, 5);
  });
});

// The sender's pure parts, bundled from the function service's source.
async function senderModule(source = 'push') {
  const out = join(root, `build/functions/${source}-under-test.mjs`);
  mkdirSync(join(root, 'build/functions'), { recursive: true });
  await build({
    entryPoints: [join(root, `backend/functions/src/${source}.ts`)],
    bundle: true,
    platform: 'node',
    format: 'esm',
    external: ['pg', 'web-push'],
    outfile: out,
    logLevel: 'warning',
  });
  return import(`${out}?${Date.now()}`);
}

describe('sender rules', () => {
  test('push services are reached only at public addresses, or plain http on loopback when allowed', async () => {
    const { addressAllowed } = await senderModule();
    const cases = [
      ['93.184.216.34', 'https:', false, true],
      ['2606:4700::1111', 'https:', false, true],
      ['127.0.0.1', 'https:', true, false],
      ['10.1.2.3', 'https:', false, false],
      ['172.20.0.1', 'https:', false, false],
      ['192.168.1.1', 'https:', false, false],
      ['169.254.169.254', 'https:', false, false],
      ['100.64.0.1', 'https:', false, false],
      ['0.0.0.0', 'https:', false, false],
      ['::1', 'https:', false, false],
      ['fe80::1', 'https:', false, false],
      ['fd00::1', 'https:', false, false],
      ['::ffff:10.0.0.1', 'https:', false, false],
      ['::ffff:a00:1', 'https:', false, false],
      ['::ffff:5db8:d822', 'https:', false, true],
      ['::a00:1', 'https:', false, false],
      ['::ffff:93.184.216.34', 'https:', false, true],
      ['224.0.0.1', 'https:', false, false],
      ['127.0.0.1', 'http:', true, true],
      ['::1', 'http:', true, true],
      ['127.0.0.1', 'http:', false, false],
      ['93.184.216.34', 'http:', true, false],
      ['not an address', 'https:', false, false],
    ];
    for (const [address, protocol, loopback, allowed] of cases) {
      assert.equal(addressAllowed(address, protocol, loopback), allowed, `${protocol} ${address} loopback=${loopback}`);
    }
  });

  test("a NOTIFY's messages are read only in their whole form, with ids of digits alone", async () => {
    const { parseNotice } = await senderModule();
    const message = (id = 7, subscription = 3, revision = 12, body = 'New job assigned', silent = false) => [
      id,
      subscription,
      revision,
      body,
      silent,
    ];
    const read = { id: '7', subscription: '3', revision: '12', body: 'New job assigned', silent: false };
    const cases = [
      ['', null],
      [undefined, null],
      ['not json', null],
      ['[]', null],
      [JSON.stringify({ leader: 4 }), null],
      [JSON.stringify({ leader: 4, messages: [message()] }), { leader: '4', messages: [read] }],
      [JSON.stringify({ leader: null, messages: [message(), message(8)] }), { leader: null, messages: [read, { ...read, id: '8' }] }],
      // Ids travel into the sender's statements: anything but digits is left to the claim.
      [JSON.stringify({ leader: '4); drop table x; --', messages: [message()] }), { leader: null, messages: [read] }],
      [JSON.stringify({ leader: 4, messages: [message("1}'::bigint[]); --"), message(-1), message(1.5), message(7, null)] }), { leader: '4', messages: [] }],
      [JSON.stringify({ leader: 4, messages: [message(7, 3, 12, 5), message(7, 3, 12, 'x', 'yes'), [7, 3, 'x', false], 'x'] }), { leader: '4', messages: [] }],
    ];
    for (const [payload, expected] of cases) assert.deepEqual(parseNotice(payload), expected, String(payload));
  });

  test('answers become done, gone, drop or a retry that honours Retry-After and ends', async () => {
    const { outcomeOf, RETRY_DELAYS, PUSH_TTL_SECONDS } = await senderModule();
    const now = Date.now();
    const inTwoMinutes = new Date(now + 120_000).toUTCString();
    const cases = [
      [201, undefined, 0, 0, { kind: 'done' }],
      [404, undefined, 0, 0, 'gone'],
      [410, undefined, 3, 0, 'gone'],
      [400, undefined, 0, 0, 'drop'],
      [413, undefined, 0, 0, 'drop'],
      [403, undefined, 0, 0, 'drop'],
      [500, undefined, 0, 0, RETRY_DELAYS[0]],
      [503, undefined, 2, 0, RETRY_DELAYS[2]],
      [429, '7', 0, 0, 7],
      [429, 'soon', 1, 0, RETRY_DELAYS[1]],
      [429, '999999', 0, 0, 3600],
      [500, undefined, RETRY_DELAYS.length, 0, 'drop'],
      [500, undefined, 0, PUSH_TTL_SECONDS - 0.5, 'drop'],
    ];
    for (const [status, retryAfter, attempts, age, expected] of cases) {
      const got = outcomeOf(status, retryAfter, attempts, age);
      const label = `${status} ${retryAfter} after ${attempts} tries, ${age} s old`;
      if (typeof expected === 'number') assert.deepEqual([got.kind, got.delay], ['retry', expected], label);
      else if (typeof expected === 'string') assert.equal(got.kind, expected, label);
      else assert.deepEqual(got, expected, label);
    }
    const dated = outcomeOf(429, inTwoMinutes, 0, 0);
    assert.equal(dated.kind, 'retry');
    assert.ok(dated.delay > 110 && dated.delay <= 120, String(dated.delay));
  });
});

describe('push service answers', () => {
  // Each answer is read fed whole and fed a byte at a time: where a connection's reads split it
  // must not matter. Bytes that come after a complete answer arrive on an idle connection, which
  // is then closed: the connection is kept only when the answer ended with the last byte.
  const feedings = (text) => [[Buffer.from(text, 'latin1')], [...Buffer.from(text, 'latin1')].map((b) => Buffer.from([b]))];
  function read(AnswerReader, parts, closed) {
    const reader = new AnswerReader();
    for (const [i, part] of parts.entries()) {
      const answer = reader.feed(part);
      if (answer !== null) return { ...answer, kept: answer.reusable && i === parts.length - 1 };
    }
    return closed ? { ...reader.end(), kept: false } : null;
  }

  test('status, fields and where the answer ends are read; only a cleanly ended keep-alive answer keeps its connection', async () => {
    const { AnswerReader } = await senderModule('push-http');
    const cases = [
      ['HTTP/1.1 201 Created\r\nLocation: /m/1\r\nContent-Length: 0\r\n\r\n', false, { status: 201, kept: true }],
      ['HTTP/1.1 429 Too Many Requests\r\nretry-after:  7 \r\nContent-Length: 5\r\n\r\nslow!', false, { status: 429, retryAfter: '7', kept: true }],
      ['HTTP/1.1 410 Gone\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\ngone\r\n0\r\nX-Trailer: 1\r\n\r\n', false, { status: 410, kept: true }],
      ['HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n', false, { status: 201, kept: true }],
      ['HTTP/1.1 204 No Content\r\nContent-Length: 12\r\n\r\n', false, { status: 204, kept: true }],
      ['HTTP/1.1 201 Created\r\nConnection: close\r\nContent-Length: 0\r\n\r\n', false, { status: 201, kept: false }],
      ['HTTP/1.0 201 Created\r\nContent-Length: 0\r\n\r\n', false, { status: 201, kept: false }],
      ['HTTP/1.0 201 Created\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n', false, { status: 201, kept: true }],
      // Ended by the close alone: complete only once the connection closed.
      ['HTTP/1.1 500 Oops\r\n\r\nsome body', true, { status: 500, kept: false }],
      // Bytes nobody asked for follow the answer.
      ['HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200', false, { status: 201, kept: false }],
      ['SPDY/3 200 OK\r\n\r\n', false, 'not an HTTP/1.x answer'],
      ['HTTP/1.1 201 Created\r\nContent-Length: 1e3\r\n\r\n', false, 'bad content length'],
      ['HTTP/1.1 201 Created\r\nno colon\r\n\r\n', false, 'malformed answer field'],
      ['HTTP/1.1 201 Created\r\nTransfer-Encoding: gzip\r\n\r\n', false, 'unknown transfer encoding'],
      ['HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n', false, 'bad chunk size'],
      ['HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokXX', false, 'chunk not ended by CRLF'],
      ['HTTP/1.1 101 Switching Protocols\r\n\r\n', false, 'unexpected protocol switch'],
      ['HTTP/1.1 201 Created\r\nContent-Length: 10\r\n\r\nshort', true, 'closed before the answer was complete'],
    ];
    for (const [text, closed, expected] of cases) {
      for (const parts of feedings(text)) {
        const label = `${JSON.stringify(text)} in ${parts.length} part(s)`;
        if (typeof expected === 'string') {
          assert.throws(() => read(AnswerReader, parts, closed), new RegExp(expected), label);
          continue;
        }
        const got = read(AnswerReader, parts, closed);
        assert.ok(got !== null, label);
        assert.deepEqual(
          { status: got.status, kept: got.kept, ...(expected.retryAfter ? { retryAfter: got.headers['retry-after'] } : {}) },
          expected,
          label,
        );
      }
    }
    // An answer without its end is not complete.
    assert.equal(new AnswerReader().feed(Buffer.from('HTTP/1.1 201 Created\r\nContent-Length: 3\r\n\r\nab')), null);
  });

  // Calls `request` with the head and body of each whole request a stand-in push service reads.
  function eachRequest(socket, request) {
    let pending = '';
    socket.on('data', (d) => {
      pending += d.toString('latin1');
      for (let end; (end = pending.indexOf('\r\n\r\n')) >= 0; ) {
        const head = pending.slice(0, end);
        const length = Number(/content-length: (\d+)/i.exec(head)?.[1] ?? 0);
        if (pending.length < end + 4 + length) return;
        const body = pending.slice(end + 4, end + 4 + length);
        pending = pending.slice(end + 4 + length);
        request(head, body);
      }
    });
  }

  test('connections are kept only while the push service keeps them, capped per service, and a silent one times out', async () => {
    const { PushConnections } = await senderModule('push-http');
    // A push service on a raw socket: its first connection is closed after one answer, later
    // ones are kept; requests to /silent get no answer.
    const connections = [];
    const server = net.createServer((socket) => {
      connections.push(socket);
      const close = connections.length === 1;
      eachRequest(socket, (head) => {
        if (head.startsWith('POST /silent')) return;
        setTimeout(() => socket.write(`HTTP/1.1 201 Created\r\n${close ? 'Connection: close\r\n' : ''}Content-Length: 0\r\n\r\n`), 20);
      });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const base = `http://127.0.0.1:${server.address().port}`;
    const pool = new PushConnections({ lookup: () => undefined, perService: 2, idleMs: 5000, timeoutMs: 500 });
    try {
      const body = Buffer.from('x');
      // Closed after its answer: the next message opens another connection.
      assert.equal((await pool.post(new URL(`${base}/a`), {}, body)).status, 201);
      assert.equal((await pool.post(new URL(`${base}/a`), {}, body)).status, 201);
      assert.equal(connections.length, 2);
      // Kept now: five messages at once share two connections, the kept one and one more.
      const answers = await Promise.all(Array.from({ length: 5 }, () => pool.post(new URL(`${base}/a`), {}, body)));
      assert.deepEqual(answers.map((a) => a.status), [201, 201, 201, 201, 201]);
      assert.equal(connections.length, 3);
      await assert.rejects(pool.post(new URL(`${base}/silent`), {}, body), /did not answer in time/);
      // The connection that timed out is not used again.
      assert.equal((await pool.post(new URL(`${base}/a`), {}, body)).status, 201);
    } finally {
      pool.destroy();
      for (const c of connections) c.destroy();
      server.close();
    }
  });

  test('an https push service is reached over a verified TLS connection that is kept for the next message', async () => {
    const { PushConnections } = await senderModule('push-http');
    const scratch = mkdtempSync(join(tmpdir(), 'lornavi-push-tls-'));
    const made = spawnSync('openssl', [
      'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-keyout', join(scratch, 'push.key'), '-out', join(scratch, 'push.crt'), '-days', '1',
      '-subj', '/CN=push.test', '-addext', 'subjectAltName=IP:127.0.0.1',
    ], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    const cert = readFileSync(join(scratch, 'push.crt'));
    const connections = [];
    const heads = [];
    const server = tls.createServer({ cert, key: readFileSync(join(scratch, 'push.key')) }, (socket) => {
      connections.push(socket);
      eachRequest(socket, (head, body) => {
        heads.push({ head, body });
        socket.write('HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n');
      });
      socket.on('error', () => {});
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const url = new URL(`https://127.0.0.1:${server.address().port}/wpush/tls`);
    const settings = { lookup: () => undefined, perService: 2, idleMs: 5000, timeoutMs: 2000 };
    const trusting = new PushConnections({ ...settings, ca: cert });
    const strict = new PushConnections(settings);
    try {
      for (const body of ['first', 'second']) {
        assert.equal((await trusting.post(url, { TTL: 60 }, Buffer.from(body))).status, 201);
      }
      assert.deepEqual(heads.map((h) => [h.head.split('\r\n')[0], h.body]), [
        ['POST /wpush/tls HTTP/1.1', 'first'],
        ['POST /wpush/tls HTTP/1.1', 'second'],
      ]);
      assert.equal(connections.length, 1);
      // A certificate the system's authorities do not vouch for is refused before anything is sent.
      await assert.rejects(strict.post(url, {}, Buffer.from('never')));
      assert.equal(heads.length, 2);
    } finally {
      trusting.destroy();
      strict.destroy();
      for (const c of connections) c.destroy();
      server.close();
      rmSync(scratch, { recursive: true, force: true });
    }
  });

  test('a request head carries the message\'s fields and its own length, and refuses a field that would split it', async () => {
    const { requestHead } = await senderModule('push-http');
    const url = new URL('https://push.example.com:8443/wpush/v2/abc?x=1');
    const head = requestHead(url, { TTL: 86400, 'Content-Length': 999, Host: 'elsewhere', Urgency: 'normal' }, 145);
    assert.equal(head, 'POST /wpush/v2/abc?x=1 HTTP/1.1\r\nHost: push.example.com:8443\r\nTTL: 86400\r\nUrgency: normal\r\nContent-Length: 145\r\n\r\n');
    for (const headers of [{ Urgency: 'normal\r\nX-Evil: 1' }, { 'Bad Name': 'x' }, { TTL: 'a\nb' }]) {
      assert.throws(() => requestHead(url, headers, 0), /cannot be sent/, JSON.stringify(headers));
    }
  });
});

// The function service started by tests/backend/run, stopped and started again as an operator
// would; `env` adds settings for the new start.
const functionsPid = () => Number(readFileSync(join(dataDir, 'functions.pid'), 'utf8'));
async function stopFunctions(signal = 'SIGTERM') {
  const pid = functionsPid();
  process.kill(pid, signal);
  for (let i = 0; i < 100; i++) {
    try {
      process.kill(pid, 0);
    } catch {
      return;
    }
    await sleep(50);
  }
  throw new Error('the function service did not stop');
}
// Not spawnSync: the start may wait a long while for the machine's port lock, and this process
// must go on serving the stand-in push service and noticing connections the gateway closed.
function startFunctions(env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(join(root, 'scripts/local-backend'), ['start'], { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`local-backend start failed: ${err}`))));
  });
}

describe('sender', () => {
  let org;
  before(() => {
    org = makeOrg('Push sender');
  });
  // A user with one device at the stand-in; the device's answers may be scripted.
  async function subscribed(language = 'en', role = 'driver') {
    const u = await member(org, role);
    const device = makeDevice();
    const name = `dev-${randomUUID()}`;
    const r = await rpc('lq_push_subscribe', u.token, {
      p_subscription: subscription(device, service.endpoint(name)),
      p_language: language,
    });
    assert.equal(r.status, 204, r.text);
    return { ...u, device, name };
  }
  const notify = (userId, kind, table = 'lq_notifications') =>
    table === 'lq_notifications'
      ? sql(`insert into public.lq_notifications (user_id, org_id, kind, title, resource_id)
             values (${lit(userId)}, ${lit(org)}, ${lit(kind)}, 'Ana Petrović, Beograd → Wien, 1200 EUR', 'job-77')`)
      : sql(`insert into public.lq_activity_alerts (user_id, org_id, kind, resource_id)
             values (${lit(userId)}, ${lit(org)}, ${lit(kind)}, 'listing-77')`);

  test("every alert reaches each of the user's devices signed, encrypted, in its language, with only the kind's text", async () => {
    const u = await member(org, 'dispatcher');
    const devices = ['sr', 'en', 'de'].map((language) => ({ language, device: makeDevice(), name: `lang-${language}-${randomUUID()}` }));
    for (const d of devices) {
      const r = await rpc('lq_push_subscribe', u.token, { p_subscription: subscription(d.device, service.endpoint(d.name)), p_language: d.language });
      assert.equal(r.status, 204, r.text);
    }
    const { publicKey } = (await rpc('lq_push_config', u.token)).json;
    const cases = [
      ['created', 'lq_notifications', false],
      ['bid', 'lq_activity_alerts', false],
      ['listing', 'lq_activity_alerts', true],
    ];
    let count = 0;
    for (const [kind, table, soundOff] of cases) {
      const saved = await rpc('lq_live_preferences_save', u.token, { p_refresh_seconds: 60, p_sound_enabled: !soundOff });
      assert.equal(saved.status, 200, saved.text);
      const sentAt = Math.floor(Date.now() / 1000);
      notify(u.id, kind, table);
      count++;
      for (const d of devices) {
        const got = await service.requests(d.name, count);
        assert.equal(got.length, count, `${kind} to ${d.language}`);
        const message = got[count - 1];
        assert.equal(message.method, 'POST');
        assert.equal(message.headers['content-encoding'], 'aes128gcm');
        assert.equal(message.headers.urgency, 'normal');
        const ttl = Number(message.headers.ttl);
        assert.ok(ttl > 86_000 && ttl <= 86_400, `TTL ${message.headers.ttl}`);
        const { claims, key } = checkVapid(message.headers.authorization);
        assert.equal(key, publicKey);
        assert.equal(claims.aud, service.origin);
        assert.equal(claims.sub, 'mailto:operator@localhost');
        assert.ok(claims.exp > sentAt && claims.exp <= sentAt + 12 * 3600 + 5, `exp in ${claims.exp - sentAt} s`);
        const text = decrypt(d.device, message.body);
        assert.deepEqual(JSON.parse(text), { body: kindText(kind, d.language), silent: soundOff }, `${kind} ${d.language}`);
        for (const secret of ['Ana', 'Beograd', '1200', '77', org, u.id]) assert.ok(!text.includes(secret), `${secret} in ${text}`);
      }
    }
    assert.equal(queued(u.id), 0);
  });

  test('a device that subscribes again with new keys and language gets its next alert encrypted to those', async () => {
    const u = await subscribed('en');
    notify(u.id, 'created');
    assert.equal((await service.requests(u.name, 1)).length, 1);
    // The browser renewed its subscription at the same endpoint after the sender had seen the old one.
    const renewed = makeDevice();
    const r = await rpc('lq_push_subscribe', u.token, { p_subscription: subscription(renewed, service.endpoint(u.name)), p_language: 'de' });
    assert.equal(r.status, 204, r.text);
    notify(u.id, 'cancel');
    const got = await service.requests(u.name, 2);
    assert.equal(got.length, 2);
    assert.deepEqual(JSON.parse(decrypt(renewed, got[1].body)), { body: kindText('cancel', 'de'), silent: false });
  });

  test('alerts of one kind each go out with a key of their own, and a retry with the TTL its wait left', async () => {
    // The second alert is encrypted ahead after the first was sent, the retry of the second
    // after the second was: each must still be its own encryption, under its own TTL.
    const u = await subscribed('en');
    notify(u.id, 'created');
    assert.equal((await service.requests(u.name, 1)).length, 1);
    service.script(u.name, [{ status: 503, headers: { 'Retry-After': '1' } }]);
    notify(u.id, 'created');
    const got = await service.requests(u.name, 3);
    assert.equal(got.length, 3);
    for (const m of got) {
      assert.deepEqual(JSON.parse(decrypt(u.device, m.body)), { body: kindText('created', 'en'), silent: false });
      checkVapid(m.headers.authorization);
    }
    // The sender's key (the record's key id) and salt are new in every message.
    assert.equal(new Set(got.map((m) => m.body.subarray(21, 86).toString('hex'))).size, 3);
    assert.equal(new Set(got.map((m) => m.body.subarray(0, 16).toString('hex'))).size, 3);
    const ttl = Number(got[2].headers.ttl);
    assert.ok(ttl < 86_400 && ttl > 86_300, `the retry's TTL ${got[2].headers.ttl}`);
    assert.equal(await settledQueue(u.id), 0);
  });

  test('lock-screen texts are those of the shared alert kinds in every language', () => {
    const rows = sql('select kind, sr, en, de from app.push_texts order by kind');
    const expected = kinds.map((k) => [k.kind, k.text.sr, k.text.en, k.text.de]).sort((a, b) => a[0].localeCompare(b[0]));
    assert.deepEqual(rows, expected);
  });

  test('404 and 410 remove the subscription; other refusals drop the message and keep it', async () => {
    for (const status of [404, 410, 400, 403]) {
      const u = await subscribed();
      service.script(u.name, [{ status }]);
      notify(u.id, 'resume');
      assert.equal((await service.requests(u.name, 1)).length, 1, String(status));
      const gone = status === 404 || status === 410;
      // The subscription goes in the transaction that settles the message.
      assert.equal(await settledQueue(u.id), 0, String(status));
      assert.equal(endpointsOf(u.id).length, gone ? 0 : 1, String(status));
      notify(u.id, 'resume');
      assert.equal((await service.requests(u.name, 2, gone ? 700 : 10_000)).length, gone ? 1 : 2, String(status));
    }
  });

  test('429 waits for Retry-After and 500 backs off, then the message arrives once', async () => {
    const cases = [
      [{ status: 429, headers: { 'Retry-After': '2' } }, 1900],
      [{ status: 500 }, 900],
    ];
    for (const [answer, atLeast] of cases) {
      const u = await subscribed('de');
      service.script(u.name, [answer]);
      notify(u.id, 'reassign');
      const got = await service.requests(u.name, 2, 15_000);
      assert.equal(got.length, 2, String(answer.status));
      assert.ok(got[1].at - got[0].at >= atLeast, `${answer.status}: retried after ${got[1].at - got[0].at} ms`);
      assert.deepEqual(JSON.parse(decrypt(u.device, got[1].body)), { body: kindText('reassign', 'de'), silent: false });
      assert.equal(await settledQueue(u.id), 0);
      assert.equal((await service.requests(u.name, 3, 0)).length, 2);
    }
  });

  test("one alert's messages each get their own outcome, and later alerts reuse the service's connections", async () => {
    const u = await member(org, 'owner');
    const devices = ['done', 'gone', 'retry', 'dropped'].map((role) => ({ role, device: makeDevice(), name: `mix-${role}-${randomUUID()}` }));
    for (const d of devices) {
      const r = await rpc('lq_push_subscribe', u.token, { p_subscription: subscription(d.device, service.endpoint(d.name)), p_language: 'en' });
      assert.equal(r.status, 204, r.text);
    }
    const [done, gone, retried, dropped] = devices;
    service.script(gone.name, [{ status: 410 }]);
    service.script(retried.name, [{ status: 503, headers: { 'Retry-After': '1' } }]);
    service.script(dropped.name, [{ status: 400 }]);
    notify(u.id, 'complete');
    for (const d of devices) assert.equal((await service.requests(d.name, 1)).length, 1, d.role);
    const again = await service.requests(retried.name, 2);
    assert.equal(again.length, 2, 'the 503 is sent again');
    assert.deepEqual(JSON.parse(decrypt(retried.device, again[1].body)), { body: kindText('complete', 'en'), silent: false });
    assert.equal(await settledQueue(u.id), 0);
    const left = endpointsOf(u.id);
    assert.deepEqual(
      devices.map((d) => left.includes(service.endpoint(d.name))),
      [true, false, true, true],
      'only the 410 took its subscription along',
    );
    for (const d of [done, dropped]) assert.equal((await service.requests(d.name, 2, 0)).length, 1, `${d.role} is sent once`);

    // The next alert goes out over connections the first one opened.
    const before = new Set(service.received.filter((r) => devices.some((d) => d.name === r.device)).map((r) => r.port));
    notify(u.id, 'resume');
    const next = [];
    for (const d of [done, retried, dropped]) next.push((await service.requests(d.name, d === retried ? 3 : 2)).at(-1));
    for (const r of next) assert.ok(before.has(r.port), `a new connection from port ${r.port}`);
  });

  test('https to loopback is refused before any connection, whatever the host name', async () => {
    const connections = [];
    const trap = net.createServer((s) => {
      connections.push(s.remoteAddress);
      s.destroy();
    });
    await new Promise((resolve) => trap.listen(0, '127.0.0.1', resolve));
    try {
      const u = await member(org, 'driver');
      for (const host of ['127.0.0.1', 'localhost']) {
        const endpoint = `https://${host}:${trap.address().port}/push/x`;
        const r = await rpc('lq_push_subscribe', u.token, { p_subscription: subscription(makeDevice(), endpoint), p_language: 'en' });
        assert.equal(r.status, 204, r.text);
      }
      notify(u.id, 'created');
      for (let i = 0; i < 100 && queued(u.id) > 0; i++) await sleep(50);
      assert.equal(queued(u.id), 0, 'dropped, not retried');
      assert.equal(endpointsOf(u.id).length, 2);
      assert.deepEqual(connections, []);
    } finally {
      trap.close();
    }
  });

  test('messages queued while the service is down, or cut off mid-send, arrive after it starts again', async () => {
    const u = await subscribed('sr');
    const cut = await subscribed('en');
    // The push service holds the first answer; the service is killed while it waits.
    service.script(cut.name, [{ status: 201, delayMs: 3000 }]);
    notify(cut.id, 'cancel');
    assert.equal((await service.requests(cut.name, 1)).length, 1);
    await stopFunctions('SIGKILL');
    try {
      notify(u.id, 'issue');
      assert.equal(queued(u.id), 1);
      assert.equal(queued(cut.id), 1, 'the unsettled message is back in the queue');
    } finally {
      await startFunctions();
    }
    const got = await service.requests(u.name, 1);
    assert.equal(got.length, 1);
    assert.deepEqual(JSON.parse(decrypt(u.device, got[0].body)), { body: kindText('issue', 'sr'), silent: false });
    const again = await service.requests(cut.name, 2);
    assert.equal(again.length, 2);
    assert.deepEqual(JSON.parse(decrypt(cut.device, again[1].body)), { body: kindText('cancel', 'en'), silent: false });
  });

  test('two services send each message once; when the leading one dies mid-way the other sends what it left', async () => {
    // A second service on the same database; the one tests/backend/run started has led since then.
    const port = await freePort();
    const second = spawn('node', [join(root, 'build/functions/lornavi-functions.mjs')], {
      env: {
        ...process.env,
        LORNAVI_FUNCTION_SERVICE: `127.0.0.1:${port}`,
        LORNAVI_DATA_DIR: dataDir,
        PGPASSFILE: join(dataDir, 'pgpass'),
        LORNAVI_PUSH_CONTACT: 'mailto:operator@localhost',
        LORNAVI_FUNCTIONS_DB: process.env.LORNAVI_TEST_DB.replace(/user=\S+/, 'user=lornavi_functions'),
      },
      stdio: 'ignore',
    });
    const exited = new Promise((resolve) => second.on('exit', resolve));
    const leader = () => sql('select leader_epoch from app.push_config')[0][0];
    const leaderBefore = leader();
    try {
      // Both listen once both have asked for the lead.
      const listening = () =>
        Number(sql(`select count(*) from pg_stat_activity where usename = 'lornavi_functions' and query like '%push_lead%'`)[0][0]);
      for (let i = 0; i < 100 && listening() < 2; i++) await sleep(50);
      assert.equal(listening(), 2, 'both services listen');

      const u = await member(org, 'dispatcher');
      const devices = [0, 1, 2].map((i) => ({ device: makeDevice(), name: `pair-${i}-${randomUUID()}` }));
      for (const d of devices) {
        const r = await rpc('lq_push_subscribe', u.token, { p_subscription: subscription(d.device, service.endpoint(d.name)), p_language: 'en' });
        assert.equal(r.status, 204, r.text);
      }
      // The first alert makes the devices' keys known; the leader sends the next ones without a
      // claim first, while the other service hears of them too.
      const alerts = ['created', 'complete', 'reassign', 'cancel', 'resume', 'issue'];
      notify(u.id, alerts[0]);
      for (const d of devices) assert.equal((await service.requests(d.name, 1)).length, 1);
      for (const kind of alerts.slice(1)) notify(u.id, kind);
      for (const d of devices) assert.equal((await service.requests(d.name, alerts.length)).length, alerts.length);
      assert.equal(await settledQueue(u.id), 0);
      // A second copy would be sent before its service's work ends: wait until both services are
      // idle, no session of theirs in a transaction or a statement (a message is sent only inside
      // the transaction that records it or, from a NOTIFY, alongside the one that takes it).
      assert.ok(await servicesIdle(), 'both services went idle');
      for (const d of devices) {
        const got = await service.requests(d.name, alerts.length + 1, 0);
        assert.deepEqual(
          got.map((m) => JSON.parse(decrypt(d.device, m.body)).body).sort(),
          alerts.map((kind) => kindText(kind, 'en')).sort(),
          'each alert once',
        );
      }

      // The leader dies while a push service holds its answer; the other takes the lead and sends
      // what was left unrecorded, and what comes after.
      const [held] = devices;
      service.script(held.name, [{ status: 201, delayMs: 3000 }]);
      notify(u.id, 'created');
      for (const d of devices) assert.equal((await service.requests(d.name, alerts.length + 1)).length, alerts.length + 1);
      await stopFunctions('SIGKILL');
      try {
        notify(u.id, 'issue');
        // The alert's messages were to be recorded together, so each device gets it again.
        for (const d of devices) {
          const again = await service.requests(d.name, alerts.length + 3);
          assert.equal(again.length, alerts.length + 3, 'the unrecorded message is sent again, and the next one');
          assert.deepEqual(
            again.slice(-2).map((m) => JSON.parse(decrypt(d.device, m.body)).body).sort(),
            [kindText('created', 'en'), kindText('issue', 'en')].sort(),
          );
        }
        assert.notEqual(leader(), leaderBefore, 'the second service leads');
        assert.equal(await settledQueue(u.id), 0);
      } finally {
        await startFunctions();
      }
    } finally {
      second.kill('SIGTERM');
      await exited;
    }
  });

  test('without a key push is not configured and nothing is queued or sent', async () => {
    const u = await subscribed();
    const { publicKey } = (await rpc('lq_push_config', u.token)).json;
    await stopFunctions();
    try {
      await startFunctions({ LORNAVI_PUSH_KEY_FILE: 'off' });
      let config;
      for (let i = 0; i < 40; i++) {
        config = (await rpc('lq_push_config', u.token)).json;
        if (!config.configured) break;
        await sleep(50);
      }
      assert.deepEqual(config, { configured: false, publicKey: '' });
      notify(u.id, 'created');
      assert.equal(queued(u.id), 0);
    } finally {
      await stopFunctions();
      await startFunctions();
    }
    let config;
    for (let i = 0; i < 40; i++) {
      config = (await rpc('lq_push_config', u.token)).json;
      if (config.configured) break;
      await sleep(50);
    }
    assert.deepEqual(config, { configured: true, publicKey }, 'the data folder keeps the key');
    assert.equal(queued(u.id), 0);
    assert.equal((await service.requests(u.name, 1, 0)).length, 0);
  });
});
