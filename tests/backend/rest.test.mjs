import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  addMember,
  client,
  forgeToken,
  makeOrg,
  makeUser,
  publishableKey,
  raw,
  serviceKey,
  signedIn,
  sql,
} from './helpers.mjs';

const roles = ['owner', 'dispatcher', 'driver', 'viewer', 'billing'];

// Two organisations with a member in every role, an outsider, and a member whose access was
// removed.
const world = {};
before(async () => {
  world.alpha = makeOrg('Alpha', 'carrier');
  world.beta = makeOrg('Beta', 'customer');
  world.members = {};
  for (const [org, key] of [[world.alpha, 'alpha'], [world.beta, 'beta']]) {
    for (const role of roles) {
      const u = makeUser(`${key}-${role}`);
      addMember(org, u.id, role, { canAccept: role === 'dispatcher' });
      world.members[`${key}:${role}`] = u;
    }
  }
  world.outsider = makeUser('outsider');
  world.removed = makeUser('removed');
  addMember(world.alpha, world.removed.id, 'dispatcher', { active: false });
  // One user in both organisations.
  world.both = makeUser('both');
  addMember(world.alpha, world.both.id, 'owner');
  addMember(world.beta, world.both.id, 'viewer');
  for (const [k, u] of Object.entries(world.members)) world.members[k].session = (await signedIn(u)).session;
  world.outsider.session = (await signedIn(world.outsider)).session;
  world.removed.session = (await signedIn(world.removed)).session;
  world.both.session = (await signedIn(world.both)).session;
});

const as = (user) => {
  const c = client({ global: { headers: { Authorization: `Bearer ${user.session.access_token}` } } });
  return c;
};

describe('organisations and memberships', () => {
  test('every role reads its own organisation and membership, nothing of the other organisation', async () => {
    for (const key of ['alpha', 'beta']) {
      const own = key === 'alpha' ? world.alpha : world.beta;
      const other = key === 'alpha' ? world.beta : world.alpha;
      for (const role of roles) {
        const c = as(world.members[`${key}:${role}`]);
        const orgs = await c.from('lq_organizations').select('id,name,country,kind,account_type').order('created_at', { ascending: true });
        assert.equal(orgs.error, null);
        assert.deepEqual(orgs.data.map((o) => o.id), [own], `${key} ${role}`);
        assert.deepEqual(Object.keys(orgs.data[0]), ['id', 'name', 'country', 'kind', 'account_type']);

        const mine = await c.from('lq_members').select('role,can_accept')
          .eq('org_id', own).eq('user_id', world.members[`${key}:${role}`].id).eq('active', true).single();
        assert.equal(mine.error, null);
        assert.deepEqual(mine.data, { role, can_accept: role === 'dispatcher' });

        const theirs = await c.from('lq_organizations').select('name,country,account_type').eq('id', other).single();
        assert.equal(theirs.error?.code, 'PGRST116');
        assert.equal(theirs.status, 406);
      }
    }
  });

  test('a member list holds only the caller\'s own rows', async () => {
    const c = as(world.both);
    const { data, error } = await c.from('lq_members').select('org_id,role').eq('user_id', world.both.id).eq('active', true);
    assert.equal(error, null);
    assert.deepEqual(new Set(data.map((m) => `${m.org_id}:${m.role}`)), new Set([`${world.alpha}:owner`, `${world.beta}:viewer`]));
    const all = await c.from('lq_members').select('user_id');
    assert.ok(all.data.every((m) => m.user_id === world.both.id));
  });

  test('removed members and outsiders see no organisation', async () => {
    for (const u of [world.outsider, world.removed]) {
      const { data, error } = await as(u).from('lq_organizations').select('id');
      assert.equal(error, null);
      assert.deepEqual(data, []);
    }
    const own = await as(world.removed).from('lq_members').select('role,active').eq('org_id', world.alpha).single();
    assert.deepEqual(own.data, { role: 'dispatcher', active: false });
  });

  test('single-row reads: exactly one row as an object, none or several as PGRST116', async () => {
    const c = as(world.both);
    const one = await c.from('lq_organizations').select('name').eq('id', world.alpha).single();
    assert.deepEqual(one.data, { name: 'Alpha' });
    const two = await c.from('lq_organizations').select('name').single();
    assert.equal(two.error?.code, 'PGRST116');
    const maybe = await c.from('lq_organizations').select('name').eq('id', '00000000-0000-4000-8000-000000000000').maybeSingle();
    assert.equal(maybe.error, null);
    assert.equal(maybe.data, null);
  });

  test('the anonymous key reads nothing', async () => {
    const r = await client().from('lq_organizations').select('id');
    assert.ok(r.error);
    assert.equal(r.error.code, '42501');
  });

  test('the service key reads everything (operators only)', async () => {
    const r = await raw('/rest/v1/lq_organizations?select=id', { key: serviceKey, token: serviceKey });
    assert.equal(r.status, 200);
    assert.ok(r.json.length >= 2);
  });
});

