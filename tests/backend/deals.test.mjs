// Deals through the pages' client library: who reads and writes which part of a negotiation
// thread (two business organisations in every role, a member of both, an outsider and no
// session), the offer chain with stale and repeated calls, the acceptance rule and its
// concurrency, freight documents and their bucket, forwarding progress, blind reviews, the
// message history's cursor and the alerts of the other side.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { before, describe, test } from 'node:test';

import { client, lit, password, signedIn, sql } from './helpers.mjs';
import { history } from './history.mjs';

const roles = ['owner', 'dispatcher', 'driver', 'viewer', 'billing'];
const readers = ['owner', 'dispatcher', 'viewer', 'billing'];
const writers = ['owner', 'dispatcher'];
const bucket = 'lornav-freight-documents';

// A: the transport company (reviewed, so it may bid on loads); B: the shipper. B's dispatcher may
// accept offers, A's may not. `both` dispatches for A and B; C is a third organisation, reviewed
// like A, that bids too (its owner is not among `everyone`, who are the cast of the two sides).
const w = { A: {}, B: {}, C: {} };
const everyone = [];

before(async () => {
  [w.orgA, w.orgB, w.orgC] = sql(`insert into public.lq_organizations (name, country, kind) values
                                    ('Alfa Deals', 'RS', 'carrier'), ('Beta Deals', 'DE', 'customer'),
                                    ('Cita Deals', 'AT', 'carrier')
                                  returning id`).map(([id]) => id);
  const cast = [
    ...['A', 'B'].flatMap((org) => roles.map((role) => ({ label: `${org}.${role}`, org, role }))),
    { label: 'both' },
    { label: 'outsider' },
    { label: 'C.owner', org: 'C', role: 'owner' },
  ];
  const emails = cast.map((p) => `d-${p.label.toLowerCase().replace('.', '-')}-${randomUUID()}@example.test`);
  const ids = sql(`insert into auth.users (email, encrypted_password, email_confirmed_at)
                   select e, auth._password_hash(${lit(password)}), now() from unnest(array[${emails.map(lit).join(', ')}]) e
                   returning id, email`);
  const idOf = new Map(ids.map(([id, email]) => [email, id]));
  const orgId = { A: w.orgA, B: w.orgB, C: w.orgC };
  const people = await Promise.all(
    cast.map(async (p, i) => {
      const user = { id: idOf.get(emails[i]), email: emails[i] };
      return { ...p, ...user, orgId: orgId[p.org], c: (await signedIn(user)).client };
    }),
  );
  for (const p of people) {
    if (p.org) w[p.org][p.role] = p;
    else w[p.label] = p;
    if (p.org !== 'C') everyone.push(p);
  }
  sql(`insert into public.lq_members (org_id, user_id, role, can_accept) values
       ${people.filter((p) => p.org).map((p) => `(${lit(p.orgId)}, ${lit(p.id)}, '${p.role}', ${p.label === 'B.dispatcher'})`).join(', ')},
       (${lit(w.orgA)}, ${lit(w.both.id)}, 'dispatcher', false),
       (${lit(w.orgB)}, ${lit(w.both.id)}, 'dispatcher', true)`);
  for (const org of [w.orgA, w.orgC]) {
    sql(`insert into public.lq_verification_requests (org_id, applicant, kind, subject, path, status)
         values (${lit(org)}, ${lit(w.A.owner.id)}, 'company', 'Registry', ${lit(`seeded/${randomUUID()}.pdf`)}, 'approved')`);
  }
  w.anon = { label: 'anon', c: client() };
});

// The cast's rights on a thread between A and B.
const reads = (who) => readers.includes(who.role) || who.label === 'both';
const writes = (who) => writers.includes(who.role) || who.label === 'both';
const codeOf = (r) => (r.error ? String(r.error.code) : null);
const refusal = (r) => (r.error ? [String(r.error.code), r.error.message] : null);
const rpc = (who, name, args) => who.c.rpc(name, args);
const ok = (r, what = '') => {
  assert.equal(r.error, null, `${what} ${JSON.stringify(r.error)}`);
  return r.data;
};
const countOf = (query) => Number(sql(query)[0][0]);
const day = (offset) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);
const later = (hours = 48) => new Date(Date.now() + hours * 3_600_000).toISOString();
const utcText = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z$/;

const roadDetails = () => ({
  mode: 'road', service: 'groupage', categories: ['pallets'], vehicleType: 'van', customs: 'non_customs',
  customsParty: 'carrier', kg: 900, pallets: 3, volumeM3: null, space: null, roadRequirements: null,
  askingPrice: { amountMinor: 120000, currency: 'EUR', paymentDays: 30 }, fromDate: day(2), untilDate: day(5),
  description: 'Three pallets', originCountry: 'DE', originPostalCode: '01067', destinationCountry: 'RS',
  destinationPostalCode: '11000',
});
const seaDetails = () => ({
  mode: 'sea', service: 'container', categories: ['machines'], vehicleType: '', customs: 'by_agreement',
  customsParty: 'by_agreement', kg: 18000, pallets: null, volumeM3: 33, space: null, roadRequirements: null,
  askingPrice: null, container: '40HC', fromDate: day(3), untilDate: day(9), description: 'One 40 ft high cube',
  originCountry: 'HR', originPostalCode: '51000', destinationCountry: 'CN', destinationPostalCode: '200000',
  forwarding: { incoterm: 'FOB', namedPlace: 'Rijeka', scope: 'terminal_terminal', modeChoice: 'fixed_mode',
                shipment: 'fcl', containerType: '40HC', containerCount: 1, originCode: 'HRRJK', destinationCode: 'CNSHA' },
});
const privateDetails = {
  sourceDraftId: 'draft-7',
  origin: { place: 'Dock 7', country: 'DE', postalCode: '01067', kind: 'address', contactName: 'Dora', phone: '+49 1', reference: 'R-1', notes: '' },
  destination: { place: 'Yard 9', country: 'RS', postalCode: '11000', kind: 'address', contactName: 'Yana', phone: '+381 1', reference: '', notes: 'ring' },
  contactName: 'Paula', contactPhone: '+49 2', contactEmail: 'paula@example.test', notes: 'gate 4711',
};

