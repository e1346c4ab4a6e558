// The account area through the pages' client library: who reads which relation, who may call
// which function and use the document bucket (two organisations with every role, an outsider, a
// reviewer and a caller without a session), and what each function answers and refuses, with the
// exact words the account pages map.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { before, describe, test } from 'node:test';

import { addMember, client, lit, mailCount, makeOrg, makeUser, password, raw, serviceKey, signedIn, sql } from './helpers.mjs';

const roles = ['owner', 'dispatcher', 'driver', 'viewer', 'billing'];
const bucket = 'lornav-verification';
const pdf = (size = 64) => Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.alloc(Math.max(0, size - 9), 0x20)]);
const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);
const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46]);

// Everyone of the fixture: A.owner … B.billing, A.owner2 (a second owner of A), outsider,
// reviewer, and anon (the publishable key alone).
const w = { A: {}, B: {} };
const actors = [];

async function person(label, prefix) {
  const user = makeUser(prefix);
  const { client: c } = await signedIn(user);
  return { label, ...user, c };
}

before(async () => {
  w.orgA = makeOrg('Alfa Account', 'carrier');
  w.orgB = makeOrg('Beta Account', 'customer');
  // Everyone made in one statement and signed in side by side: the fixture is large.
  const cast = [
    ...['A', 'B'].flatMap((org) => roles.map((role) => ({ label: `${org}.${role}`, org, role }))),
    { label: 'A.owner2', org: 'A', role: 'owner' },
    { label: 'outsider' },
    { label: 'reviewer' },
  ];
  const emails = cast.map((p) => `${p.label.toLowerCase().replace('.', '-')}-${randomUUID()}@example.test`);
  const ids = sql(`insert into auth.users (email, encrypted_password, email_confirmed_at)
                   select e, auth._password_hash(${lit(password)}), now() from unnest(array[${emails.map(lit).join(', ')}]) e
                   returning id, email`);
  const idOf = new Map(ids.map(([id, email]) => [email, id]));
  const people = await Promise.all(
    cast.map(async (p, i) => {
      const user = { id: idOf.get(emails[i]), email: emails[i] };
      return { ...p, ...user, c: (await signedIn(user)).client };
    }),
  );
  const orgId = { A: w.orgA, B: w.orgB };
  sql(`insert into public.lq_members (org_id, user_id, role, can_accept) values
       ${people.filter((p) => p.org).map((p) => `(${lit(orgId[p.org])}, ${lit(p.id)}, '${p.role}', ${p.role === 'dispatcher'})`).join(', ')};
       insert into app.reviewers (user_id) values (${lit(people.find((p) => p.label === 'reviewer').id)})`);
  for (const p of people) {
    if (p.label === 'A.owner2') w.A.owner2 = p;
    else if (p.org) w[p.org][p.role] = p;
    else w[p.label] = p;
    if (p.label !== 'A.owner2') actors.push(p);
  }
  w.anon = { label: 'anon', c: client() };
  actors.push(w.anon);
});

const rpc = (who, name, args) => who.c.rpc(name, args);
const codeOf = (r) => (r.error ? r.error.code : null);
const messageOf = (r) => (r.error ? r.error.message : null);
const statusOf = (error) => (error ? String(error.statusCode ?? error.status) : null);
const upload = (who, path, bytes, contentType) =>
  who.c.storage.from(bucket).upload(path, bytes, { contentType });
const docPath = (who, org, ext = 'pdf') => `${who.id}/${org}/${randomUUID()}.${ext}`;

// A document uploaded and recorded by an owner; answers the request id and the path.
async function submitted(owner, org, { kind = 'identity', subject = 'Person' } = {}) {
  const path = docPath(owner, org);
  const up = await upload(owner, path, pdf(), 'application/pdf');
  assert.equal(up.error, null);
  const r = await rpc(owner, 'lq_verification_submit', { p_org: org, p_kind: kind, p_subject: subject, p_path: path });
  assert.equal(r.error, null);
  return { id: r.data, path };
}

const isA = (a, ...rs) => a.org === 'A' && rs.includes(a.role);

describe('who reads the account relations', () => {
  test('each actor sees exactly the rows the access rules give it', async () => {
    const invite = await rpc(w.A.owner, 'lq_invite', { p_org: w.orgA, p_email: `rel-${randomUUID()}@example.test`, p_role: 'viewer' });
    assert.equal(invite.error, null);
    const request = await submitted(w.A.owner, w.orgA);
    const requestB = await submitted(w.B.owner, w.orgB);
    for (const a of actors.filter((x) => x.org === 'A')) {
      sql(`insert into public.lq_ai_seats (org_id, user_id, enabled) values (${lit(w.orgA)}, ${lit(a.id)}, ${a.role === 'driver'})
           on conflict do nothing`);
    }
    const relations = [
      ['lq_invites', 'org_id', (a) => isA(a, 'owner')],
      ['lq_ai_wallets', 'org_id', (a) => isA(a, 'owner', 'billing')],
      ['lq_verification_requests', 'id', (a) => a.org === 'A' || a === w.reviewer, request.id],
    ];
    for (const a of actors) {
      for (const [relation, column, sees, value = w.orgA] of relations) {
        const r = await a.c.from(relation).select('*').eq(column, value);
        if (a === w.anon) {
          assert.ok(r.error || r.data.length === 0, relation);
          continue;
        }
        assert.equal(r.error, null, `${a.label} ${relation}`);
        assert.equal(r.data.length, sees(a) ? 1 : 0, `${a.label} reads ${relation}`);
      }
      if (a === w.anon) continue;
      // Seats: one's own row only, never a colleague's.
      const seats = await a.c.from('lq_ai_seats').select('user_id,enabled').eq('org_id', w.orgA);
      assert.deepEqual(seats.data, a.org === 'A' ? [{ user_id: a.id, enabled: a.role === 'driver' }] : [], `${a.label} seats`);
      // The reviewer queue reads across organisations; members see only their own.
      const queue = await a.c.from('lq_verification_requests').select('id').in('id', [request.id, requestB.id]);
      const expected = a === w.reviewer ? 2 : a.org ? 1 : 0;
      assert.equal(queue.data.length, expected, `${a.label} queue`);
    }
    // The private tables are out of reach of REST, the token hash included.
    for (const name of ['invite_secrets', 'verification_history', 'member_profiles']) {
      const r = await w.A.owner.c.from(name).select('*');
      assert.ok(r.error, name);
    }
  });
});