describe('query operators', () => {
  test('filters, order, limit and range', async () => {
    const c = as(world.both);
    const ordered = await c.from('lq_members').select('role').eq('user_id', world.both.id).order('role', { ascending: false });
    assert.deepEqual(ordered.data.map((m) => m.role), ['viewer', 'owner']);
    const limited = await c.from('lq_members').select('role').order('role').limit(1);
    assert.deepEqual(limited.data, [{ role: 'owner' }]);
    const ranged = await c.from('lq_members').select('role').order('role').range(1, 1);
    assert.deepEqual(ranged.data, [{ role: 'viewer' }]);
    const inList = await c.from('lq_members').select('role').in('role', ['viewer', 'driver']);
    assert.deepEqual(inList.data, [{ role: 'viewer' }]);
    const orGroup = await c.from('lq_members').select('role').or('role.eq.owner,and(role.eq.viewer,can_accept.is.false)').order('role');
    assert.deepEqual(orGroup.data.map((m) => m.role), ['owner', 'viewer']);
    const neg = await c.from('lq_members').select('role').not('role', 'eq', 'owner');
    assert.deepEqual(neg.data, [{ role: 'viewer' }]);
    const like = await c.from('lq_organizations').select('name').ilike('name', 'al%');
    assert.deepEqual(like.data, [{ name: 'Alpha' }]);
    const alias = await c.from('lq_organizations').select('title:name').eq('id', world.alpha);
    assert.deepEqual(alias.data, [{ title: 'Alpha' }]);
    const gt = await c.from('lq_organizations').select('name').gt('created_at', '2000-01-01T00:00:00Z').lt('created_at', '2100-01-01T00:00:00Z');
    assert.equal(gt.data.length, 2);
  });
});