async function publish(who, { kind = 'cargo', details = roadDetails() } = {}) {
  return ok(await rpc(who, 'lq_publish_draft', {
    p_id: randomUUID(), p_org: who.orgId, p_kind: kind, p_title: `Deal ${randomUUID().slice(0, 8)}`,
    p_origin: 'Dresden', p_destination: 'Beograd', p_public: details, p_private: privateDetails,
  }), 'publish');
}

// A thread on a new listing: B's load offered on by A, or (capacity) A's free truck asked for by B.
async function deal({ kind = 'cargo', details } = {}) {
  const owner = kind === 'cargo' ? w.B.owner : w.A.owner;
  const bidder = kind === 'cargo' ? w.A : w.B;
  const listing = await publish(owner, { kind, details });
  const thread = ok(await rpc(bidder.owner, 'lq_open_thread', { p_listing: listing, p_org: bidder.owner.orgId }), 'open');
  return { listing, thread, owner: kind === 'cargo' ? w.B : w.A, bidder };
}

const terms = (over = {}) => ({
  tax: 'excluded', paymentMethod: 'bank', paymentTrigger: 'delivery', paymentDays: 30, payer: 'Beta Deals',
  payee: 'Alfa Deals', cashDetails: '', scope: 'Door to door', excluded: '', notes: '', ...over,
});
const bidArgs = (thread, previous, over = {}) => ({
  p_thread: thread, p_previous: previous, p_amount: 125000, p_currency: 'EUR', p_terms: terms(),
  p_valid_until: later(), ...over,
});
const bid = async (who, thread, previous, over) => ok(await rpc(who, 'lq_submit_bid', bidArgs(thread, previous, over)), 'bid');
const accept = (who, bidId) => rpc(who, 'lq_accept_bid', { p_bid: bidId });
const rows = async (who, relation, thread, column = 'thread_id') => {
  const r = await who.c.from(relation).select('*').eq(column, thread);
  return r.error ? null : r.data;
};

const pdf = (n = 64) => Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.alloc(Math.max(0, n - 9), 0x20)]);
const upload = (who, path, bytes = pdf(), contentType = 'application/pdf') =>
  who.c.storage.from(bucket).upload(path, bytes, { contentType });
const docArgs = (who, thread, over = {}) => {
  const id = over.p_id ?? randomUUID();
  return { p_id: id, p_thread: thread, p_org: who.orgId, p_kind: 'packing_list', p_filename: 'list.pdf',
           p_path: `${thread}/${id}.pdf`, p_size: 64, p_previous: null, ...over };
};
async function addDocument(who, thread, over = {}) {
  const args = docArgs(who, thread, over);
  assert.equal((await upload(who, args.p_path, pdf(args.p_size))).error, null, 'upload');
  ok(await rpc(who, 'lq_add_freight_document', args), 'record');
  return args;
}