describe('who may call the account functions', () => {
  test('rights by role, organisation and reviewer flag; refusals are 42501', async () => {
    const [[version]] = sql(`select coalesce((select version from app.member_profiles where org_id = ${lit(w.orgA)}), 0)`);
    const foreign = (await rpc(w.B.owner, 'lq_invite', { p_org: w.orgB, p_email: 'calls-b@example.test', p_role: 'driver' })).data.token;
    const invitation = await rpc(w.A.owner, 'lq_invite', { p_org: w.orgA, p_email: 'calls-a@example.test', p_role: 'driver' });
    const [[invitationId]] = sql(`select invite_id from app.invite_secrets where token_hash = app.token_hash(${lit(invitation.data.token)})`);
    const signedInAtAll = (a) => a !== w.anon;
    // [function, arguments (or a function of the caller), who passes the rights check, the code
    // those get when the call fails for another reason]
    const calls = [
      ['lq_team', { p_org: w.orgA }, (a) => isA(a, 'owner')],
      ['lq_revoke_invite', { p_id: invitationId }, (a) => isA(a, 'owner')],
      ['lq_invite_preview', { p_token: foreign }, signedInAtAll, 'P0001'],
      ['lq_accept_invite', { p_token: foreign }, signedInAtAll, 'P0001'],
      ['lq_verification_submit', (a) => ({ p_org: w.orgA, p_kind: 'identity', p_subject: 'S', p_path: `${a.id ?? randomUUID()}/${w.orgA}/${randomUUID()}.pdf` }), (a) => isA(a, 'owner'), 'P0001'],
      ['lq_thread_labels', { p_org: w.orgA }, (a) => a.org === 'A'],
      ['lq_verification_summary', { p_org: w.orgA }, (a) => a !== w.anon],
      ['lq_member_profile', { p_org: w.orgA }, signedInAtAll],
      ['lq_forwarder_settings', { p_org: w.orgA }, (a) => isA(a, 'owner', 'dispatcher')],
      ['lq_forwarder_settings', { p_org: w.orgA, p_modes: ['road'], p_scopes: [] }, (a) => isA(a, 'owner')],
      ['lq_ai_limit', { p_org: w.orgA, p_limit: 40 }, (a) => isA(a, 'owner')],
      ['lq_invite', { p_org: w.orgA, p_email: 'calls@example.test', p_role: 'viewer' }, (a) => isA(a, 'owner')],
      ['lq_update_member', { p_org: w.orgA, p_user: w.A.viewer.id, p_role: 'viewer', p_active: true, p_accept: false, p_ai: false }, (a) => isA(a, 'owner')],
      ['lq_save_member_profile', { p_org: w.orgA, p_avatar: '', p_bio: 'Calls', p_version: Number(version) }, (a) => isA(a, 'owner')],
      ['lq_is_reviewer', {}, (a) => a !== w.anon],
    ];
    for (const [name, argsOf, allowed, failure = null] of calls) {
      for (const a of actors) {
        const args = typeof argsOf === 'function' ? argsOf(a) : argsOf;
        const r = await rpc(a, name, args);
        assert.equal(codeOf(r), allowed(a) ? failure : '42501', `${a.label} ${name} ${JSON.stringify(args)}: ${messageOf(r)}`);
        if (name === 'lq_is_reviewer' && allowed(a)) assert.equal(r.data, a === w.reviewer, a.label);
      }
    }
  });

  test('only reviewers review and revoke, and never for an organisation they belong to', async () => {
    const { id } = await submitted(w.A.owner, w.orgA);
    for (const a of actors.filter((x) => x !== w.reviewer)) {
      const r = await rpc(a, 'lq_verification_review', { p_id: id, p_approve: true, p_reason: 'Looks fine', p_valid_until: null });
      assert.equal(codeOf(r), '42501', a.label);
      const v = await rpc(a, 'lq_verification_revoke', { p_id: id, p_reason: 'No longer' });
      assert.equal(codeOf(v), '42501', a.label);
    }
    // A reviewer who is also a member (even a removed one) of the organisation.
    const insider = await person('insider', 'reviewer-insider');
    sql(`insert into app.reviewers (user_id) values (${lit(insider.id)})`);
    addMember(w.orgA, insider.id, 'viewer', { active: false });
    const own = await rpc(insider, 'lq_verification_review', { p_id: id, p_approve: true, p_reason: 'My own', p_valid_until: null });
    assert.equal(codeOf(own), '42501');
    const [[status]] = sql(`select status from public.lq_verification_requests where id = ${lit(id)}`);
    assert.equal(status, 'pending');
    // The owner of A is made a reviewer: still not for A.
    sql(`insert into app.reviewers (user_id) values (${lit(w.A.owner2.id)})`);
    try {
      const self = await rpc(w.A.owner2, 'lq_verification_review', { p_id: id, p_approve: true, p_reason: 'Mine', p_valid_until: null });
      assert.equal(codeOf(self), '42501');
    } finally {
      sql(`delete from app.reviewers where user_id = ${lit(w.A.owner2.id)}`);
    }
    const ok = await rpc(w.reviewer, 'lq_verification_review', { p_id: id, p_approve: true, p_reason: 'Looks fine', p_valid_until: null });
    assert.equal(ok.error, null);
  });
});

