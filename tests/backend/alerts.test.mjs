import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';

import { addMember, lit, makeOrg, makeUser, raw, signedIn, sql } from './helpers.mjs';

const fixedUtc = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z$/;

function notify(user, org, kind, resource, at = 'now()') {
  return sql(`insert into public.lq_notifications (user_id, org_id, kind, title, resource_id, created_at)
              values (${lit(user)}, ${lit(org)}, ${lit(kind)}, 'Job update', ${lit(resource)}, ${at}) returning id`)[0][0];
}
function activity(user, org, kind, resource, at = 'now()') {
  return sql(`insert into public.lq_activity_alerts (user_id, org_id, kind, resource_id, created_at)
              values (${lit(user)}, ${lit(org)}, ${lit(kind)}, ${lit(resource)}, ${at}) returning id`)[0][0];
}

const w = {};
before(async () => {
  w.org = makeOrg('Feed Org');
  w.other = makeOrg('Other Org');
  w.me = makeUser('feed');
  w.you = makeUser('feed-other');
  addMember(w.org, w.me.id, 'dispatcher');
  addMember(w.other, w.me.id, 'viewer');
  addMember(w.org, w.you.id, 'driver');
  w.token = (await signedIn(w.me)).session.access_token;
  w.yourToken = (await signedIn(w.you)).session.access_token;
});

const feed = async (token = w.token) => {
  const r = await raw('/rest/v1/rpc/lq_alert_feed', { method: 'POST', token, body: {} });
  assert.equal(r.status, 200);
  return r;
};

describe('alert feed', () => {
  test('rows of both kinds, every field a JSON string, newest first, fixed UTC time form', async () => {
    const job = '4f1c2d3e-0000-4000-8000-00000000abcd';
    const a = notify(w.me.id, w.org, 'created', job, "'2026-03-01T10:00:00.5Z'");
    const b = activity(w.me.id, w.org, 'bid', 'thread-1', "'2026-03-01T10:00:01Z'");
    const c = activity(w.me.id, w.other, 'listing', 'listing-9', "'2026-03-01T09:59:59.999999Z'");
    notify(w.you.id, w.org, 'issue', job); // someone else's

    const { json, text } = await feed();
    assert.deepEqual(json.map((r) => r.id), [b, a, c]);
    for (const row of json) {
      assert.deepEqual(Object.keys(row), ['id', 'created_at', 'kind', 'org_id', 'resource_id']);
      for (const v of Object.values(row)) assert.equal(typeof v, 'string');
      assert.match(row.created_at, fixedUtc);
    }
    assert.equal(json[1].created_at, '2026-03-01T10:00:00.500000Z');
    assert.deepEqual(json[0], { id: b, created_at: '2026-03-01T10:00:01.000000Z', kind: 'bid', org_id: w.org, resource_id: 'thread-1' });
    assert.equal(json[1].resource_id, job);
    // Byte order of the time texts is time order.
    const times = json.map((r) => r.created_at);
    assert.deepEqual([...times].sort().reverse(), times);
    assert.ok(text.startsWith('['));
  });

  test('reading an alert removes it from the feed; reading it again or another user\'s changes nothing', async () => {
    const id = activity(w.me.id, w.org, 'message', 'thread-2');
    const yours = notify(w.you.id, w.org, 'complete', 'job-7');
    assert.ok((await feed()).json.some((r) => r.id === id));

    for (let i = 0; i < 2; i++) {
      const r = await raw('/rest/v1/rpc/lq_alert_read', { method: 'POST', token: w.token, body: { p_id: id } });
      assert.equal(r.status, 204);
    }
    assert.ok(!(await feed()).json.some((r) => r.id === id));

    const r = await raw('/rest/v1/rpc/lq_alert_read', { method: 'POST', token: w.token, body: { p_id: yours } });
    assert.equal(r.status, 204);
    assert.ok((await feed(w.yourToken)).json.some((x) => x.id === yours));

    const bad = await raw('/rest/v1/rpc/lq_alert_read', { method: 'POST', token: w.token, body: { p_id: 'not-a-uuid' } });
    assert.equal(bad.status, 400);
    assert.equal(bad.json.code, '22P02');
  });

  test('alerts of an organisation the user left are not served', async () => {
    const org = makeOrg('Left Org');
    const u = makeUser('leaver');
    addMember(org, u.id, 'driver');
    const token = (await signedIn(u)).session.access_token;
    const id = notify(u.id, org, 'cancel', 'job-1');
    assert.deepEqual((await feed(token)).json.map((r) => r.id), [id]);
    sql(`update public.lq_members set active = false where user_id = ${lit(u.id)}`);
    assert.deepEqual((await feed(token)).json, []);
  });

  test('the feed needs a signed-in user', async () => {
    const r = await raw('/rest/v1/rpc/lq_alert_feed', { method: 'POST', body: {} });
    assert.equal(r.status, 401);
    assert.equal(r.json.code, '42501');
  });

  test('alert tables are not readable across users', async () => {
    const r = await raw('/rest/v1/lq_activity_alerts?select=user_id', { token: w.yourToken });
    assert.equal(r.status, 200);
    assert.ok(r.json.every((x) => x.user_id === w.you.id));
  });
});