describe('who reads and writes a thread', () => {
  test('both sides\' owners, dispatchers, viewers and billing read every part; drivers and others nothing', async () => {
    const { thread, listing } = await deal();
    ok(await rpc(w.A.owner, 'lq_send_message', { p_thread: thread, p_org: w.orgA, p_body: 'Hello' }));
    const first = await bid(w.A.owner, thread, null);
    const doc = await addDocument(w.A.dispatcher, thread);
    const agreement = ok(await accept(w.B.owner, first));
    for (const who of [...everyone, w.anon]) {
      for (const relation of ['lq_messages', 'lq_bids', 'lq_agreements', 'lq_freight_documents']) {
        const seen = await rows(who, relation, thread);
        assert.equal(seen?.length ?? 0, reads(who) ? 1 : 0, `${who.label} ${relation}`);
      }
      const org = who.orgId ?? (who.label === 'both' ? w.orgA : null);
      const labels = org ? ok(await rpc(who, 'lq_thread_labels', { p_org: org })) : [];
      assert.equal(labels.some((t) => t.id === thread), reads(who), `${who.label} labels`);
      if (who.role === 'driver') assert.deepEqual(labels, [], 'drivers see no conversations at all');
      const chat = await rpc(who, 'lq_chat_open', { p_thread: thread });
      assert.equal(chat.data === true, writes(who), `${who.label} chat`);
      const file = await who.c.storage.from(bucket).download(doc.p_path);
      assert.equal(file.error === null, reads(who), `${who.label} download`);
    }
    // The agreement's snapshot: the listing as accepted and the private details without the
    // owner's draft reference.
    const [row] = await rows(w.A.viewer, 'lq_agreements', thread);
    assert.equal(row.id, agreement);
    assert.equal(row.snapshot.listing.id, listing);
    assert.equal(row.snapshot.details.sourceDraftId, undefined);
    assert.equal(row.snapshot.details.origin.kind, undefined);
    assert.equal(row.snapshot.details.destination.notes, 'ring');
    assert.equal(row.snapshot.details.contactEmail, 'paula@example.test');
  });

  test('only owners and dispatchers of a side write, each for their own side', async () => {
    const { thread } = await deal();
    for (const who of everyone.filter((p) => p.org)) {
      const r = await rpc(who, 'lq_send_message', { p_thread: thread, p_org: who.orgId, p_body: `from ${who.label}` });
      if (writers.includes(who.role)) ok(r, who.label);
      else assert.equal(codeOf(r), '42501', who.label);
    }
    const cases = [
      ['another organisation', w.A.owner, { p_org: w.orgB }, '42501'],
      ['not a side', w.C.owner, { p_org: w.orgC }, '42501'],
      ['outsider', w.outsider, { p_org: w.orgA }, '42501'],
      ['unknown thread', w.A.owner, { p_thread: randomUUID() }, 'P0001'],
      ['blank body', w.A.owner, { p_body: ' \n ' }, '22023'],
      ['body over 4000', w.A.owner, { p_body: 'x'.repeat(4001) }, '22023'],
      ['control character', w.A.owner, { p_body: 'a\u0007b' }, '22023'],
      ['no body', w.A.owner, { p_body: null }, '22023'],
    ];
    const before = countOf(`select count(*) from public.lq_messages where thread_id = ${lit(thread)}`);
    for (const [name, who, over, code] of cases) {
      const r = await rpc(who, 'lq_send_message', { p_thread: thread, p_org: w.orgA, p_body: 'x', ...over });
      assert.equal(codeOf(r), code, name);
    }
    assert.equal(countOf(`select count(*) from public.lq_messages where thread_id = ${lit(thread)}`), before);
    // Offers come from the bidder's writers only; members of both sides are refused.
    for (const who of [...everyone.filter((p) => p.org && !(p.org === 'A' && writers.includes(p.role))), w.outsider, w.C.owner]) {
      assert.equal(codeOf(await rpc(who, 'lq_submit_bid', bidArgs(thread, null))), '42501', who.label);
    }
    assert.deepEqual(refusal(await rpc(w.both, 'lq_submit_bid', bidArgs(thread, null))), ['P0001', 'ambiguous_side']);
    assert.ok((await rpc(w.anon, 'lq_submit_bid', bidArgs(thread, null))).error);
  });

  test('messages keep text as sent, in one instant form that cursor filters send back exactly', async () => {
    const { thread } = await deal();
    const bodies = ['<script>alert(1)</script>', '  trimmed  ', 'line\nbreak', 'ä ß đ 😀'];
    for (const body of bodies) ok(await rpc(w.B.owner, 'lq_send_message', { p_thread: thread, p_org: w.orgB, p_body: body }));
    // Three of the four share one instant, so every cursor but one has a tie beside it.
    sql(`update public.lq_messages set created_at = (select min(created_at) from public.lq_messages where thread_id = ${lit(thread)})
          where thread_id = ${lit(thread)} and (body like 'line%' or body = 'trimmed')`);
    const page = await w.A.viewer.c.from('lq_messages').select('id,sender_id,body,created_at').eq('thread_id', thread)
      .order('created_at', { ascending: true }).order('id', { ascending: true }).limit(100);
    assert.deepEqual(page.data.map((m) => m.body).sort(), ['<script>alert(1)</script>', 'trimmed', 'line\nbreak', 'ä ß đ 😀'].sort());
    for (const m of page.data) {
      assert.match(m.created_at, utcText);
      assert.equal(m.sender_id, w.B.owner.id);
    }
    // The history's own cursor reads: newer and older than each row, ties broken by id.
    const source = { client: w.A.viewer.c, relation: 'lq_messages', keyColumn: 'thread_id', id: thread };
    const ids = (list) => list.map((m) => m.id);
    for (const [i, cursor] of page.data.entries()) {
      const newer = await history.readMessagePage(source, cursor, 'newer');
      const older = await history.readMessagePage(source, cursor, 'older');
      assert.deepEqual(ids(newer), ids(page.data.slice(i + 1)), `newer than ${i}`);
      assert.deepEqual(ids(older), ids(page.data.slice(0, i)), `older than ${i}`);
    }
  });

  test('a message and an offer alert the other side\'s owners and dispatchers, routed to the thread', async () => {
    const { thread } = await deal();
    const alerts = () => sql(`select user_id, org_id, kind from public.lq_activity_alerts where resource_id = ${lit(thread)}
                               order by kind, user_id`).map((r) => r.join(' '));
    ok(await rpc(w.A.dispatcher, 'lq_send_message', { p_thread: thread, p_org: w.orgA, p_body: 'Hi' }));
    await bid(w.A.owner, thread, null);
    ok(await rpc(w.B.owner, 'lq_send_message', { p_thread: thread, p_org: w.orgB, p_body: 'Thanks' }));
    const expected = [
      ...[w.B.owner, w.B.dispatcher, w.both].map((p) => `${p.id} ${w.orgB} bid`),
      ...[w.B.owner, w.B.dispatcher, w.both].map((p) => `${p.id} ${w.orgB} message`),
      ...[w.A.owner, w.A.dispatcher, w.both].map((p) => `${p.id} ${w.orgA} message`),
    ];
    assert.deepEqual(alerts().sort(), expected.sort());
  });
});