describe('the document bucket', () => {
  test('only an owner uploads, under their own id and an organisation they own', async () => {
    for (const a of actors) {
      const up = await upload(a, docPath(a === w.anon ? w.outsider : a, w.orgA), pdf(), 'application/pdf');
      if (a === w.anon) assert.ok(up.error);
      else assert.equal(statusOf(up.error), isA(a, 'owner') ? null : '403', a.label);
    }
    const elsewhere = [
      [docPath(w.A.owner2, w.orgA), 'another user\'s folder'],
      [docPath(w.A.owner, w.orgB), 'an organisation the caller does not own'],
      [`${w.A.owner.id}/${w.orgA}/document.pdf`, 'a name that is not a fresh id'],
      [`${w.A.owner.id}/${w.orgA}/${randomUUID()}.exe`, 'another extension'],
      [`${w.A.owner.id}/${randomUUID()}.pdf`, 'without the organisation'],
    ];
    for (const [path, why] of elsewhere) {
      const up = await upload(w.A.owner, path, pdf(), 'application/pdf');
      assert.equal(statusOf(up.error), '403', why);
    }
  });

  test('8,388,608 bytes are accepted, one more is not; types and leading bytes are checked; no overwrite', async () => {
    const owner = w.A.owner;
    const exact = await upload(owner, docPath(owner, w.orgA), pdf(8_388_608), 'application/pdf');
    assert.equal(exact.error, null);
    const over = await upload(owner, docPath(owner, w.orgA), pdf(8_388_609), 'application/pdf');
    assert.equal(statusOf(over.error), '413');
    const cases = [
      [pdf(), 'application/pdf', 'pdf', null],
      [png, 'image/png', 'png', null],
      [jpeg, 'image/jpeg', 'jpg', null],
      [png, 'application/pdf', 'pdf', '415'],
      [pdf(), 'image/png', 'png', '415'],
      [Buffer.from([0xff, 0xd8, 0x00, 0x00]), 'image/jpeg', 'jpg', '415'],
      [Buffer.from('%PDF'), 'application/pdf', 'pdf', '415'],
      [Buffer.alloc(0), 'application/pdf', 'pdf', '415'],
      [Buffer.from('plain text'), 'text/plain', 'pdf', '415'],
    ];
    for (const [bytes, type, ext, status] of cases) {
      const up = await upload(owner, docPath(owner, w.orgA, ext), bytes, type);
      assert.equal(up.error ? statusOf(up.error) : null, status, `${type} ${bytes.subarray(0, 4).toString('hex')}`);
    }
    const path = docPath(owner, w.orgA);
    assert.equal((await upload(owner, path, pdf(), 'application/pdf')).error, null);
    const again = await upload(owner, path, pdf(100), 'application/pdf');
    assert.equal(statusOf(again.error), '409');
  });

  test('the applicant and reviewers download; colleagues, other owners and outsiders do not', async () => {
    const { path } = await submitted(w.A.owner, w.orgA);
    const readers = [...actors, w.A.owner2];
    for (const a of readers) {
      const r = await a.c.storage.from(bucket).download(path);
      const allowed = a === w.A.owner || a === w.reviewer;
      assert.equal(r.error === null, allowed, a.label);
      if (allowed) assert.ok(Buffer.from(await r.data.arrayBuffer()).subarray(0, 5).equals(Buffer.from('%PDF-')));
    }
    // Nobody removes a document over HTTP.
    const removed = await w.A.owner.c.storage.from(bucket).remove([path]);
    assert.deepEqual(removed.data ?? [], []);
  });

  test('documents nobody recorded are swept after a day, only by the function service', () => {
    const owner = w.A.owner.id;
    // Written and swept in one transaction, so that the function service's own periodic sweep
    // cannot take the old document between the two.
    const statements = [];
    const make = (hours, recorded) => {
      const id = randomUUID();
      const name = `${owner}/${w.orgA}/${randomUUID()}.pdf`;
      statements.push(`insert into storage.objects (id, bucket_id, name, owner, mime_type, size, created_at)
                       values (${lit(id)}, '${bucket}', ${lit(name)}, ${lit(owner)}, 'application/pdf', 10, now() - interval '${hours} hours')`);
      if (recorded) {
        statements.push(`insert into public.lq_verification_requests (org_id, applicant, kind, subject, path, created_at)
             values (${lit(w.orgA)}, ${lit(owner)}, 'identity', 'Kept', ${lit(name)}, now() - interval '${hours} hours')`);
      }
      return id;
    };
    const old = make(25, false);
    const kept = make(25, true);
    const young = make(23, false);
    const other = randomUUID();
    statements.push(`insert into storage.buckets (id) values ('lornav-sweep-other') on conflict do nothing`);
    statements.push(`insert into storage.objects (id, bucket_id, name, owner, mime_type, size, created_at)
                     values (${lit(other)}, 'lornav-sweep-other', ${lit(`${owner}/x.pdf`)}, ${lit(owner)}, 'application/pdf', 1, now() - interval '3 days')`);
    assert.throws(() => sql(`set role authenticated; select app.verification_sweep()`), /permission denied/);
    const swept = sql(`${statements.join(';\n')}; set role lornavi_functions; select app.verification_sweep()`).flat();
    assert.ok(swept.includes(old));
    for (const id of [kept, young, other]) assert.ok(!swept.includes(id), id);
    const left = sql(`select id from storage.objects where id in (${[old, kept, young, other].map(lit).join(', ')})`).flat();
    assert.deepEqual(left.sort(), [kept, young, other].sort());
  });
});

describe('registration of a profile', () => {
  const form = (overrides = {}) => ({
    p_account_type: 'business',
    p_registration: ' 12345678 ',
    p_name: ' Nova Trans ',
    p_country: ' rs ',
    p_kind: 'carrier',
    ...overrides,
  });

  test('organisation, owner membership and wallet at once; an identical repeat answers the same id', async () => {
    const me = await person('registrant', 'registrant');
    const first = await rpc(me, 'lq_register_profile', form());
    assert.equal(first.error, null);
    const org = first.data;
    const orgs = await me.c.from('lq_organizations').select('id,name,country,kind,account_type');
    assert.deepEqual(orgs.data, [{ id: org, name: 'Nova Trans', country: 'RS', kind: 'carrier', account_type: 'business' }]);
    const own = await me.c.from('lq_members').select('role,can_accept').eq('org_id', org).eq('user_id', me.id).eq('active', true).single();
    assert.deepEqual(own.data, { role: 'owner', can_accept: true });
    const wallet = await me.c.from('lq_ai_wallets').select('balance,monthly_limit,spent,month').eq('org_id', org).single();
    assert.equal(wallet.error, null);
    assert.match(wallet.data.month, /^\d{4}-\d{2}-01$/);

    // The same form again (a retry after a lost answer), also written slightly differently.
    const repeat = await rpc(me, 'lq_register_profile', form({ p_name: 'Nova Trans', p_country: 'RS' }));
    assert.equal(repeat.data, org);
    const other = await rpc(me, 'lq_register_profile', form({ p_name: 'Nova Trans 2' }));
    assert.notEqual(other.data, org);
    // Another caller with the same form gets an organisation of their own.
    const you = await person('registrant-2', 'registrant');
    const yours = await rpc(you, 'lq_register_profile', form());
    assert.notEqual(yours.data, org);
    // After ten minutes the same form makes a new organisation.
    sql(`update app.profile_registrations set created_at = created_at - interval '11 minutes' where caller = ${lit(me.id)}`);
    const later = await rpc(me, 'lq_register_profile', form());
    assert.notEqual(later.data, org);
    const [[count]] = sql(`select count(*) from public.lq_members where user_id = ${lit(me.id)}`);
    assert.equal(count, '3');
  });

  test('every form limit is checked again and a refused form writes nothing', async () => {
    const me = await person('registrant-bad', 'registrant');
    const cases = [
      [{ p_name: 'N' }, 'invalid_name'],
      [{ p_name: 'N'.repeat(161) }, 'invalid_name'],
      [{ p_country: 'SRB' }, 'invalid_country'],
      [{ p_country: '1A' }, 'invalid_country'],
      [{ p_kind: 'shipper' }, 'invalid_kind'],
      [{ p_account_type: 'individual', p_registration: '', p_kind: 'agent' }, 'invalid_kind'],
      [{ p_account_type: 'company' }, 'invalid_account_type'],
      [{ p_registration: '   ' }, 'invalid_registration'],
      [{ p_registration: 'R'.repeat(101) }, 'invalid_registration'],
      [{ p_account_type: 'individual', p_registration: '123', p_kind: 'customer' }, 'invalid_registration'],
    ];
    for (const [overrides, message] of cases) {
      const r = await rpc(me, 'lq_register_profile', form(overrides));
      assert.equal(codeOf(r), '22023', JSON.stringify(overrides));
      assert.equal(messageOf(r), message, JSON.stringify(overrides));
    }
    const ok = await rpc(me, 'lq_register_profile', form({ p_account_type: 'individual', p_registration: '', p_kind: 'customer', p_name: 'Ja' }));
    assert.equal(ok.error, null);
    const [[orgs]] = sql(`select count(*) from public.lq_members where user_id = ${lit(me.id)}`);
    assert.equal(orgs, '1');

    // An account whose address is not confirmed yet.
    const unconfirmed = await person('unconfirmed', 'unconfirmed');
    sql(`update auth.users set email_confirmed_at = null where id = ${lit(unconfirmed.id)}`);
    const r = await rpc(unconfirmed, 'lq_register_profile', form());
    assert.equal(codeOf(r), '42501');
  });
});