describe('bad input', () => {
  const token = () => world.both.session.access_token;

  test('injection attempts through every REST parameter change nothing and leak nothing', async () => {
    const before = sql('select count(*) from public.lq_organizations')[0][0];
    const attacks = [
      '/rest/v1/lq_organizations?select=id,name;drop table public.lq_members--',
      '/rest/v1/lq_organizations?select=id,(select email from auth.users limit 1)',
      '/rest/v1/lq_organizations?select=id&name=eq.x%27;drop table public.lq_members;--',
      "/rest/v1/lq_organizations?select=id&id=in.(%22x%22)%20or%201=1--)",
      '/rest/v1/lq_organizations?select=id&or=(id.eq.1)%20or%20true--',
      '/rest/v1/lq_organizations?select=id&order=name;delete from public.lq_members',
      '/rest/v1/lq_organizations?select=id&order=(select 1)',
      '/rest/v1/lq_organizations?select=id&limit=1;delete from public.lq_members',
      '/rest/v1/lq_organizations?select=id&offset=-1',
      '/rest/v1/lq_organizations?select=id&name";drop table x;--=eq.1',
      '/rest/v1/lq_organizations?select=name-%3E%3E%27a%27;--',
      '/rest/v1/lq_organizations%22;drop%20table%20public.lq_members;--?select=id',
      '/rest/v1/lq_members?select=role&user_id=neq.x&or=(user_id.neq.' + world.both.id + ')',
      '/rest/v1/auth.users?select=*',
      '/rest/v1/pg_authid?select=*',
    ];
    for (const path of attacks) {
      const r = await raw(path, { token: token() });
      if (r.status === 200) {
        // Accepted as plain data: only the caller's own rows may come back.
        const rows = r.json;
        assert.ok(Array.isArray(rows), path);
        assert.ok(rows.every((x) => !('email' in x)), path);
        if (path.includes('lq_members')) assert.ok(rows.length <= 2, path);
      } else {
        assert.ok(r.status >= 400 && r.status < 500, `${path} -> ${r.status}`);
        assert.equal(typeof r.json.message, 'string', path);
      }
    }
    assert.equal(sql('select count(*) from public.lq_organizations')[0][0], before);
    assert.ok(Number(sql('select count(*) from public.lq_members')[0][0]) > 10);
  });

  test('injection through function arguments stays data', async () => {
    const r = await raw('/rest/v1/rpc/lq_live_preferences_save', {
      method: 'POST',
      token: token(),
      body: { p_refresh_seconds: "60); delete from public.lq_members; --", p_sound_enabled: true },
    });
    assert.equal(r.status, 400);
    assert.equal(r.json.code, '22P02');
    const named = await raw('/rest/v1/rpc/lq_live_preferences_save', {
      method: 'POST',
      token: token(),
      body: { 'p_refresh_seconds" := 60, "x': 1 },
    });
    assert.equal(named.status, 400);
    assert.ok(Number(sql('select count(*) from public.lq_members')[0][0]) > 10);
  });

  test('failed calls among good ones, more at once than the gateway has connections: each answered as alone', async () => {
    // A failed call must leave its connection clean for the next request (no transaction left
    // open or aborted), and keep its own error.
    const save = (seconds) =>
      raw('/rest/v1/rpc/lq_live_preferences_save', {
        method: 'POST',
        token: token(),
        body: { p_refresh_seconds: seconds, p_sound_enabled: true },
      });
    for (let round = 0; round < 3; round++) {
      const answers = await Promise.all(Array.from({ length: 48 }, (_, i) => save(i % 2 ? 61 : 60)));
      answers.forEach((r, i) => {
        if (i % 2) {
          assert.equal(r.status, 400);
          assert.deepEqual(r.json, { code: '22023', details: null, hint: null, message: 'invalid_refresh_seconds' });
        } else {
          assert.equal(r.status, 200);
          assert.deepEqual(r.json, { refreshSeconds: 60, soundEnabled: true });
        }
      });
    }
  });

  test('unknown relations and functions, wrong methods', async () => {
    const rel = await raw('/rest/v1/lq_nothing_here?select=id', { token: token() });
    assert.equal(rel.status, 404);
    assert.equal(rel.json.code, '42P01');
    const fn = await raw('/rest/v1/rpc/lq_nothing_here', { method: 'POST', token: token(), body: {} });
    assert.equal(fn.status, 404);
    assert.equal(fn.json.code, 'PGRST202');
    const wrongArgs = await raw('/rest/v1/rpc/lq_alert_read', { method: 'POST', token: token(), body: { p_other: 1 } });
    assert.equal(wrongArgs.status, 404);
    const internal = await raw('/rest/v1/rpc/crypt', { method: 'POST', token: token(), body: {} });
    assert.equal(internal.status, 404);
    const write = await raw('/rest/v1/lq_organizations', { method: 'POST', token: token(), body: { name: 'x' } });
    assert.equal(write.status, 405);
  });

  test('malformed and oversized bodies', async () => {
    for (const body of ['{', '[1,2]', '"text"', '{"p_id": }']) {
      const r = await raw('/rest/v1/rpc/lq_alert_read', { method: 'POST', token: token(), body });
      assert.equal(r.status, 400, body);
      assert.equal(r.json.code, 'PGRST102', body);
    }
    const big = JSON.stringify({ p_id: 'x'.repeat(2 * 1024 * 1024) });
    const r = await fetch(`${process.env.LORNAVI_TEST_URL}/rest/v1/rpc/lq_alert_read`, {
      method: 'POST',
      headers: { apikey: publishableKey, 'Content-Type': 'application/json' },
      body: big,
    }).catch((e) => e);
    if (!(r instanceof Error)) assert.equal(r.status, 413);
    // The gateway still answers afterwards.
    assert.equal((await raw('/auth/v1/settings')).status, 200);
  });

  test('keys and tokens: missing, wrong, tampered, expired, unsigned', async () => {
    const claims = JSON.parse(Buffer.from(token().split('.')[1], 'base64url'));
    const now = Math.floor(Date.now() / 1000);
    const cases = [
      { name: 'no key', key: null, token: token(), status: 401 },
      { name: 'wrong key', key: 'sb_publishable_' + 'x'.repeat(31), token: token(), status: 401 },
      { name: 'wrong signing key', token: forgeToken(claims, { key: 'another secret that is long enough' }), status: 401 },
      { name: 'alg none', token: forgeToken(claims, { alg: 'none' }), status: 401 },
      { name: 'expired', token: forgeToken({ ...claims, exp: now - 10 }), status: 401 },
      { name: 'no expiry', token: forgeToken({ ...claims, exp: undefined }), status: 401 },
      { name: 'service role claimed', token: forgeToken({ ...claims, role: 'service_role' }), status: 401 },
      { name: 'superuser claimed', token: forgeToken({ ...claims, role: 'postgres' }), status: 401 },
      { name: 'tampered payload', token: token().replace(/\.[^.]+\./, `.${Buffer.from(JSON.stringify({ ...claims, sub: world.outsider.id })).toString('base64url')}.`), status: 401 },
      { name: 'garbage', token: 'not.a.token', status: 401 },
    ];
    for (const c of cases) {
      const r = await raw('/rest/v1/rpc/lq_alert_feed', { method: 'POST', body: {}, token: c.token, key: c.key === undefined ? publishableKey : c.key });
      assert.equal(r.status, c.status, c.name);
    }
    const expired = await raw('/rest/v1/rpc/lq_alert_feed', { method: 'POST', body: {}, token: forgeToken({ ...claims, exp: now - 10 }) });
    assert.equal(expired.json.code, 'PGRST303');
  });

  test('CORS answers the pages\' origins only', async () => {
    for (const origin of ['lornavi://localhost', 'http://127.0.0.1:5173']) {
      const r = await fetch(`${process.env.LORNAVI_TEST_URL}/rest/v1/rpc/lq_alert_feed`, {
        method: 'OPTIONS',
        headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'apikey,authorization,content-type,x-client-info' },
      });
      assert.equal(r.status, 204);
      assert.equal(r.headers.get('access-control-allow-origin'), origin);
      assert.match(r.headers.get('access-control-allow-headers'), /apikey/);
      // Every read of the pages carries headers that need a preflight; without a max-age the
      // browser keeps its answer for 5 s, and nearly every read would wait for one more round
      // trip. The desktop shell's engine keeps one for at most 10 minutes.
      assert.ok(Number(r.headers.get('access-control-max-age')) >= 600, origin);
    }
    // A page's file upload sends the storage client's own headers: each must be allowed, or the
    // browser refuses the upload before it is sent.
    const upload = await fetch(`${process.env.LORNAVI_TEST_URL}/storage/v1/object/lornav-verification/a/b.pdf`, {
      method: 'OPTIONS',
      headers: { Origin: 'http://127.0.0.1:5173', 'Access-Control-Request-Method': 'POST' },
    });
    const allowed = upload.headers.get('access-control-allow-headers').split(/,\s*/);
    for (const header of ['authorization', 'apikey', 'x-client-info', 'x-upsert', 'cache-control', 'content-type', 'x-metadata'])
      assert.ok(allowed.includes(header), header);
    const evil = await fetch(`${process.env.LORNAVI_TEST_URL}/auth/v1/settings`, {
      headers: { Origin: 'https://evil.example', apikey: publishableKey },
    });
    assert.equal(evil.headers.get('access-control-allow-origin'), null);
  });
});