describe('offers', () => {
  test('a chain of versions: p_previous must be the newest, a resent offer answers its version', async () => {
    const { thread, listing } = await deal();
    const first = await bid(w.A.owner, thread, null);
    const args = bidArgs(thread, first, { p_amount: 119000 });
    const second = ok(await rpc(w.A.dispatcher, 'lq_submit_bid', args));
    // The answer was lost: the same offer from the same member answers the same version.
    assert.equal(ok(await rpc(w.A.dispatcher, 'lq_submit_bid', structuredClone(args))), second);
    const cases = [
      ['first again', w.A.owner, bidArgs(thread, null)],
      ['old previous, other amount', w.A.dispatcher, { ...args, p_amount: 118000 }],
      ['same offer from another member', w.A.owner, args],
      ['unknown previous', w.A.owner, bidArgs(thread, randomUUID())],
    ];
    for (const [name, who, a] of cases) assert.deepEqual(refusal(await rpc(who, 'lq_submit_bid', a)), ['P0001', 'bid_stale'], name);
    const chain = sql(`select version, previous_id, listing_version, amount_minor from public.lq_bids
                        where thread_id = ${lit(thread)} order by version`);
    assert.deepEqual(chain, [['1', '', '1', '125000'], ['2', first, '1', '119000']]);
    // The listing's version at the time is the offer's; an offer past it is stale for acceptance.
    sql(`update app.listings set version = version + 1 where id = ${lit(listing)}`);
    assert.deepEqual(refusal(await accept(w.B.owner, second)), ['P0001', 'bid_stale']);
    const third = await bid(w.A.owner, thread, second);
    assert.equal(sql(`select listing_version from public.lq_bids where id = ${lit(third)}`)[0][0], '2');
  });

  test('bad offers are refused as values and store nothing; a past expiry is offer_expired', async () => {
    const { thread } = await deal();
    const cases = [
      ['amount zero', { p_amount: 0 }],
      ['amount over the limit', { p_amount: 1_000_000_000_001 }],
      ['amount fractional', { p_amount: 12.5 }],
      ['currency lower case', { p_currency: 'eur' }],
      ['currency long', { p_currency: 'EURO' }],
      ['terms not an object', { p_terms: 'bank' }],
      ['terms an array', { p_terms: [terms()] }],
      ['unknown term', { p_terms: { ...terms(), discount: '5%' } }],
      ['tax unknown', { p_terms: terms({ tax: 'maybe' }) }],
      ['payment days over 365', { p_terms: terms({ paymentDays: 366 }) }],
      ['payment days fractional', { p_terms: terms({ paymentDays: 1.5 }) }],
      ['payment days as text', { p_terms: terms({ paymentDays: '30' }) }],
      ['payer missing', { p_terms: terms({ payer: ' ' }) }],
      ['payee over 160', { p_terms: terms({ payee: 'p'.repeat(161) }) }],
      ['scope over 2000', { p_terms: terms({ scope: 's'.repeat(2001) }) }],
      ['cash without details', { p_terms: terms({ paymentMethod: 'cash', cashDetails: ' ' }) }],
      ['quote not an object', { p_terms: terms({ forwardingQuote: 'cheap' }) }],
      ['quote without price status', { p_terms: terms({ forwardingQuote: { carrier: 'x' } }) }],
      ['expiry not an instant', { p_valid_until: 'tomorrow' }],
      ['expiry infinity', { p_valid_until: 'infinity' }],
      ['expiry without zone', { p_valid_until: '2030-01-01T10:00:00' }],
      ['expiry impossible day', { p_valid_until: '2030-02-30T10:00:00Z' }],
    ];
    for (const [name, over] of cases) {
      const r = await rpc(w.A.owner, 'lq_submit_bid', bidArgs(thread, null, over));
      assert.ok(/^22/.test(codeOf(r)), `${name}: ${JSON.stringify(r.error)}`);
    }
    for (const until of [new Date(Date.now() - 1000).toISOString(), new Date(Date.now() - 86_400_000).toISOString()]) {
      assert.deepEqual(refusal(await rpc(w.A.owner, 'lq_submit_bid', bidArgs(thread, null, { p_valid_until: until }))),
        ['P0001', 'offer_expired']);
    }
    assert.equal(countOf(`select count(*) from public.lq_bids where thread_id = ${lit(thread)}`), 0);
    // Stored terms are trimmed, cash details dropped for bank payments, the expiry in the one form.
    const id = await bid(w.A.owner, thread, null, {
      p_terms: terms({ scope: '  Door to door  ', cashDetails: 'ignored' }), p_valid_until: '2031-05-06T07:08:09+02:00' });
    const [row] = await rows(w.B.viewer, 'lq_bids', thread);
    assert.equal(row.id, id);
    assert.equal(row.terms.scope, 'Door to door');
    assert.equal(row.terms.cashDetails, '');
    assert.equal(row.valid_until, '2031-05-06T05:08:09.000000Z');
    assert.match(row.created_at, utcText);
  });

  test('a checked listing version that moved since makes the offer stale', async () => {
    const { thread } = await deal();
    const as = (version) => sql(`begin;
      select set_config('request.jwt.claims', ${lit(JSON.stringify({ sub: w.A.owner.id, role: 'authenticated' }))}, true);
      select set_config('lornavi.argument_check', ${lit(JSON.stringify({ function: 'lq_submit_bid', judged: { listingVersion: version } }))}, true);
      set local role authenticated;
      select public.lq_submit_bid(${lit(thread)}, null, 1000, 'EUR', ${lit(JSON.stringify(terms()))}, ${lit(later())});
      commit;`);
    assert.throws(() => as(7), /bid_stale/);
    assert.throws(() => as(null), /bid_stale/);
    assert.throws(() => sql(`begin;
      select set_config('request.jwt.claims', ${lit(JSON.stringify({ sub: w.A.owner.id, role: 'authenticated' }))}, true);
      set local role authenticated;
      select public.lq_submit_bid(${lit(thread)}, null, 1000, 'EUR', ${lit(JSON.stringify(terms()))}, ${lit(later())});
      commit;`), /argument_check_missing/);
    as(1);
    assert.equal(countOf(`select count(*) from public.lq_bids where thread_id = ${lit(thread)}`), 1);
  });
});

