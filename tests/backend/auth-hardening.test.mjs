// The limits of /auth/v1: user metadata and token size, sign-up answers that do not tell taken
// addresses apart, the password throttle (per account and source, shared by the stand-in
// provider's page, on the normalised address) and the mail limit.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { request } from 'node:http';
import { before, describe, test } from 'node:test';

import {
  client,
  lit,
  mailCount,
  makeUser,
  password,
  publishableKey,
  raw,
  realtimeSocket,
  shellJoin,
  signedIn,
  sql,
  startGateway,
  url,
  userFolderBucket,
} from './helpers.mjs';

const kMaxToken = 8000;
const kMaxMetadata = 4096;
const tokenPattern = /^[A-Za-z0-9._-]+$/;

// Metadata whose stored text form ({"full_name": "…"}) has exactly `bytes` bytes.
const metadataOf = (bytes) => ({ full_name: 'n'.repeat(bytes - '{"full_name": ""}'.length) });
const storedMetadataBytes = (id) =>
  Number(sql(`select octet_length(raw_user_meta_data::text) from auth.users where id = ${lit(id)}`)[0][0]);

// A confirmed account with the longest address the backend takes (320 characters).
function makeLongUser() {
  const domain = '@example.test';
  const local = `long-${randomUUID()}-`.padEnd(320 - domain.length, 'l');
  const email = local + domain;
  const [[id]] = sql(
    `insert into auth.users (email, encrypted_password, email_confirmed_at)
     values (${lit(email)}, auth._password_hash(${lit(password)}), now()) returning id`,
  );
  return { id, email };
}

const passwordGrant = (email, pw, options = {}) =>
  raw('/auth/v1/token?grant_type=password', { method: 'POST', body: { email, password: pw }, ...options });

// A password grant sent from the given local address (every 127.x address reaches the gateway
// on 127.0.0.1), so that the gateway sees another source.
function passwordGrantFrom(source, email, pw) {
  const target = new URL(url);
  const body = JSON.stringify({ email, password: pw });
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const req = request(
      {
        host: target.hostname,
        port: target.port,
        localAddress: source,
        method: 'POST',
        path: '/auth/v1/token?grant_type=password',
        headers: { apikey: publishableKey, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
      },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (text += d));
        res.on('end', () => resolve({ status: res.statusCode, json: JSON.parse(text), ms: Date.now() - started }));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

// The stand-in provider's sign-in page: a flow of its own and one form post.
async function startPageFlow() {
  const { data } = await client().auth.signInWithOAuth({
    provider: 'google',
    options: { redirectTo: 'lornavi-transport://auth', skipBrowserRedirect: true },
  });
  return /name="flow" value="([0-9a-f-]{36})"/.exec(await (await fetch(data.url)).text())[1];
}

async function postPage(flow, email, pw, base = url) {
  const res = await fetch(`${base}/auth/v1/authorize/local`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ flow, email, password: pw }),
    redirect: 'manual',
  });
  await res.text();
  return res.status;
}