describe('invitations', () => {
  const invite = (owner, email, role = 'driver', org = w.orgA) => rpc(owner, 'lq_invite', { p_org: org, p_email: email, p_role: role });
  const preview = (who, token) => rpc(who, 'lq_invite_preview', { p_token: token });
  const accept = (who, token) => rpc(who, 'lq_accept_invite', { p_token: token });

  test('prepared, previewed and accepted by the invited address only, whatever its case', async () => {
    const guest = await person('guest', 'guest');
    const stranger = await person('stranger', 'stranger');
    const prepared = await invite(w.A.owner, `  ${guest.email.toUpperCase()} `);
    assert.equal(prepared.error, null);
    const { token } = prepared.data;
    assert.match(token, /^[a-f0-9-]{72}$/i);
    assert.equal(mailCount(guest.email), 0);
    const [[email, days, hashed]] = sql(`select i.email, round(extract(epoch from i.expires_at - now()) / 86400),
                                               s.token_hash <> ${lit(token)}
                                          from public.lq_invites i join app.invite_secrets s on s.invite_id = i.id
                                         where s.token_hash = app.token_hash(${lit(token)})`);
    assert.deepEqual([email, days, hashed], [guest.email, '7', 't']);
    const [[plain]] = sql(`select count(*) from public.lq_invites i join app.invite_secrets s on s.invite_id = i.id
                            where position(${lit(token)} in i::text || s::text) > 0`);
    assert.equal(plain, '0');

    // Another account learns nothing: neither the organisation nor whether the code exists.
    for (const t of [token, `  ${token.toUpperCase()}  `]) {
      for (const call of [preview, accept]) {
        const r = await call(stranger, t);
        assert.deepEqual([codeOf(r), messageOf(r)], ['P0001', 'invalid_invitation']);
      }
    }
    const unknown = await preview(guest, `${randomUUID()}${randomUUID()}`);
    assert.equal(messageOf(unknown), 'invalid_invitation');

    const shown = await preview(guest, ` ${token.toUpperCase()} `);
    assert.deepEqual(shown.data, { organization: 'Alfa Account', role: 'driver' });
    const joined = await accept(guest, token);
    assert.equal(joined.data, w.orgA);
    const own = await guest.c.from('lq_members').select('role,can_accept').eq('org_id', w.orgA).eq('user_id', guest.id).eq('active', true).single();
    assert.deepEqual(own.data, { role: 'driver', can_accept: false });
    const again = await accept(guest, token);
    assert.deepEqual([codeOf(again), messageOf(again)], ['P0001', 'already_member']);
    // Accepted invitations leave the owner's open list.
    const open = await w.A.owner.c.from('lq_invites').select('id').eq('org_id', w.orgA).eq('revoked', false).is('accepted_by', null).eq('email', guest.email);
    assert.deepEqual(open.data, []);
  });

  test('expired, revoked, unconfirmed and already-member cases', async () => {
    const guest = await person('guest-2', 'guest');
    const expired = (await invite(w.A.owner, guest.email)).data.token;
    sql(`update public.lq_invites set expires_at = now() - interval '1 second'
          where id = (select invite_id from app.invite_secrets where token_hash = app.token_hash(${lit(expired)}))`);
    const revoked = (await invite(w.A.owner, guest.email)).data.token;
    const [[revokedId]] = sql(`select invite_id from app.invite_secrets where token_hash = app.token_hash(${lit(revoked)})`);
    // Only an owner of the invitation's organisation revokes; revoking twice is fine.
    assert.equal(codeOf(await rpc(w.A.dispatcher, 'lq_revoke_invite', { p_id: revokedId })), '42501');
    assert.equal(codeOf(await rpc(w.B.owner, 'lq_revoke_invite', { p_id: revokedId })), '42501');
    assert.equal((await rpc(w.A.owner, 'lq_revoke_invite', { p_id: revokedId })).error, null);
    assert.equal((await rpc(w.A.owner, 'lq_revoke_invite', { p_id: revokedId })).error, null);
    for (const token of [expired, revoked, 'short', '']) {
      for (const call of [preview, accept]) {
        const r = await call(guest, token);
        assert.deepEqual([codeOf(r), messageOf(r)], ['P0001', 'invalid_invitation'], token);
      }
    }
    // The right address, but not confirmed (yet).
    const open = (await invite(w.A.owner, guest.email)).data.token;
    sql(`update auth.users set email_confirmed_at = null where id = ${lit(guest.id)}`);
    assert.equal(messageOf(await preview(guest, open)), 'invalid_invitation');
    assert.equal(messageOf(await accept(guest, open)), 'invalid_invitation');
    sql(`update auth.users set email_confirmed_at = now() where id = ${lit(guest.id)}`);
    assert.equal((await accept(guest, open)).data, w.orgA);

    // An active member's address cannot be invited again; owners are never invited.
    const member = await invite(w.A.owner, w.A.viewer.email.toUpperCase());
    assert.deepEqual([codeOf(member), messageOf(member)], ['P0001', 'already_member']);
    for (const [role, email] of [['owner', 'x@example.test'], ['boss', 'x@example.test'], ['viewer', 'not an address'], ['viewer', `${'a'.repeat(250)}@x.rs`]]) {
      const r = await invite(w.A.owner, email, role);
      assert.equal(codeOf(r), '22023', `${role} ${email}`);
    }
    const [[count]] = sql(`select count(*) from public.lq_invites where email = 'x@example.test'`);
    assert.equal(count, '0');
  });

  test('a removed member comes back through a new invitation, in its role and without old rights', async () => {
    const back = await person('returning', 'returning');
    addMember(w.orgA, back.id, 'dispatcher', { canAccept: true });
    sql(`insert into public.lq_ai_seats (org_id, user_id, enabled) values (${lit(w.orgA)}, ${lit(back.id)}, true)`);
    const removed = await rpc(w.A.owner, 'lq_update_member', { p_org: w.orgA, p_user: back.id, p_role: 'dispatcher', p_active: false, p_accept: false, p_ai: false });
    assert.equal(removed.error, null);
    assert.equal((await back.c.from('lq_organizations').select('id')).data.length, 0);
    sql(`update public.lq_ai_seats set enabled = true where user_id = ${lit(back.id)}`);
    const token = (await invite(w.A.owner, back.email, 'viewer')).data.token;
    assert.equal((await accept(back, token)).data, w.orgA);
    const [[role, active, canAccept, seat]] = sql(`select m.role, m.active, m.can_accept, s.enabled from public.lq_members m
      left join public.lq_ai_seats s using (org_id, user_id) where m.org_id = ${lit(w.orgA)} and m.user_id = ${lit(back.id)}`);
    assert.deepEqual([role, active, canAccept, seat], ['viewer', 't', 'f', 'f']);
  });
});