describe('acceptance', () => {
  test('the owner side with the acceptance right accepts the newest acceptable offer, once', async () => {
    const { thread, listing } = await deal();
    const other = ok(await rpc(w.C.owner, 'lq_open_thread', { p_listing: listing, p_org: w.orgC }));
    const first = await bid(w.A.owner, thread, null);
    // Not this side, not without the right, not a member of both sides.
    for (const who of [...everyone.filter((p) => !(p.org === 'B' && writers.includes(p.role)) && p.label !== 'both'), w.C.owner, w.anon]) {
      assert.ok((await accept(who, first)).error, who.label);
    }
    assert.deepEqual(refusal(await accept(w.both, first)), ['P0001', 'ambiguous_side']);
    const cases = [
      ['expired', `update public.lq_bids set valid_until = '2020-01-01T00:00:00.000000Z' where id = ${lit(first)}`, 'offer_expired'],
      ['indicative quote', `update public.lq_bids set terms = terms || '{"forwardingQuote": {"priceStatus": "indicative"}}' where id = ${lit(first)}`, 'indicative_quote'],
    ];
    for (const [name, change, word] of cases) {
      const saved = sql(`select valid_until, terms::text from public.lq_bids where id = ${lit(first)}`)[0];
      sql(change);
      assert.deepEqual(refusal(await accept(w.B.owner, first)), ['P0001', word], name);
      sql(`update public.lq_bids set valid_until = ${lit(saved[0])}, terms = ${lit(saved[1])} where id = ${lit(first)}`);
    }
    const second = await bid(w.A.owner, thread, first);
    assert.deepEqual(refusal(await accept(w.B.owner, first)), ['P0001', 'bid_stale'], 'an older version');
    const agreement = ok(await accept(w.B.dispatcher, second));
    assert.equal(ok(await accept(w.B.dispatcher, second)), agreement, 'the answer was lost');
    assert.equal(ok(await accept(w.B.owner, second)), agreement);
    // The thread, the listing and its other threads close; this thread's chat and documents stay.
    const statuses = sql(`select t.status, l.status from app.threads t join app.listings l on l.id = t.listing_id
                           where t.id in (${lit(thread)}, ${lit(other)})`);
    assert.deepEqual(statuses, [['closed', 'closed'], ['closed', 'closed']]);
    assert.equal(ok(await rpc(w.A.owner, 'lq_chat_open', { p_thread: thread })), true);
    ok(await rpc(w.A.owner, 'lq_send_message', { p_thread: thread, p_org: w.orgA, p_body: 'Booked, thanks' }));
    await addDocument(w.A.owner, thread);
    assert.deepEqual(refusal(await rpc(w.A.owner, 'lq_submit_bid', bidArgs(thread, second))), ['P0001', 'thread_closed']);
    assert.deepEqual(refusal(await accept(w.B.owner, first)), ['P0001', 'thread_closed']);
    assert.equal(ok(await rpc(w.C.owner, 'lq_chat_open', { p_thread: other })), false, 'the other thread is read-only');
  });

  test('a thread whose listing closed without an agreement is read-only', async () => {
    const { thread, listing } = await deal();
    await bid(w.A.owner, thread, null);
    ok(await rpc(w.B.owner, 'lq_close_listing', { p_listing: listing, p_version: 1 }));
    assert.equal(ok(await rpc(w.A.owner, 'lq_chat_open', { p_thread: thread })), false);
    assert.deepEqual(refusal(await rpc(w.A.owner, 'lq_send_message', { p_thread: thread, p_org: w.orgA, p_body: 'x' })), ['P0001', 'thread_closed']);
    const doc = docArgs(w.A.owner, thread);
    assert.ok((await upload(w.A.owner, doc.p_path)).error, 'no upload into a closed thread');
  });

  test('ten revisions against ten acceptances: one outcome each, never both', async () => {
    const pairs = await Promise.all(Array.from({ length: 10 }, async () => {
      const { thread } = await deal();
      return { thread, first: await bid(w.A.owner, thread, null) };
    }));
    const outcomes = await Promise.all(pairs.map(async ({ thread, first }) => {
      const [revise, acceptance] = await Promise.all([
        rpc(w.A.dispatcher, 'lq_submit_bid', bidArgs(thread, first, { p_amount: 99000 })),
        accept(w.B.owner, first),
      ]);
      return { thread, revise: refusal(revise) ?? 'ok', accept: refusal(acceptance) ?? 'ok' };
    }));
    for (const o of outcomes) {
      const agreements = countOf(`select count(*) from public.lq_agreements where thread_id = ${lit(o.thread)}`);
      const versions = countOf(`select count(*) from public.lq_bids where thread_id = ${lit(o.thread)}`);
      if (o.accept === 'ok') {
        assert.deepEqual(o.revise, ['P0001', 'thread_closed']);
        assert.deepEqual([agreements, versions], [1, 1]);
      } else {
        assert.equal(o.revise, 'ok');
        assert.deepEqual(o.accept, ['P0001', 'bid_stale']);
        assert.deepEqual([agreements, versions], [0, 2]);
      }
    }
  });

  test('two threads of one listing accepted at once make one agreement; a standing offer takes both', async () => {
    const listing = await publish(w.A.owner, { kind: 'capacity' });
    // Two organisations ask for A's truck.
    const threads = [];
    for (const [who, org] of [[w.B.owner, w.orgB], [w.C.owner, w.orgC]]) {
      const thread = ok(await rpc(who, 'lq_open_thread', { p_listing: listing, p_org: org }));
      threads.push({ thread, bid: await bid(who, thread, null) });
    }
    const answers = await Promise.all(threads.map((t) => accept(w.A.owner, t.bid)));
    assert.equal(answers.filter((a) => a.error === null).length, 1, JSON.stringify(answers.map(refusal)));
    assert.deepEqual(answers.map(refusal).filter(Boolean), [['P0001', 'thread_closed']]);
    assert.equal(countOf(`select count(*) from public.lq_agreements a join app.threads t on t.id = a.thread_id
                          where t.listing_id = ${lit(listing)}`), 1);
    assert.equal(countOf(`select count(*) from app.threads where listing_id = ${lit(listing)} and status = 'open'`), 0);

    const standing = ok(await rpc(w.A.owner, 'lq_publish_service', {
      p_id: randomUUID(), p_org: w.orgA, p_kind: 'capacity', p_title: 'Weekly groupage', p_origin: 'Beograd',
      p_destination: 'Wien', p_public: { ...roadDetails(), categories: ['pallets', 'parcels'] }, p_private: privateDetails,
      p_basis: 'pallet', p_pricing: 'from' }));
    const enquiries = [];
    for (const [who, org] of [[w.B.owner, w.orgB], [w.C.owner, w.orgC]]) {
      const thread = ok(await rpc(who, 'lq_service_inquiry_space', {
        p_listing: standing, p_org: org, p_request: randomUUID(), p_description: 'Two pallets', p_from: day(1),
        p_until: day(3), p_kg: 500, p_volume: null, p_space: null }));
      enquiries.push(await bid(who, thread, null));
    }
    const both = await Promise.all(enquiries.map((b) => accept(w.A.owner, b)));
    assert.deepEqual(both.map(refusal), [null, null]);
    assert.equal(sql(`select status from app.listings where id = ${lit(standing)}`)[0][0], 'open');
  });
});