// The keys and value types of a JSON value, recursively (arrays by their elements).
function shape(v) {
  if (Array.isArray(v)) return v.map(shape);
  if (v !== null && typeof v === 'object')
    return Object.fromEntries(Object.keys(v).sort().map((k) => [k, shape(v[k])]));
  return v === null ? 'null' : typeof v;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

describe('user metadata and token size', () => {
  const bucket = 'lornav-test-tokens';
  before(() => {
    userFolderBucket(bucket, { fileSizeLimit: 1000, mimeTypes: ['text/plain'], policy: 'test_tokens' });
  });

  test('metadata over the limit is refused at sign-up and update, and nothing is stored', async () => {
    const email = `big-${randomUUID()}@example.test`;
    const signup = await client().auth.signUp({ email, password, options: { data: metadataOf(kMaxMetadata + 1) } });
    assert.equal(signup.error?.status, 422);
    assert.equal(signup.error?.code, 'user_metadata_too_large');
    assert.equal(sql(`select count(*) from auth.users where email = ${lit(email)}`)[0][0], '0');
    assert.equal(mailCount(email), 0);

    const user = makeUser('big-update');
    const { client: c } = await signedIn(user);
    assert.equal((await c.auth.updateUser({ data: { title: 'kept' } })).error, null);
    const cases = [
      { name: 'one value over the limit', data: metadataOf(kMaxMetadata + 1) },
      // Each part is small; merged with what is stored they are too large.
      { name: 'the merge over the limit', data: { full_name: 'n'.repeat(kMaxMetadata - 30) } },
      { name: 'with a new password too', data: metadataOf(kMaxMetadata + 1), password: 'a password never stored' },
    ];
    for (const k of cases) {
      const { error } = await c.auth.updateUser({ data: k.data, password: k.password });
      assert.equal(error?.status, 422, k.name);
      assert.equal(error?.code, 'user_metadata_too_large', k.name);
      assert.deepEqual((await c.auth.getUser()).data.user.user_metadata, { title: 'kept' }, k.name);
    }
    assert.equal((await passwordGrant(user.email, 'a password never stored')).status, 400);
  });

  test('the largest allowed metadata with the longest address gives a token that works everywhere', async () => {
    const user = makeLongUser();
    const { client: c } = await signedIn(user);
    const updated = await c.auth.updateUser({ data: metadataOf(kMaxMetadata) });
    assert.equal(updated.error, null);
    assert.equal(storedMetadataBytes(user.id), kMaxMetadata);

    const { session } = await signedIn(user);
    const token = session.access_token;
    assert.ok(token.length <= kMaxToken, `token of ${token.length} bytes`);
    assert.match(token, tokenPattern);
    const claims = JSON.parse(Buffer.from(token.split('.')[1], 'base64url'));
    assert.equal(claims.sub, user.id);

    const me = await raw('/auth/v1/user', { token });
    assert.equal(me.status, 200);
    assert.equal(me.json.user_metadata.full_name, metadataOf(kMaxMetadata).full_name);
    assert.equal((await raw('/rest/v1/lq_notifications?select=id', { token })).status, 200);
    assert.equal((await raw('/rest/v1/rpc/lq_live_preferences', { method: 'POST', token, body: {} })).status, 200);
    const path = `${user.id}/token.txt`;
    const up = await raw(`/storage/v1/object/${bucket}/${path}`, {
      method: 'POST',
      token,
      body: 'fits',
      headers: { 'Content-Type': 'text/plain' },
    });
    assert.equal(up.status, 200, up.text);
    const down = await raw(`/storage/v1/object/authenticated/${bucket}/${path}`, { token });
    assert.equal(down.text, 'fits');

    const s = realtimeSocket(`apikey=${publishableKey}&vsn=1.0.0`);
    await s.opened;
    s.send(shellJoin(user.id, token));
    const reply = await s.next((m) => m.event === 'phx_reply' && m.ref === '1');
    assert.equal(reply.payload.status, 'ok', JSON.stringify(reply.payload));
    s.close();

    const refreshed = await raw('/auth/v1/token?grant_type=refresh_token', {
      method: 'POST',
      body: { refresh_token: session.refresh_token },
    });
    assert.equal(refreshed.status, 200);
    assert.ok(refreshed.json.access_token.length <= kMaxToken);
  });

  test('an account whose stored metadata is larger still gets a token it can use, and can shrink it', async () => {
    const user = makeLongUser();
    sql(`update auth.users set raw_user_meta_data = jsonb_build_object('full_name', repeat('n', 7000))
          where id = ${lit(user.id)}`);
    const { client: c, session } = await signedIn(user);
    assert.ok(session.access_token.length <= kMaxToken, `token of ${session.access_token.length} bytes`);
    assert.equal(session.user.user_metadata.full_name.length, 7000);
    assert.equal((await raw('/rest/v1/lq_notifications?select=id', { token: session.access_token })).status, 200);
    const fixed = await c.auth.updateUser({ data: { full_name: 'Short Name' } });
    assert.equal(fixed.error, null);
    assert.equal(fixed.data.user.user_metadata.full_name, 'Short Name');
  });
});

describe('sign-up answers', () => {
  // One address of each kind; the answers are compared with the new address's.
  function addresses() {
    const unconfirmed = `unconfirmed-${randomUUID()}@example.test`;
    sql(`insert into auth.users (email, encrypted_password) values (${lit(unconfirmed)}, auth._password_hash(${lit(password)}))`);
    return [
      { name: 'new', email: `fresh-${randomUUID()}@example.test`, mails: 1 },
      { name: 'confirmed account', email: makeUser('taken').email, mails: 0 },
      { name: 'unconfirmed account', email: unconfirmed, mails: 1 },
    ];
  }

  test('a taken address gets an answer of the same shape as a new one, with an identity', async () => {
    const answers = [];
    for (const a of addresses()) {
      const r = await raw('/auth/v1/signup', {
        method: 'POST',
        body: { email: a.email, password: 'another password 1', data: { full_name: 'Ana' } },
      });
      assert.equal(r.status, 200, a.name);
      assert.equal(r.json.identities.length, 1, `${a.name}: one identity`);
      assert.equal(r.json.email_confirmed_at, null, a.name);
      assert.deepEqual(r.json.user_metadata, { full_name: 'Ana' }, a.name);
      assert.equal(mailCount(a.email), a.mails, a.name);
      answers.push({ name: a.name, shape: shape(r.json) });
    }
    for (const a of answers.slice(1)) assert.deepEqual(a.shape, answers[0].shape, a.name);
    // Through the client library as the pages call it.
    const [fresh, taken] = addresses();
    for (const a of [fresh, taken]) {
      const { data, error } = await client().auth.signUp({ email: a.email, password });
      assert.equal(error, null, a.name);
      assert.equal(data.user.identities.length, 1, a.name);
    }
  });

  test('a taken address takes as long to answer as a new one', async () => {
    const times = { new: [], taken: [] };
    for (let i = 0; i < 7; i++) {
      for (const [kind, email] of [
        ['new', `timing-${randomUUID()}@example.test`],
        ['taken', makeUser('timing').email],
      ]) {
        const started = performance.now();
        const r = await raw('/auth/v1/signup', { method: 'POST', body: { email, password } });
        times[kind].push(performance.now() - started);
        assert.equal(r.status, 200);
      }
    }
    const ratio = median(times.taken) / median(times.new);
    assert.ok(ratio > 0.5 && ratio < 2, `taken ${median(times.taken)} ms, new ${median(times.new)} ms`);
  });
});

describe('the password throttle', () => {
  test('the stand-in provider page and the password grant share one throttle', async () => {
    const cases = [
      { name: 'guesses on the page', guesses: 30, guess: 'page', check: ['page', 'grant'] },
      { name: 'guesses through the grant', guesses: 20, guess: 'grant', check: ['page', 'grant'] },
    ];
    for (const k of cases) {
      const user = makeUser('page-throttle');
      const flow = await startPageFlow();
      for (let i = 0; i < k.guesses; i++) {
        if (k.guess === 'page') await postPage(flow, user.email, `wrong ${i}`);
        else await passwordGrant(user.email, `wrong ${i}`);
      }
      for (const via of k.check) {
        const status = via === 'page' ? await postPage(flow, user.email, password) : (await passwordGrant(user.email, password)).status;
        assert.equal(status, 429, `${k.name}: the right password through the ${via}`);
      }
    }
  });

  test('the address is counted as the account lookup reads it', async () => {
    const user = makeUser('spelling');
    const spellings = [user.email, ` ${user.email}`, `${user.email}  `, user.email.toUpperCase(), `  ${user.email.toUpperCase()} `];
    // Guesses spread over the spellings count together.
    for (let i = 0; i < 20; i++) {
      const r = await passwordGrant(spellings[i % spellings.length], `wrong ${i}`);
      assert.equal(r.status, 400);
    }
    for (const s of spellings) {
      const r = await passwordGrant(s, password);
      assert.equal(r.status, 429, JSON.stringify(s));
      assert.equal(r.json.error_code, 'over_request_rate_limit');
    }
  });

  test("a stranger's guesses do not keep the owner out; guesses from many sources slow down", async () => {
    const user = makeUser('stranger');
    for (let i = 0; i < 20; i++) assert.equal((await passwordGrantFrom('127.0.0.2', user.email, `wrong ${i}`)).status, 400);
    const blocked = await passwordGrantFrom('127.0.0.2', user.email, password);
    assert.equal(blocked.status, 429, 'the stranger is refused even with the right password');
    assert.equal(blocked.json.error_code, 'over_request_rate_limit');

    // A second source goes on guessing: each guess now waits longer.
    const first = await passwordGrantFrom('127.0.0.3', user.email, 'wrong again');
    const second = await passwordGrantFrom('127.0.0.3', user.email, 'wrong once more');
    assert.equal(first.status, 400);
    assert.equal(second.status, 400);
    assert.ok(second.ms >= 350, `the second guess took ${second.ms} ms`);

    // The owner, from the usual address, gets in (after a wait, not a refusal).
    const owner = await passwordGrantFrom('127.0.0.1', user.email, password);
    assert.equal(owner.status, 200);
    assert.ok(owner.ms < 5000, `the owner waited ${owner.ms} ms`);
  });
});

describe('the mail limit', () => {
  const send = {
    recovery: (email) => client().auth.resetPasswordForEmail(email),
    resend: (email) => client().auth.resend({ type: 'signup', email }),
    signup: (email) => client().auth.signUp({ email, password }),
  };
  const unconfirmed = () => {
    const email = `waiting-${randomUUID()}@example.test`;
    sql(`insert into auth.users (email, encrypted_password) values (${lit(email)}, auth._password_hash(${lit(password)}))`);
    return email;
  };

  test('one request per address and kind a minute, answered alike whether or not a mail went out', async () => {
    const cases = [
      { kind: 'recovery', email: makeUser('limit').email, mails: 1 },
      { kind: 'recovery', email: `nobody-${randomUUID()}@example.test`, mails: 0 },
      { kind: 'resend', email: unconfirmed(), mails: 1 },
      { kind: 'resend', email: makeUser('limit').email, mails: 0 },
      { kind: 'signup', email: `limit-${randomUUID()}@example.test`, mails: 1 },
      { kind: 'signup', email: makeUser('limit').email, mails: 0 },
    ];
    for (const k of cases) {
      const label = `${k.kind} to ${k.email.split('-')[0]}`;
      assert.equal((await send[k.kind](k.email)).error, null, label);
      for (const again of [k.email, ` ${k.email.toUpperCase()}`]) {
        const { error } = await send[k.kind](again);
        assert.equal(error?.status, 429, label);
        assert.equal(error?.code, 'over_email_send_rate_limit', label);
      }
      assert.equal(mailCount(k.email), k.mails, label);
    }
    // Kinds are limited apart: a recovery mail still goes to an address that just signed up.
    const email = `kinds-${randomUUID()}@example.test`;
    assert.equal((await send.signup(email)).error, null);
    assert.equal((await send.resend(email)).error, null);
    assert.equal((await send.recovery(email)).error, null);
    assert.equal(mailCount(email), 3);
  });

  test('a refused request does not use up the minute', async () => {
    const email = `retry-${randomUUID()}@example.test`;
    assert.equal((await client().auth.signUp({ email, password: 'short' })).error?.code, 'weak_password');
    assert.equal((await client().auth.signUp({ email, password })).error, null);
    assert.equal(mailCount(email), 1);
  });

  test('twenty recovery requests put one mail in the outbox', async () => {
    const user = makeUser('flood');
    const answers = await Promise.all(Array.from({ length: 20 }, () => raw('/auth/v1/recover', { method: 'POST', body: { email: user.email } })));
    assert.equal(answers.filter((a) => a.status === 200).length, 1);
    assert.ok(answers.every((a) => a.status === 200 || a.json.error_code === 'over_email_send_rate_limit'));
    assert.equal(mailCount(user.email), 1);
  });
});

describe('the stand-in provider outside the local profile', () => {
  test('it is off for a public origin unless a setting turns it on', async () => {
    const cases = [
      { name: 'a deployment', env: { LORNAVI_PUBLIC_ORIGIN: 'https://api.lornavi.example' }, on: false },
      { name: 'a deployment that asks for it', env: { LORNAVI_PUBLIC_ORIGIN: 'https://api.lornavi.example', LORNAVI_LOCAL_SIGN_IN: 'on' }, on: true },
      { name: 'the local profile that turns it off', env: { LORNAVI_LOCAL_SIGN_IN: 'off' }, on: false },
    ];
    for (const k of cases) {
      const gw = await startGateway(k.env);
      try {
        const settings = await (await fetch(`${gw.url}/auth/v1/settings`, { headers: { apikey: publishableKey } })).json();
        assert.equal(settings.external.google, k.on, k.name);
        const { data } = await gw.client().auth.signInWithOAuth({
          provider: 'google',
          options: { redirectTo: 'lornavi-transport://auth', skipBrowserRedirect: true },
        });
        const page = await fetch(data.url);
        assert.equal(page.status, k.on ? 200 : 400, k.name);
        const post = await postPage(randomUUID(), 'someone@example.test', 'whatever it is', gw.url);
        assert.equal(post, k.on ? 400 : 401, k.name);
      } finally {
        await gw.stop();
      }
    }
  });
});