describe('member changes', () => {
  const change = (by, user, role, { active = true, accept = false, ai = false, org = w.orgA } = {}) =>
    rpc(by, 'lq_update_member', { p_org: org, p_user: user, p_role: role, p_active: active, p_accept: accept, p_ai: ai });
  const row = (user) =>
    sql(`select m.role, m.active, m.can_accept, coalesce(s.enabled, false) from public.lq_members m
           left join public.lq_ai_seats s using (org_id, user_id) where m.org_id = ${lit(w.orgA)} and m.user_id = ${lit(user)}`)[0];

  test('role, access, acceptance right and seat are set by an owner', async () => {
    const p = await person('changed', 'changed');
    addMember(w.orgA, p.id, 'driver');
    assert.equal((await change(w.A.owner, p.id, 'dispatcher', { accept: true, ai: true })).error, null);
    assert.deepEqual(row(p.id), ['dispatcher', 't', 't', 't']);
    const team = await rpc(w.A.owner, 'lq_team', { p_org: w.orgA });
    assert.deepEqual(team.data.find((m) => m.user_id === p.id), { user_id: p.id, email: p.email, role: 'dispatcher', active: true, can_accept: true, ai_enabled: true });
    // The acceptance right belongs to dispatchers; a removed member keeps no seat.
    assert.equal((await change(w.A.owner, p.id, 'viewer', { accept: true, ai: true })).error, null);
    assert.deepEqual(row(p.id), ['viewer', 't', 'f', 't']);
    assert.equal((await change(w.A.owner, p.id, 'viewer', { active: false, ai: true })).error, null);
    assert.deepEqual(row(p.id), ['viewer', 'f', 'f', 'f']);
    assert.ok(team.data.length >= 6 && team.data.every((m) => typeof m.email === 'string'));
  });

  test('owner rows, the caller\'s own row, the owner role and non-owners are refused, changing nothing', async () => {
    const target = await person('protected', 'protected');
    addMember(w.orgA, target.id, 'driver');
    const before = row(target.id);
    const cases = [
      [w.A.owner, target.id, 'owner', {}, 'P0001', 'owner_cannot_be_removed'],
      [w.A.owner, w.A.owner2.id, 'viewer', {}, 'P0001', 'owner_cannot_be_removed'],
      [w.A.owner, w.A.owner2.id, 'viewer', { active: false }, 'P0001', 'owner_cannot_be_removed'],
      [w.A.owner, w.A.owner.id, 'dispatcher', {}, 'P0001', 'owner_cannot_be_removed'],
      [w.A.dispatcher, target.id, 'viewer', {}, '42501', null],
      [w.B.owner, target.id, 'viewer', { org: w.orgA }, '42501', null],
      [w.B.owner, target.id, 'viewer', { org: w.orgB }, 'P0001', 'member_not_found'],
      [w.A.owner, target.id, 'chief', {}, '22023', 'invalid_role'],
    ];
    for (const [by, user, role, opts, code, message] of cases) {
      const r = await change(by, user, role, opts);
      assert.equal(codeOf(r), code, `${by.label} ${role} ${JSON.stringify(opts)}`);
      if (message) assert.equal(messageOf(r), message);
    }
    assert.deepEqual(row(target.id), before);
    const [[owners]] = sql(`select string_agg(role || active::text, ',') from public.lq_members
                            where org_id = ${lit(w.orgA)} and user_id in (${lit(w.A.owner.id)}, ${lit(w.A.owner2.id)})`);
    assert.equal(owners, 'ownertrue,ownertrue');
  });

  test('a member with an unfinished job keeps role and access', async () => {
    const busy = await person('busy-driver', 'busy');
    addMember(w.orgA, busy.id, 'driver');
    // The jobs area answers through the hook; here it knows one driver with a job (the jobs'
    // own answer is restored afterwards, jobs.test.mjs drives it with real jobs).
    const [[hookText]] = sql(`select translate(encode(convert_to(pg_get_functiondef(
                                'app.member_has_active_jobs(uuid, uuid)'::regprocedure), 'UTF8'), 'base64'), E'\\n', '')`);
    const jobsHook = Buffer.from(hookText, 'base64').toString('utf8');
    sql(`create or replace function app.member_has_active_jobs(p_org uuid, p_user uuid) returns boolean
         language sql stable set search_path = pg_catalog as $$ select p_user = ${lit(busy.id)}::uuid $$`);
    try {
      for (const [role, active] of [['driver', false], ['viewer', true]]) {
        const r = await change(w.A.owner, busy.id, role, { active });
        assert.deepEqual([codeOf(r), messageOf(r)], ['P0001', 'member_has_active_jobs']);
      }
      assert.deepEqual(row(busy.id), ['driver', 't', 'f', 'f']);
      // Granting a seat changes neither role nor access.
      assert.equal((await change(w.A.owner, busy.id, 'driver', { ai: true })).error, null);
    } finally {
      sql(jobsHook);
    }
  });
});