describe('function answers', () => {
  // One function per kind of result: json and jsonb are answered as their own text, anything
  // else as its JSON value, so a text that looks like JSON stays a string.
  const cases = [
    ['json', `'{"b": 1,  "a":[2]}'::json`, '{"b": 1,  "a":[2]}'],
    ['jsonb', `'{"b": 1,  "a":[2]}'::jsonb`, '{"a": [2], "b": 1}'],
    ['json', 'null::json', 'null'],
    ['text', `'{"a":1}'`, '"{\\"a\\":1}"'],
    ['integer', '5', '5'],
  ];
  const name = (i) => `lq_test_answer_${i}`;
  before(() => {
    sql(cases.map(([type, value], i) =>
      `create function public.${name(i)}() returns ${type} language sql stable as $$ select ${value} $$;`).join('\n'));
  });
  after(() => {
    sql(cases.map((_, i) => `drop function public.${name(i)}();`).join('\n'));
  });

  test('each function answers its value as JSON', async () => {
    for (const [i, [type, value, answer]] of cases.entries()) {
      const r = await raw(`/rest/v1/rpc/${name(i)}`, { method: 'POST', body: {} });
      assert.equal(r.status, 200, `${type} ${value}`);
      assert.equal(r.text, answer, `${type} ${value}`);
    }
  });
});

