// The auth limits as the database keeps them for every gateway on it: the rules of the SQL with
// the clock given (so that windows and leases pass without waiting), and the counts shared by two
// gateways at once and kept over a gateway's restart.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import { lit, makeUser, password, publishableKey, sql, startGateway } from './helpers.mjs';

const base = Date.now();
// The instant `s` seconds after the start of this file, as SQL.
const t = (s) => `${lit(new Date(base + s * 1000).toISOString())}::timestamptz`;
const account = () => `limits-${randomUUID()}@example.test`;

// A call that the limits may refuse: its value, or 'refused'.
function limited(query) {
  try {
    return sql(query)[0]?.[0];
  } catch (e) {
    if (/over_request_rate_limit|over_email_send_rate_limit/.test(e.message)) return 'refused';
    throw e;
  }
}

// An admission: {attempt, delay}, or 'refused'.
function admit(email, source, s) {
  const v = limited(`select auth.sign_in_admit(${lit(email)}, ${lit(source)}, ${t(s)})`);
  return v === 'refused' ? v : JSON.parse(v);
}
const end = (a, outcome, s) => sql(`select auth.sign_in_end(${lit(a.attempt)}, ${lit(outcome)}, ${t(s)})`);

// `n` wrong guesses, each admitted and ended at once; from `source`, or with `source` as a
// prefix, from `n` sources of their own.
function fail(email, source, n, s, { ownSources = false } = {}) {
  const from = ownSources ? `${lit(source)} || g` : lit(source);
  const [[ended]] = sql(
    `select count(auth.sign_in_end((auth.sign_in_admit(${lit(email)}, ${from}, ${t(s)}) ->> 'attempt')::uuid,
                                   'failed', ${t(s)}))
       from generate_series(1, ${n}) g`,
  );
  assert.equal(Number(ended), n);
}

const reserve = (kind, email, s) => limited(`select auth.mail_reserve(${lit(kind)}, ${lit(email)}, ${t(s)})`);

describe('the sign-in throttle in the database', () => {
  test('a source is refused after 20 wrong guesses for an account until the window has passed; others are not', () => {
    const owner = account();
    fail(owner, '10.0.0.9', 20, 0);
    const cases = [
      { name: 'the same source', email: owner, source: '10.0.0.9', s: 1, refused: true },
      { name: 'the same source, the address spelt otherwise', email: ` ${owner.toUpperCase()}`, source: '10.0.0.9', s: 1, refused: true },
      { name: 'the owner at another address', email: owner, source: '10.0.0.1', s: 1, refused: false },
      { name: 'the source for another account', email: account(), source: '10.0.0.9', s: 1, refused: false },
      { name: 'the same source just before the window ends', email: owner, source: '10.0.0.9', s: 599, refused: true },
      { name: 'the same source once the window has passed', email: owner, source: '10.0.0.9', s: 600, refused: false },
    ];
    for (const c of cases) {
      const a = admit(c.email, c.source, c.s);
      assert.equal(a === 'refused', c.refused, c.name);
      if (a !== 'refused') end(a, 'unjudged', c.s);
    }
  });

  test('guesses from many sources delay the account, doubling up to the cap, until the window has passed', () => {
    const cases = [
      { failures: 0, delay: 0 },
      { failures: 19, delay: 0 },
      { failures: 20, delay: 200 },
      { failures: 21, delay: 400 },
      { failures: 22, delay: 800 },
      { failures: 24, delay: 3200 },
      { failures: 60, delay: 3200 },
    ];
    for (const c of cases) {
      const owner = account();
      if (c.failures > 0) fail(owner, '10.1.0.', c.failures, 0, { ownSources: true });
      const a = admit(owner, '10.0.0.1', 1);
      assert.equal(a.delay, c.delay, `after ${c.failures} guesses`);
      end(a, 'unjudged', 1);
      if (c.failures > 0) {
        const later = admit(owner, '10.0.0.1', 600);
        assert.equal(later.delay, 0, `after ${c.failures} guesses, once the window has passed`);
        end(later, 'unjudged', 600);
      }
    }
  });

  test('attempts in flight count until they end, or until their lease runs out when nobody ends them', () => {
    const owner = account();
    const open = Array.from({ length: 20 }, () => admit(owner, '10.0.0.9', 0));
    assert.ok(open.every((a) => a !== 'refused'));
    // A burst of parallel guesses is not checked beyond the limit, and counts for the account too.
    assert.equal(admit(owner, '10.0.0.9', 1), 'refused');
    const other = admit(owner, '10.0.0.1', 1);
    assert.equal(other.delay, 200);
    end(other, 'unjudged', 1);
    // An attempt that ends unjudged (the database failed) frees its place.
    end(open.pop(), 'unjudged', 2);
    const freed = admit(owner, '10.0.0.9', 2);
    assert.notEqual(freed, 'refused');
    // The others were never ended (their gateway died): they count for a minute, then not at all.
    assert.equal(admit(owner, '10.0.0.9', 59), 'refused');
    const afterLease = admit(owner, '10.0.0.9', 61);
    assert.notEqual(afterLease, 'refused');
    assert.equal(afterLease.delay, 0);
    // An attempt ended twice counts once.
    end(freed, 'failed', 62);
    end(freed, 'failed', 62);
    const [[failures]] = sql(`select coalesce(sum(failures), 0) from auth.sign_in_failures
                               where account = auth.limit_key(${lit(owner)}) and source = ''`);
    assert.equal(Number(failures), 1);
  });

  test('the right password clears its source count once no other attempt from there is in flight', () => {
    const cases = [
      { name: 'nothing else in flight', alsoInFlight: false, refusedAfter: false },
      { name: 'another attempt in flight', alsoInFlight: true, refusedAfter: true },
    ];
    for (const c of cases) {
      const owner = account();
      fail(owner, '10.0.0.9', 18, 0);
      const pending = c.alsoInFlight ? admit(owner, '10.0.0.9', 1) : null;
      end(admit(owner, '10.0.0.9', 1), 'succeeded', 1);
      if (pending) end(pending, 'unjudged', 1);
      fail(owner, '10.0.0.9', 2, 2);
      assert.equal(admit(owner, '10.0.0.9', 2) === 'refused', c.refusedAfter, c.name);
    }
  });

  test('bad arguments are refused and nothing is counted', () => {
    const owner = account();
    for (const q of [
      `select auth.sign_in_admit(${lit(owner)}, '', ${t(0)})`,
      `select auth.sign_in_admit(${lit(owner)}, ${lit('x'.repeat(65))}, ${t(0)})`,
      `select auth.sign_in_end(gen_random_uuid(), 'maybe', ${t(0)})`,
      `select auth.mail_reserve('newsletter', ${lit(owner)}, ${t(0)})`,
    ]) {
      assert.throws(() => sql(q), /invalid_source|invalid_outcome|invalid_mail_kind/, q);
    }
    const [[rows]] = sql(`select count(*) from auth.sign_in_attempts where account = auth.limit_key(${lit(owner)})`);
    assert.equal(Number(rows), 0);
  });
});