describe('verification', () => {
  test('submit needs the caller\'s own folder, an owned organisation and an unrecorded upload of the caller', async () => {
    const owner = w.A.owner;
    const mine = docPath(owner, w.orgA);
    assert.equal((await upload(owner, mine, pdf(), 'application/pdf')).error, null);
    const theirs = docPath(w.A.owner2, w.orgA);
    assert.equal((await upload(w.A.owner2, theirs, pdf(), 'application/pdf')).error, null);
    const submit = (who, org, path, kind = 'identity', subject = 'Person') =>
      rpc(who, 'lq_verification_submit', { p_org: org, p_kind: kind, p_subject: subject, p_path: path });
    const cases = [
      [owner, w.orgA, theirs, undefined, undefined, '22023', 'invalid_path'],
      [owner, w.orgA, `../${mine}`, undefined, undefined, '22023', 'invalid_path'],
      [owner, w.orgA, mine.replace('.pdf', '.png'), undefined, undefined, 'P0001', 'document_missing'],
      [owner, w.orgA, docPath(owner, w.orgA), undefined, undefined, 'P0001', 'document_missing'],
      [owner, w.orgB, docPath(owner, w.orgB), undefined, undefined, '42501', null],
      [w.A.dispatcher, w.orgA, mine, undefined, undefined, '42501', null],
      [owner, w.orgA, mine, 'passport', undefined, '22023', 'invalid_kind'],
      [owner, w.orgA, mine, undefined, '  ', '22023', 'invalid_subject'],
      [owner, w.orgA, mine, undefined, 'S'.repeat(101), '22023', 'invalid_subject'],
    ];
    for (const [who, org, path, kind, subject, code, message] of cases) {
      const r = await submit(who, org, path, kind, subject);
      assert.equal(codeOf(r), code, `${who.label} ${path} ${kind} ${subject}`);
      if (message) assert.equal(messageOf(r), message, path);
    }
    const first = await submit(owner, w.orgA, mine, 'identity', `  S${'x'.repeat(98)}  `);
    assert.equal(first.error, null);
    const twice = await submit(owner, w.orgA, mine);
    assert.deepEqual([codeOf(twice), messageOf(twice)], ['P0001', 'document_already_recorded']);
    const listed = await w.A.viewer.c.from('lq_verification_requests')
      .select('id,org_id,applicant,kind,subject,path,status,reason,valid_until').eq('org_id', w.orgA).order('created_at', { ascending: false }).limit(1);
    assert.deepEqual(listed.data, [{ id: first.data, org_id: w.orgA, applicant: owner.id, kind: 'identity', subject: `S${'x'.repeat(98)}`, path: mine, status: 'pending', reason: '', valid_until: null }]);

    // Individuals prove no company registration.
    const solo = await person('solo', 'solo');
    const org = (await rpc(solo, 'lq_register_profile', { p_account_type: 'individual', p_registration: '', p_name: 'Solo', p_country: 'RS', p_kind: 'carrier' })).data;
    const path = docPath(solo, org);
    assert.equal((await upload(solo, path, pdf(), 'application/pdf')).error, null);
    assert.equal(messageOf(await submit(solo, org, path, 'company')), 'invalid_kind');
    assert.equal((await submit(solo, org, path, 'vehicle_photo', 'BG-123')).error, null);
  });

  test('pending → approved → revoked, each step kept; other moves are refused', async () => {
    const { id } = await submitted(w.A.owner, w.orgA);
    const review = (approve, reason = 'Checked the document', until = null) =>
      rpc(w.reviewer, 'lq_verification_review', { p_id: id, p_approve: approve, p_reason: reason, p_valid_until: until });
    assert.equal(codeOf(await review(true, 'ok')), '22023');
    assert.equal(codeOf(await review(true, 'x'.repeat(2001))), '22023');
    assert.equal(codeOf(await review(true, 'Past date', '2020-01-01T23:59:59.000Z')), '22023');
    assert.deepEqual(messageOf(await rpc(w.reviewer, 'lq_verification_revoke', { p_id: id, p_reason: 'Too early' })), 'request_not_approved');
    const until = new Date(Date.now() + 30 * 86400_000).toISOString().slice(0, 10) + 'T23:59:59.000Z';
    assert.equal((await review(true, '  Checked the document  ', until)).error, null);
    const again = await review(false);
    assert.deepEqual([codeOf(again), messageOf(again)], ['P0001', 'request_not_pending']);
    assert.equal((await rpc(w.reviewer, 'lq_verification_revoke', { p_id: id, p_reason: 'Document withdrawn' })).error, null);
    const unknown = await rpc(w.reviewer, 'lq_verification_revoke', { p_id: randomUUID(), p_reason: 'Nothing' });
    assert.equal(messageOf(unknown), 'request_not_found');
    const history = sql(`select h.status, h.reason, h.valid_until is not null, h.actor = r.applicant
                           from app.verification_history h join public.lq_verification_requests r on r.id = h.request_id
                          where h.request_id = ${lit(id)} order by h.id`);
    assert.deepEqual(history, [
      ['pending', '', 'f', 't'],
      ['approved', 'Checked the document', 't', 'f'],
      ['revoked', 'Document withdrawn', 't', 'f'],
    ]);
    const { id: rejected } = await submitted(w.A.owner, w.orgA);
    assert.equal((await rpc(w.reviewer, 'lq_verification_review', { p_id: rejected, p_approve: false, p_reason: 'Unreadable', p_valid_until: until })).error, null);
    const [[status, validUntil]] = sql(`select status, coalesce(valid_until::text, '') from public.lq_verification_requests where id = ${lit(rejected)}`);
    assert.deepEqual([status, validUntil], ['rejected', '']);
  });

  test('the score follows the hints: only approved, unexpired requests count, vehicle documents by subject', async () => {
    const approved = (org, kind, subject = 'S', { status = 'approved', until = null } = {}) =>
      `insert into public.lq_verification_requests (org_id, applicant, kind, subject, path, status, valid_until)
       values (${lit(org)}, ${lit(w.A.owner.id)}, '${kind}', ${lit(subject)}, ${lit(randomUUID())}, '${status}', ${until ? lit(until) : 'null'});`;
    const cases = [
      ['business', 'carrier', [], 10],
      ['business', 'carrier', [['identity'], ['company'], ['vehicle_registration', 'BG-1'], ['vehicle_photo', 'bg-1 ']], 100],
      ['business', 'carrier', [['identity'], ['company'], ['vehicle_registration', 'BG-1'], ['vehicle_photo', 'BG-2']], 70],
      ['business', 'carrier', [['vehicle_registration', 'BG-1'], ['vehicle_registration', 'BG-1']], 10],
      ['business', 'customer', [['identity'], ['company']], 100],
      ['business', 'agent', [['identity']], 55],
      ['individual', 'customer', [['identity']], 100],
      ['individual', 'carrier', [['identity']], 55],
      ['individual', 'carrier', [['identity'], ['vehicle_registration', 'X'], ['vehicle_photo', 'X']], 100],
      ['business', 'customer', [['identity', 'S', { until: '2020-01-01T00:00:00Z' }], ['company']], 55],
      ['business', 'customer', [['identity', 'S', { until: '2999-01-01T00:00:00Z' }], ['company']], 100],
      ['business', 'customer', [['identity', 'S', { status: 'revoked' }], ['company', 'S', { status: 'pending' }]], 10],
      ['business', 'customer', [['identity', 'S', { status: 'rejected' }], ['company']], 55],
    ];
    const orgs = cases.map(() => randomUUID());
    sql(cases.map(([accountType, kind, requests], i) =>
      `insert into public.lq_organizations (id, name, country, kind, account_type)
       values (${lit(orgs[i])}, 'Scored', 'RS', '${kind}', '${accountType}');
       ${requests.map(([k, s, o]) => approved(orgs[i], k, s, o)).join('\n')}`).join('\n'));
    for (const [i, [accountType, kind, requests, score]] of cases.entries()) {
      // Anyone signed in asks, also about an organisation that is not theirs.
      const r = await rpc(w.outsider, 'lq_verification_summary', { p_org: orgs[i] });
      assert.deepEqual(r.data, { verified: score === 100, score }, `${accountType} ${kind} ${JSON.stringify(requests)}`);
    }
    const missing = await rpc(w.outsider, 'lq_verification_summary', { p_org: randomUUID() });
    assert.equal(codeOf(missing), 'P0001');
  });
});