describe('migrations under prepared statements', () => {
  // The gateway prepares its statements once on each database connection: a table or function
  // changed by a migration is still read and called as it is now, on every connection, including
  // a key column whose type changed under a statement prepared for the old one.
  const burst = (once) => Promise.all(Array.from({ length: 40 }, once));
  const expectAll = (answers, status, json, what) => {
    for (const r of answers) assert.deepEqual([r.status, r.json], [status, json], `${what}: ${r.text}`);
  };
  after(() => {
    sql('drop table if exists public.lq_test_migrated; drop function if exists public.lq_test_migrated_value(integer);');
  });

  test('a table whose columns change, or made anew, is read as it is now', async () => {
    sql(`create table public.lq_test_migrated (id integer primary key, label text);
         grant select on public.lq_test_migrated to service_role;
         insert into public.lq_test_migrated values (1, 'one'), (2, 'two');`);
    const read = (id) => () => raw(`/rest/v1/lq_test_migrated?select=*&id=eq.${id}`, { key: serviceKey });
    expectAll(await burst(read(1)), 200, [{ id: 1, label: 'one' }], 'before');

    sql(`alter table public.lq_test_migrated alter column id type text using 'k' || id,
           add column extra integer not null default 7;`);
    expectAll(await burst(read('k1')), 200, [{ id: 'k1', label: 'one', extra: 7 }], 'retyped');
    expectAll(await burst(read(1)), 200, [], 'old key');

    sql(`drop table public.lq_test_migrated;
         create table public.lq_test_migrated (id integer primary key, note text);
         grant select on public.lq_test_migrated to service_role;
         insert into public.lq_test_migrated values (1, 'anew');`);
    expectAll(await burst(read(1)), 200, [{ id: 1, note: 'anew' }], 'made anew');
    // Bad input is still refused as such.
    for (const r of await burst(read('x'))) assert.deepEqual([r.status, r.json.code], [400, '22P02'], r.text);
  });

  test('a function made anew with another result is called as it is now', async () => {
    sql(`create function public.lq_test_migrated_value(p integer) returns integer language sql stable as $$ select p + 1 $$;`);
    const call = () => raw('/rest/v1/rpc/lq_test_migrated_value', { method: 'POST', body: { p: 1 }, key: serviceKey });
    expectAll(await burst(call), 200, 2, 'before');
    sql(`drop function public.lq_test_migrated_value(integer);
         create function public.lq_test_migrated_value(p integer) returns text language sql stable as $$ select 'v' || p $$;`);
    expectAll(await burst(call), 200, 'v1', 'made anew');
  });
});

describe('one transaction per request', () => {
  // A request's statements commit together or not at all, and nothing of a failed request is
  // left on its connection for the next: checked on every connection with bursts of 40.
  const burst = (once) => Promise.all(Array.from({ length: 40 }, (_, i) => once(i)));
  const call = (fn, body) => raw(`/rest/v1/rpc/${fn}`, { method: 'POST', body, key: serviceKey });
  before(() => {
    sql(`create table public.lq_test_once (id integer,
           constraint lq_test_once_unique unique (id) deferrable initially deferred);
         grant select, insert on public.lq_test_once to service_role;
         create function public.lq_test_once_add(p integer, p_twice boolean) returns integer
           language sql volatile as $$
             insert into public.lq_test_once values (p);
             insert into public.lq_test_once select p where p_twice;
             select p $$;
         create function public.lq_test_once_leave(p integer) returns integer
           language plpgsql volatile as $$
           begin
             perform set_config('lornavi.test_left', 'left by ' || p, true);
             insert into public.lq_test_once values (-p);
             raise exception 'refused %', p;
           end $$;
         create function public.lq_test_once_left() returns text
           language sql stable as $$ select coalesce(current_setting('lornavi.test_left', true), '') $$;`);
  });
  after(() => {
    sql(`drop function if exists public.lq_test_once_add(integer, boolean);
         drop function if exists public.lq_test_once_leave(integer);
         drop function if exists public.lq_test_once_left();
         drop table if exists public.lq_test_once;`);
  });

  test('a check that fails only at the commit refuses the request and keeps nothing', async () => {
    const refused = await burst((i) => call('lq_test_once_add', { p: 1000 + i, p_twice: true }));
    for (const r of refused) assert.deepEqual([r.status, r.json.code], [409, '23505'], r.text);
    assert.equal(sql('select count(*) from public.lq_test_once')[0][0], '0');
    // The same connections commit the next requests.
    const kept = await burst((i) => call('lq_test_once_add', { p: i, p_twice: false }));
    for (const [i, r] of kept.entries()) assert.deepEqual([r.status, r.json], [200, i], r.text);
    assert.equal(sql('select count(*) from public.lq_test_once where id >= 0')[0][0], '40');
  });

  test('a failed request leaves neither its rows nor its settings to the next', async () => {
    const failed = await burst((i) => call('lq_test_once_leave', { p: i + 1 }));
    for (const r of failed) assert.deepEqual([r.status, r.json.code], [400, 'P0001'], r.text);
    assert.equal(sql('select count(*) from public.lq_test_once where id < 0')[0][0], '0');
    for (const r of await burst(() => call('lq_test_once_left', {})))
      assert.deepEqual([r.status, r.json], [200, ''], r.text);
  });
});