describe('the mail limit in the database', () => {
  test('one request per address and kind within a minute', () => {
    const a = account();
    const cases = [
      { kind: 'recovery', email: a, s: 0, taken: true },
      { kind: 'recovery', email: ` ${a.toUpperCase()}`, s: 59, taken: false },
      { kind: 'signup', email: a, s: 1, taken: true },
      { kind: 'resend', email: a, s: 1, taken: true },
      { kind: 'recovery', email: account(), s: 1, taken: true },
      { kind: 'recovery', email: a, s: 60, taken: true },
      { kind: 'recovery', email: a, s: 61, taken: false },
    ];
    for (const c of cases) assert.equal(reserve(c.kind, c.email, c.s) !== 'refused', c.taken, JSON.stringify(c));
  });

  test('a refused request gives its minute back, never a minute taken since by another request', () => {
    const c = account();
    const first = reserve('signup', c, 0);
    sql(`select auth.mail_release('signup', ${lit(c)}, ${lit(first)})`);
    const second = reserve('signup', c, 1);
    assert.notEqual(second, 'refused');
    sql(`select auth.mail_release('signup', ${lit(c)}, ${lit(first)})`);
    assert.equal(reserve('signup', c, 2), 'refused');
  });
});

describe('pruning', () => {
  test('each call removes rows that ran out, more than it adds', () => {
    // Forty sources guess once each long ago: 41 rows that no longer count.
    fail(account(), '10.2.0.', 40, -3600, { ownSources: true });
    const expired = () =>
      Number(sql(`select count(*) from auth.sign_in_failures where first_failure_at <= ${t(0)} - interval '10 minutes'`)[0][0]);
    const before = expired();
    assert.ok(before >= 41, `${before} rows`);
    for (let i = 0; i < 5; i++) end(admit(account(), '10.0.0.1', 0), 'unjudged', 0);
    assert.equal(expired(), Math.max(0, before - 20));
  });
});

// Raw auth calls against one gateway, from the loopback address.
async function authCall(gateway, path, body) {
  const res = await fetch(`${gateway.url}/auth/v1/${path}`, {
    method: 'POST',
    headers: { apikey: publishableKey, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  const json = await res.json();
  return { status: res.status, code: json.error_code };
}
const grant = (gateway, email, pw) => authCall(gateway, 'token?grant_type=password', { email, password: pw });

describe('several gateways on one database', () => {
  const gateways = [];
  before(async () => {
    gateways.push(await startGateway(), await startGateway());
  });
  after(async () => {
    for (const g of gateways) await g.stop();
  });

  test('wrong passwords spread over two gateways hit one limit, also after a restart', async () => {
    const user = makeUser('two-gateways');
    for (let i = 0; i < 20; i++) {
      assert.equal((await grant(gateways[i % 2], user.email, `wrong ${i}`)).status, 400, `guess ${i}`);
    }
    for (const g of gateways) assert.deepEqual(await grant(g, user.email, password), { status: 429, code: 'over_request_rate_limit' });
    // The first gateway stops and another takes its place: the count is still there.
    await gateways.shift().stop();
    gateways.push(await startGateway());
    assert.deepEqual(await grant(gateways[1], user.email, password), { status: 429, code: 'over_request_rate_limit' });
  });

  test('an e-mail request through one gateway takes the minute for the others, also after a restart', async () => {
    const email = `two-gateways-${randomUUID()}@example.test`;
    assert.equal((await authCall(gateways[0], 'recover', { email })).status, 200);
    assert.deepEqual(await authCall(gateways[1], 'recover', { email }), { status: 429, code: 'over_email_send_rate_limit' });
    await gateways.shift().stop();
    gateways.push(await startGateway());
    assert.deepEqual(await authCall(gateways[1], 'recover', { email }), { status: 429, code: 'over_email_send_rate_limit' });
  });
});