describe('inbox notifications', () => {
  test('pages of 25, newest first, unread filter, membership checked', async () => {
    const org = makeOrg('Inbox Org');
    const u = makeUser('inbox');
    addMember(org, u.id, 'owner');
    const token = (await signedIn(u)).session.access_token;
    sql(`insert into public.lq_notifications (user_id, org_id, kind, title, resource_id, created_at)
         select ${lit(u.id)}, ${lit(org)}, 'created', 'Job ' || g, 'job-' || g, timestamptz '2026-01-01' + g * interval '1 minute'
           from generate_series(1, 30) g`);
    sql(`update public.lq_notifications set read_at = now() where user_id = ${lit(u.id)} and title in ('Job 30', 'Job 29')`);
    const call = (body) => raw('/rest/v1/rpc/lq_notifications', { method: 'POST', token, body });
    const p0 = await call({ p_org: org, p_page: 0, p_unread: false });
    assert.equal(p0.status, 200);
    assert.equal(p0.json.length, 25);
    assert.equal(p0.json[0].title, 'Job 30');
    assert.deepEqual(Object.keys(p0.json[0]), ['id', 'kind', 'title', 'created_at', 'read_at']);
    assert.match(p0.json[0].read_at, fixedUtc);
    assert.equal(p0.json[2].read_at, null);
    const p1 = await call({ p_org: org, p_page: 1, p_unread: false });
    assert.equal(p1.json.length, 5);
    const unread = await call({ p_org: org, p_page: 0, p_unread: true });
    assert.equal(unread.json[0].title, 'Job 28');
    const stranger = await raw('/rest/v1/rpc/lq_notifications', { method: 'POST', token: w.token, body: { p_org: org, p_page: 0, p_unread: false } });
    assert.equal(stranger.status, 403);
    assert.equal(stranger.json.code, '42501');
    const negative = await call({ p_org: org, p_page: -1, p_unread: false });
    assert.equal(negative.json.code, '22023');

    const id = p0.json[3].id;
    assert.equal((await raw('/rest/v1/rpc/lq_notification_read', { method: 'POST', token, body: { p_id: id } })).status, 204);
    const after = await call({ p_org: org, p_page: 0, p_unread: true });
    assert.ok(!after.json.some((r) => r.id === id));
  });
});

describe('live preferences', () => {
  test('defaults, saving, refusing other values, per user', async () => {
    const u = makeUser('prefs');
    const token = (await signedIn(u)).session.access_token;
    const read = () => raw('/rest/v1/rpc/lq_live_preferences', { method: 'POST', token, body: {} });
    assert.deepEqual((await read()).json, { refreshSeconds: 60, soundEnabled: true });

    const saved = await raw('/rest/v1/rpc/lq_live_preferences_save', { method: 'POST', token, body: { p_refresh_seconds: 300, p_sound_enabled: false } });
    assert.equal(saved.status, 200);
    assert.deepEqual(saved.json, { refreshSeconds: 300, soundEnabled: false });
    assert.deepEqual((await read()).json, { refreshSeconds: 300, soundEnabled: false });

    for (const body of [
      { p_refresh_seconds: 30, p_sound_enabled: true },
      { p_refresh_seconds: 60, p_sound_enabled: null },
      { p_refresh_seconds: 60.5, p_sound_enabled: true },
    ]) {
      const r = await raw('/rest/v1/rpc/lq_live_preferences_save', { method: 'POST', token, body });
      assert.equal(r.status, 400, JSON.stringify(body));
      assert.match(r.json.code, /^22/);
    }
    assert.deepEqual((await read()).json, { refreshSeconds: 300, soundEnabled: false });
    // Another user still has the defaults.
    assert.deepEqual((await raw('/rest/v1/rpc/lq_live_preferences', { method: 'POST', token: w.token, body: {} })).json.refreshSeconds, 60);
  });
});