describe('freight documents', () => {
  test('the bucket takes the four types up to 5 MiB, their own bytes, at the thread\'s paths, from its writers', async () => {
    const { thread } = await deal();
    const path = (ext) => `${thread}/${randomUUID()}.${ext}`;
    const png = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');
    const webp = Buffer.concat([Buffer.from('RIFF'), Buffer.alloc(4), Buffer.from('WEBPVP8 ')]);
    const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16]);
    const cases = [
      ['pdf', w.A.owner, path('pdf'), pdf(), 'application/pdf', null],
      ['png', w.B.dispatcher, path('png'), png, 'image/png', null],
      ['webp', w.A.dispatcher, path('webp'), webp, 'image/webp', null],
      ['jpeg', w.B.owner, path('jpg'), jpeg, 'image/jpeg', null],
      ['exactly 5,242,880 bytes', w.A.owner, path('pdf'), pdf(5_242_880), 'application/pdf', null],
      ['one byte more', w.A.owner, path('pdf'), pdf(5_242_881), 'application/pdf', 'refused'],
      ['text posing as pdf', w.A.owner, path('pdf'), Buffer.from('hello'), 'application/pdf', '415'],
      ['text type', w.A.owner, path('pdf'), Buffer.from('%PDF-'), 'text/plain', 'refused'],
      ['extension of another type', w.A.owner, path('png'), pdf(), 'application/pdf', 'refused'],
      ['another thread', w.A.owner, `${randomUUID()}/${randomUUID()}.pdf`, pdf(), 'application/pdf', 'refused'],
      ['not a uuid name', w.A.owner, `${thread}/invoice.pdf`, pdf(), 'application/pdf', 'refused'],
      ['viewer', w.A.viewer, path('pdf'), pdf(), 'application/pdf', 'refused'],
      ['driver', w.B.driver, path('pdf'), pdf(), 'application/pdf', 'refused'],
      ['outsider', w.outsider, path('pdf'), pdf(), 'application/pdf', 'refused'],
      ['no session', w.anon, path('pdf'), pdf(), 'application/pdf', 'refused'],
    ];
    for (const [name, who, p, bytes, type, expected] of cases) {
      const r = await upload(who, p, bytes, type);
      if (expected === null) assert.equal(r.error, null, `${name}: ${JSON.stringify(r.error)}`);
      else if (expected === '415') assert.equal(String(r.error?.statusCode), '415', name);
      else assert.ok(r.error, name);
    }
    const stored = cases.filter((c) => c[5] === null).map((c) => c[2]);
    assert.equal(countOf(`select count(*) from storage.objects where bucket_id = '${bucket}' and name like ${lit(`${thread}/%`)}`), stored.length);
    const again = await upload(w.A.owner, stored[0]);
    assert.equal(String(again.error?.statusCode), '409', 'never overwritten');
  });

  test('recording checks object, path, size, type and organisation; the same p_id again succeeds', async () => {
    const { thread } = await deal();
    const args = await addDocument(w.A.owner, thread);
    assert.equal(ok(await rpc(w.A.owner, 'lq_add_freight_document', structuredClone(args))), args.p_id, 'lost answer');
    const conflict = await rpc(w.A.owner, 'lq_add_freight_document', { ...args, p_filename: 'other.pdf' });
    assert.deepEqual(refusal(conflict), ['P0001', 'request_conflict']);
    const elsewhere = await deal();
    const bUpload = docArgs(w.B.owner, thread);
    assert.equal((await upload(w.B.owner, bUpload.p_path)).error, null);
    const fresh = docArgs(w.A.owner, thread);
    assert.equal((await upload(w.A.owner, fresh.p_path)).error, null);
    const cases = [
      ['absent object', w.A.owner, docArgs(w.A.owner, thread), 'P0001 document_missing'],
      ['object of the other side', w.A.owner, { ...bUpload, p_org: w.orgA }, '42501 deal_forbidden'],
      ['size differs', w.A.owner, { ...fresh, p_size: 65 }, '22023 invalid_document'],
      ['path of another id', w.A.owner, { ...fresh, p_id: randomUUID() }, '22023 invalid_document'],
      ['path of another thread', w.A.owner, { ...fresh, p_thread: elsewhere.thread }, '22023 invalid_document'],
      ['slash in the name', w.A.owner, { ...fresh, p_filename: 'a/b.pdf' }, '22023 invalid_document'],
      ['name over 170', w.A.owner, { ...fresh, p_filename: `${'n'.repeat(167)}.pdf` }, '22023 invalid_document'],
      ['unknown kind', w.A.owner, { ...fresh, p_kind: 'passport' }, '22023 invalid_document'],
      ['size over the limit', w.A.owner, { ...fresh, p_size: 5_242_881 }, '22023 invalid_document'],
      ['previous of another kind', w.A.owner, { ...fresh, p_previous: args.p_id, p_kind: 'invoice' }, '22023 invalid_document'],
      ['for the other side', w.A.owner, { ...fresh, p_org: w.orgB }, '42501 deal_forbidden'],
      ['viewer', w.A.viewer, fresh, '42501 deal_forbidden'],
      ['not a side', w.C.owner, { ...fresh, p_org: w.orgC }, '42501 deal_forbidden'],
      ['p_id not a uuid', w.A.owner, { ...fresh, p_id: 'doc-1' }, '22P02'],
    ];
    for (const [name, who, a, expected] of cases) {
      const r = await rpc(who, 'lq_add_freight_document', a);
      assert.equal(r.error ? [r.error.code, r.error.message].join(' ').slice(0, expected.length) : 'ok', expected, name);
    }
    // A new version replaces a current document of the same kind once.
    ok(await rpc(w.A.owner, 'lq_add_freight_document', { ...fresh, p_previous: args.p_id }));
    const third = docArgs(w.A.owner, thread, { p_previous: args.p_id });
    assert.equal((await upload(w.A.owner, third.p_path)).error, null);
    assert.deepEqual(refusal(await rpc(w.A.owner, 'lq_add_freight_document', third)), ['P0001', 'document_replaced']);
    const listed = await w.B.billing.c.from('lq_freight_documents').select('id,owner_org,previous_id,created_at')
      .eq('thread_id', thread).order('created_at', { ascending: false }).order('id').limit(40);
    assert.deepEqual(listed.data.map((d) => [d.id, d.previous_id]), [[fresh.p_id, args.p_id], [args.p_id, null]]);
  });

  test('the 41st document is refused, also when two are recorded at once', async () => {
    const { thread } = await deal();
    const made = [];
    for (let i = 0; i < 41; i += 1) {
      const a = docArgs(i % 2 ? w.A.owner : w.B.owner, thread, { p_size: 12 });
      assert.equal((await upload(i % 2 ? w.A.owner : w.B.owner, a.p_path, pdf(12))).error, null);
      made.push([i % 2 ? w.A.owner : w.B.owner, a]);
    }
    for (const [who, a] of made.slice(0, 39)) ok(await rpc(who, 'lq_add_freight_document', a));
    const last = await Promise.all(made.slice(39).map(([who, a]) => rpc(who, 'lq_add_freight_document', a)));
    assert.deepEqual(last.map(refusal).sort(), [null, ['P0001', 'document_limit']].sort());
    assert.equal(countOf(`select count(*) from public.lq_freight_documents where thread_id = ${lit(thread)}`), 40);
  });

  test('only unrecorded objects are removed, by their organisation\'s writers; the sweep takes them after a day', async () => {
    const { thread } = await deal();
    const recorded = await addDocument(w.A.owner, thread);
    const names = [];
    for (const who of [w.A.owner, w.A.owner, w.B.owner]) {
      const a = docArgs(who, thread);
      assert.equal((await upload(who, a.p_path)).error, null);
      names.push(a.p_path);
    }
    const [own, stale, theirs] = names;
    const removed = async (who, path) => (await who.c.storage.from(bucket).remove([path])).data?.length ?? 0;
    assert.equal(await removed(w.A.owner, recorded.p_path), 0, 'recorded');
    assert.equal(await removed(w.A.dispatcher, theirs), 0, 'the other side\'s upload');
    assert.equal(await removed(w.A.viewer, own), 0, 'a reader');
    assert.equal(await removed(w.A.dispatcher, own), 1, 'a colleague\'s unrecorded upload');
    sql(`update storage.objects set created_at = now() - interval '25 hours' where name in (${lit(stale)}, ${lit(recorded.p_path)})`);
    const staleId = sql(`select id from storage.objects where name = ${lit(stale)}`)[0][0];
    assert.ok(sql('select app.freight_document_sweep()').map(([id]) => id).includes(staleId));
    const left = sql(`select name from storage.objects where name in (${[stale, theirs, recorded.p_path].map(lit).join(', ')})`);
    assert.deepEqual(left.map(([n]) => n).sort(), [theirs, recorded.p_path].sort());
  });
});