describe('AI wallet limit', () => {
  test('owners set 0 to 100,000 whole credits; owners and billing read it', async () => {
    for (const [limit, code] of [[0, null], [100000, null], [-1, '22023'], [100001, '22023'], [1.5, '22023'], [null, '22023'], [250, null]]) {
      const r = await rpc(w.A.owner, 'lq_ai_limit', { p_org: w.orgA, p_limit: limit });
      assert.equal(codeOf(r), code, String(limit));
    }
    for (const who of [w.A.owner, w.A.billing]) {
      const r = await who.c.from('lq_ai_wallets').select('monthly_limit').eq('org_id', w.orgA).single();
      assert.equal(r.data.monthly_limit, 250, who.label);
    }
    const billing = await rpc(w.A.billing, 'lq_ai_limit', { p_org: w.orgA, p_limit: 5 });
    assert.equal(codeOf(billing), '42501');
  });
});

describe('member profile and company areas', () => {
  const jpegUrl = (bytes) => `data:image/jpeg;base64,${Buffer.concat([jpeg, Buffer.alloc(Math.max(0, bytes - jpeg.length))]).toString('base64')}`;

  test('saved by owners with the current version; read by members with completion and badges', async () => {
    const me = await person('profile-owner', 'profile');
    const org = (await rpc(me, 'lq_register_profile', { p_account_type: 'business', p_registration: 'R1', p_name: 'Profiled', p_country: 'DE', p_kind: 'agent' })).data;
    const first = await rpc(me, 'lq_member_profile', { p_org: org });
    assert.deepEqual(first.data, {
      name: 'Profiled', avatar: '', bio: '', accountType: 'business', country: 'DE', kind: 'agent', completion: 60, services: [],
      verification: { verified: false, identity: false, company: false, vehicle: false },
      reputation: { count: 0, average: 0, reviews: [] }, version: 0,
    });
    const avatar = jpegUrl(300);
    const saved = await rpc(me, 'lq_save_member_profile', { p_org: org, p_avatar: avatar, p_bio: '  ', p_version: 0 });
    assert.equal(saved.data, 1);
    let p = (await rpc(me, 'lq_member_profile', { p_org: org })).data;
    assert.deepEqual([p.avatar, p.bio, p.completion, p.version], [avatar, '  ', 80, 1]);
    // A second device still holding version 0 is refused and changes nothing.
    const stale = await rpc(me, 'lq_save_member_profile', { p_org: org, p_avatar: '', p_bio: 'Old tab', p_version: 0 });
    assert.deepEqual([codeOf(stale), messageOf(stale)], ['P0001', 'profile_changed']);
    assert.equal((await rpc(me, 'lq_save_member_profile', { p_org: org, p_avatar: avatar, p_bio: 'We forward.', p_version: 1 })).data, 2);
    sql(`insert into public.lq_verification_requests (org_id, applicant, kind, subject, path, status)
         values (${lit(org)}, ${lit(me.id)}, 'identity', 'Me', ${lit(randomUUID())}, 'approved')`);
    await rpc(me, 'lq_forwarder_settings', { p_org: org, p_modes: ['sea'], p_scopes: ['door_door'] });
    p = (await rpc(me, 'lq_member_profile', { p_org: org })).data;
    assert.deepEqual([p.completion, p.version, p.services, p.verification], [100, 2, ['sea', 'door_door'], { verified: false, identity: true, company: false, vehicle: false }]);
  });

  test('the card is public to signed-in users of any organisation; only owners save it', async () => {
    const read = (who, org = w.orgA) => rpc(who, 'lq_member_profile', { p_org: org });
    const { version } = (await read(w.A.owner)).data;
    const bio = `Card ${randomUUID()}`;
    assert.equal((await rpc(w.A.owner, 'lq_save_member_profile', { p_org: w.orgA, p_avatar: '', p_bio: bio, p_version: version })).error, null);
    const card = (await read(w.A.owner)).data;
    assert.deepEqual(Object.keys(card).sort(), ['accountType', 'avatar', 'bio', 'completion', 'country', 'kind', 'name', 'reputation', 'services', 'verification', 'version']);
    assert.equal(card.bio, bio);
    // Members of another organisation, a user without one and a reviewer read the same card.
    for (const who of [w.B.owner, w.B.driver, w.outsider, w.reviewer]) {
      const r = await read(who);
      assert.deepEqual([r.error, r.data], [null, card], who.label);
    }
    const refusals = [
      [w.anon, w.orgA, '42501', 'not_signed_in'],
      [w.B.viewer, randomUUID(), 'P0001', 'organisation_not_found'],
    ];
    for (const [who, org, code, message] of refusals) {
      const r = await read(who, org);
      assert.deepEqual([codeOf(r), messageOf(r)], [code, message], who.label);
    }
    // Reading it gives no right to save it: another organisation's owner and a dispatcher change nothing.
    for (const who of [w.B.owner, w.A.dispatcher]) {
      const r = await rpc(who, 'lq_save_member_profile', { p_org: w.orgA, p_avatar: '', p_bio: 'Taken over', p_version: card.version });
      assert.deepEqual([codeOf(r), messageOf(r)], ['42501', 'owner_required'], who.label);
    }
    assert.deepEqual((await read(w.B.owner)).data, card);
  });

  test('the avatar and the description other organisations will see are checked on the server', async () => {
    const [[version]] = sql(`insert into app.member_profiles (org_id) values (${lit(w.orgA)}) on conflict (org_id) do update set org_id = excluded.org_id returning version`);
    let current = Number(version);
    const exact = jpegUrl(49152);
    assert.equal(exact.length, 65559);
    const cases = [
      [exact, 'x', null],
      ['', 'b'.repeat(400), null],
      [jpegUrl(49155), '', 'invalid_avatar'],
      [exact.replace('image/jpeg', 'image/png'), '', 'invalid_avatar'],
      [`data:image/jpeg;base64,${png.toString('base64')}`, '', 'invalid_avatar'],
      [`data:image/jpeg;base64,${jpeg.toString('base64')}!`, '', 'invalid_avatar'],
      ['data:image/jpeg;base64,/9j/4A', '', 'invalid_avatar'],
      ['data:image/jpeg;base64,', '', 'invalid_avatar'],
      ['https://example.test/a.jpg', '', 'invalid_avatar'],
      ['', 'b'.repeat(401), 'invalid_bio'],
    ];
    for (const [avatar, bio, message] of cases) {
      const r = await rpc(w.A.owner, 'lq_save_member_profile', { p_org: w.orgA, p_avatar: avatar, p_bio: bio, p_version: current });
      if (message === null) {
        assert.equal(r.data, ++current, `${avatar.slice(0, 30)} ${bio.length}`);
      } else {
        assert.deepEqual([codeOf(r), messageOf(r)], ['22023', message], `${avatar.slice(0, 40)} ${bio.length}`);
      }
    }
    const [[stored]] = sql(`select version from app.member_profiles where org_id = ${lit(w.orgA)}`);
    assert.equal(Number(stored), current);
  });

  test('company areas: both call forms, known values only, individuals by road', async () => {
    const save = (who, org, modes, scopes) => rpc(who, 'lq_forwarder_settings', { p_org: org, p_modes: modes, p_scopes: scopes });
    assert.equal((await save(w.A.owner, w.orgA, ['rail', 'road', 'rail'], ['terminal_door', 'door_door'])).error, null);
    for (const who of [w.A.owner, w.A.dispatcher]) {
      const r = await rpc(who, 'lq_forwarder_settings', { p_org: w.orgA });
      assert.deepEqual(r.data, { modes: ['road', 'rail'], scopes: ['door_door', 'terminal_door'] }, who.label);
    }
    for (const [modes, scopes, message] of [[['space'], [], 'invalid_modes'], [[], ['door_moon'], 'invalid_scopes'], [null, [], 'invalid_modes'], [['road'], null, 'invalid_scopes']]) {
      const r = await save(w.A.owner, w.orgA, modes, scopes);
      assert.deepEqual([codeOf(r), messageOf(r)], ['22023', message], JSON.stringify([modes, scopes]));
    }
    assert.equal(codeOf(await save(w.A.dispatcher, w.orgA, [], [])), '42501');
    assert.deepEqual((await rpc(w.A.owner, 'lq_forwarder_settings', { p_org: w.orgA })).data.modes, ['road', 'rail']);

    const solo = await person('solo-areas', 'solo');
    const org = (await rpc(solo, 'lq_register_profile', { p_account_type: 'individual', p_registration: '', p_name: 'Solo', p_country: 'RS', p_kind: 'customer' })).data;
    assert.equal(messageOf(await save(solo, org, ['road', 'sea'], [])), 'invalid_modes');
    assert.equal((await save(solo, org, ['road'], ['door_door', 'door_terminal', 'terminal_door', 'terminal_terminal'])).error, null);
    assert.equal((await save(solo, org, [], [])).error, null);
  });
});

describe('refusal words', () => {
  test('no message of the account functions reads as a sign-in or AI-credit failure', () => {
    // The account pages show the sign-in text for messages containing these words and the AI text
    // for the others; a refusal of the account area must not be taken for either.
    const source = sql(`select string_agg(prosrc, E'\\n') from pg_proc p join pg_namespace n on n.oid = p.pronamespace
                         where (n.nspname = 'public' and p.proname in ('lq_is_reviewer', 'lq_team', 'lq_thread_labels',
                                'lq_register_profile', 'lq_invite', 'lq_invite_preview', 'lq_accept_invite', 'lq_revoke_invite',
                                'lq_update_member', 'lq_ai_limit', 'lq_verification_summary', 'lq_verification_submit',
                                'lq_verification_review', 'lq_verification_revoke', 'lq_member_profile',
                                'lq_save_member_profile', 'lq_forwarder_settings'))
                            or (n.nspname = 'app' and p.proname in ('require_signed_in', 'require_role',
                                'invitation_for_caller', 'request_for_review'))`)
      .map((row) => row.join('\t'))
      .join('\n');
    const words = [/message = '([a-z_]+)'/g, /app\.(?:refuse|bad_value)\('([a-z_]+)'/g, /'([a-z_]+_required)'/g]
      .flatMap((pattern) => [...source.matchAll(pattern)].map((m) => m[1]));
    assert.ok(words.includes('owner_required') && words.includes('invalid_invitation') && words.length > 20, words.join());
    const runner = /credential|password|email|login|auth|ai_|credit|budget|timeout|network|fetch/i;
    assert.deepEqual(words.filter((word) => runner.test(word)), []);
  });

  test('the organisation checks refuse with the word of the function that asks', async () => {
    const nowhere = randomUUID();
    // [caller, function, arguments, word]: the account area's roles and the exchange's.
    const cases = [
      [w.anon, 'lq_team', { p_org: w.orgA }, 'not_signed_in'],
      [w.A.dispatcher, 'lq_team', { p_org: w.orgA }, 'owner_required'],
      [w.B.owner, 'lq_team', { p_org: w.orgA }, 'owner_required'],
      [w.outsider, 'lq_thread_labels', { p_org: w.orgA }, 'member_required'],
      [w.A.driver, 'lq_forwarder_settings', { p_org: w.orgA }, 'member_required'],
      [w.anon, 'lq_open_thread', { p_listing: nowhere, p_org: w.orgA }, 'not_signed_in'],
      [w.A.viewer, 'lq_open_thread', { p_listing: nowhere, p_org: w.orgA }, 'exchange_forbidden'],
      [w.B.owner, 'lq_open_thread', { p_listing: nowhere, p_org: w.orgA }, 'exchange_forbidden'],
      [w.A.owner, 'lq_open_thread', { p_listing: nowhere, p_org: null }, 'exchange_forbidden'],
    ];
    for (const [who, name, args, word] of cases) {
      const r = await rpc(who, name, args);
      assert.deepEqual([codeOf(r), messageOf(r)], ['42501', word], `${who.label} ${name}`);
    }
    // Reads that admit the service role answer it without a membership.
    const service = await raw('/rest/v1/rpc/lq_thread_labels', {
      method: 'POST', key: serviceKey, token: serviceKey, body: { p_org: w.orgA },
    });
    assert.equal(service.status, 200, service.text);
    assert.ok(Array.isArray(service.json), service.text);
  });
});