describe('forwarding progress and ratings', () => {
  async function seaAgreement() {
    const d = await deal({ details: seaDetails() });
    const b = await bid(w.A.owner, d.thread, null);
    return { ...d, agreement: ok(await accept(w.B.owner, b)) };
  }
  const act = (who, agreement, action, version, over = {}) => rpc(who, 'lq_freight_progress', {
    p_agreement: agreement, p_action: action, p_request: randomUUID(), p_version: version, p_note: '', p_reference: '', ...over });

  test('the provider records milestones one at a time; both sides read; repeats apply once', async () => {
    const { agreement } = await seaAgreement();
    for (const who of [...everyone, w.anon]) {
      const r = await rpc(who, 'lq_freight_progress', { p_agreement: agreement });
      if (reads(who)) {
        assert.equal(r.data.status, 'accepted', who.label);
        assert.equal(r.data.canUpdate, who.org === 'A' && writers.includes(who.role), who.label);
      } else assert.ok(r.error, who.label);
    }
    assert.equal(codeOf(await act(w.B.owner, agreement, 'booking_requested', 1)), '42501');
    assert.equal(codeOf(await act(w.A.viewer, agreement, 'booking_requested', 1)), '42501');
    assert.deepEqual(refusal(await act(w.both, agreement, 'booking_requested', 1)), ['P0001', 'ambiguous_side']);
    const args = { p_agreement: agreement, p_action: 'booking_requested', p_request: randomUUID(), p_version: 1, p_note: '', p_reference: '' };
    assert.equal(ok(await rpc(w.A.owner, 'lq_freight_progress', args)).version, 2);
    // The answer was lost; the retry carries the old version and still succeeds, once.
    assert.equal(ok(await rpc(w.A.owner, 'lq_freight_progress', args)).version, 2);
    assert.deepEqual(refusal(await rpc(w.A.owner, 'lq_freight_progress', { ...args, p_note: 'changed' })), ['P0001', 'request_conflict']);
    const cases = [
      ['stale version', 'booked', 1, { p_reference: 'MSKU1' }, 'P0001 progress_changed'],
      ['skipping a milestone', 'received', 2, {}, 'P0001 progress_changed'],
      ['booked without reference', 'booked', 2, { p_reference: '  ' }, '22023 invalid_reference'],
      ['issue with a short note', 'issue', 2, { p_note: ' ab ' }, '22023 invalid_note'],
      ['cancel without a note', 'cancelled', 2, {}, '22023 invalid_note'],
      ['unknown action', 'lost', 2, {}, '22023 invalid_action'],
      ['note over 1500', 'issue', 2, { p_note: 'n'.repeat(1501) }, '22023 invalid_note'],
      ['reference over 200', 'booked', 2, { p_reference: 'r'.repeat(201) }, '22023 invalid_reference'],
    ];
    for (const [name, action, version, over, expected] of cases) {
      assert.equal(refusal(await act(w.A.owner, agreement, action, version, over))?.join(' '), expected, name);
    }
    let p = ok(await act(w.A.dispatcher, agreement, 'booked', 2, { p_reference: 'MSKU1234565' }));
    p = ok(await act(w.A.dispatcher, agreement, 'issue', p.version, { p_note: 'Vessel delayed' }));
    assert.deepEqual([p.status, p.reference, p.version], ['booked', 'MSKU1234565', 4]);
    for (const step of ['received', 'departed', 'arrived', 'delivered']) p = ok(await act(w.A.owner, agreement, step, p.version));
    assert.deepEqual(p.events.map((e) => e.action),
      ['accepted', 'booking_requested', 'booked', 'issue', 'received', 'departed', 'arrived', 'delivered']);
    assert.ok(p.events.every((e) => utcText.test(e.createdAt)));
    assert.deepEqual(refusal(await act(w.A.owner, agreement, 'cancelled', p.version, { p_note: 'too late' })), ['P0001', 'progress_changed']);
  });

  test('a road agreement has no forwarding progress', async () => {
    const { thread } = await deal();
    const agreement = ok(await accept(w.B.owner, await bid(w.A.owner, thread, null)));
    assert.deepEqual(refusal(await rpc(w.A.owner, 'lq_freight_progress', { p_agreement: agreement })), ['P0001', 'progress_unavailable']);
  });

  test('ratings after delivery for 14 days, one per side; blind until both rated or 14 days passed', async () => {
    const { agreement } = await seaAgreement();
    const rate = (who, over = {}) => rpc(who, 'lq_rate_job', { p_agreement: agreement, p_org: who.orgId, p_stars: 4, p_comment: 'Fine', ...over });
    assert.deepEqual(refusal(await rate(w.A.owner)), ['P0001', 'not_delivered']);
    let p = ok(await rpc(w.A.owner, 'lq_freight_progress', { p_agreement: agreement }));
    for (const step of ['booking_requested', 'booked', 'received', 'departed', 'arrived', 'delivered']) {
      p = ok(await act(w.A.owner, agreement, step, p.version, { p_reference: 'REF-1' }));
    }
    const cases = [
      ['viewer', w.A.viewer, {}, '42501'],
      ['driver', w.A.driver, {}, '42501'],
      ['outsider', w.outsider, { p_org: w.orgA }, '42501'],
      ['not a party', w.C.owner, { p_org: w.orgC }, '42501'],
      ['no stars', w.A.owner, { p_stars: 0 }, '22023'],
      ['six stars', w.A.owner, { p_stars: 6 }, '22023'],
      ['comment over 1000', w.A.owner, { p_comment: 'c'.repeat(1001) }, '22023'],
    ];
    for (const [name, who, over, code] of cases) assert.equal(codeOf(await rate(who, over)), code, name);
    ok(await rate(w.A.owner, { p_stars: 5, p_comment: ' On time ' }));
    ok(await rate(w.A.dispatcher, { p_stars: 5, p_comment: 'On time' }), 'the same rating again');
    assert.deepEqual(refusal(await rate(w.A.owner, { p_stars: 3 })), ['P0001', 'already_rated']);
    const reviews = async (who) => (await who.c.from('lq_reviews').select('author_org,stars,comment').eq('agreement_id', agreement)).data;
    assert.deepEqual(await reviews(w.A.billing), [{ author_org: w.orgA, stars: 5, comment: 'On time' }]);
    assert.deepEqual(await reviews(w.B.owner), [], 'blind until B rated');
    assert.deepEqual(await reviews(w.B.driver), []);
    assert.deepEqual(ok(await rpc(w.B.owner, 'lq_freight_progress', { p_agreement: agreement })).ownReviews, []);
    assert.deepEqual(ok(await rpc(w.A.viewer, 'lq_freight_progress', { p_agreement: agreement })).ownReviews, [{ orgId: w.orgA, stars: 5 }]);
    assert.equal(ok(await rpc(w.outsider, 'lq_member_profile', { p_org: w.orgB })).reputation.count, 0);
    ok(await rate(w.B.dispatcher, { p_stars: 2, p_comment: 'Late papers' }));
    assert.equal((await reviews(w.B.owner)).length, 2);
    assert.equal((await reviews(w.outsider)).length, 0);
    const profile = ok(await rpc(w.outsider, 'lq_member_profile', { p_org: w.orgB })).reputation;
    assert.deepEqual([profile.count, profile.average, profile.reviews[0].author, profile.reviews[0].stars], [1, 5, 'Alfa Deals', 5]);
    assert.match(profile.reviews[0].created_at, utcText);
  });

  test('the window: one side\'s review shows after 14 days; no rating after them', async () => {
    const { agreement } = await seaAgreement();
    let p = ok(await rpc(w.A.owner, 'lq_freight_progress', { p_agreement: agreement }));
    for (const step of ['booking_requested', 'booked', 'received', 'departed', 'arrived', 'delivered']) {
      p = ok(await act(w.A.owner, agreement, step, p.version, { p_reference: 'REF-2' }));
    }
    ok(await rpc(w.B.owner, 'lq_rate_job', { p_agreement: agreement, p_org: w.orgB, p_stars: 3, p_comment: '' }));
    const seenByA = async () => (await w.A.owner.c.from('lq_reviews').select('stars').eq('agreement_id', agreement)).data.length;
    assert.equal(await seenByA(), 0);
    sql(`update app.deliveries set delivered_at = now() - interval '14 days 1 minute' where agreement_id = ${lit(agreement)}`);
    assert.equal(await seenByA(), 1);
    const late = await rpc(w.A.owner, 'lq_rate_job', { p_agreement: agreement, p_org: w.orgA, p_stars: 5, p_comment: '' });
    assert.deepEqual(refusal(late), ['P0001', 'rating_closed']);
  });
});
