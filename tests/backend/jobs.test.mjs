// Jobs through the pages' client library: who reads and changes which part of a job (the
// carrier A and the shipper B in every role, a second driver of A, an outsider and no session),
// dispatch and its refusals, the job's transitions, repeats after lost answers, reassigning,
// the chat, the driver's location, receiver acknowledgements, blind reviews after delivery, the
// cargo photos of a running job, alerts and the races the pages can cause.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { before, describe, test } from 'node:test';

import { client, lit, password, signedIn, sql } from './helpers.mjs';

const roles = ['owner', 'dispatcher', 'driver', 'viewer', 'billing'];
const w = { A: {}, B: {} };
let cast = [];

before(async () => {
  [w.orgA, w.orgB] = sql(`insert into public.lq_organizations (name, country, kind) values
                            ('Alfa Jobs', 'RS', 'carrier'), ('Beta Jobs', 'DE', 'customer') returning id`).map(([id]) => id);
  const people = [
    ...['A', 'B'].flatMap((org) => roles.map((role) => ({ label: `${org}.${role}`, org, role }))),
    { label: 'A.driver2', org: 'A', role: 'driver' },
    { label: 'outsider' },
  ];
  const emails = people.map((p) => `j-${p.label.toLowerCase().replace('.', '-')}-${randomUUID()}@example.test`);
  const ids = sql(`insert into auth.users (email, encrypted_password, email_confirmed_at)
                   select e, auth._password_hash(${lit(password)}), now() from unnest(array[${emails.map(lit).join(', ')}]) e
                   returning id, email`);
  const idOf = new Map(ids.map(([id, email]) => [email, id]));
  const orgId = { A: w.orgA, B: w.orgB };
  cast = await Promise.all(
    people.map(async (p, i) => {
      const user = { id: idOf.get(emails[i]), email: emails[i] };
      return { ...p, ...user, orgId: orgId[p.org], c: (await signedIn(user)).client };
    }),
  );
  for (const p of cast) {
    if (p.label === 'A.driver2') w.A.driver2 = p;
    else if (p.org) w[p.org][p.role] = p;
    else w[p.label] = p;
  }
  sql(`insert into public.lq_members (org_id, user_id, role, can_accept) values
       ${cast.filter((p) => p.org).map((p) => `(${lit(p.orgId)}, ${lit(p.id)}, '${p.role}', ${p.role === 'owner'})`).join(', ')}`);
  sql(`insert into public.lq_verification_requests (org_id, applicant, kind, subject, path, status)
       values (${lit(w.orgA)}, ${lit(w.A.owner.id)}, 'company', 'Registry', ${lit(`seeded/${randomUUID()}.pdf`)}, 'approved')`);
  w.anon = { label: 'anon', c: client() };
  cast.push(w.anon);
});

const codeOf = (r) => (r.error ? String(r.error.code) : null);
const refusal = (r) => (r.error ? [String(r.error.code), r.error.message] : null);
const rpc = (who, name, args) => who.c.rpc(name, args);
const ok = (r, what = '') => {
  assert.equal(r.error, null, `${what} ${JSON.stringify(r.error)}`);
  return r.data;
};
const one = (query) => sql(query)[0]?.[0];
const countOf = (query) => Number(one(query));
const day = (offset) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);

const roadDetails = () => ({
  mode: 'road', service: 'groupage', categories: ['pallets'], vehicleType: 'van', customs: 'non_customs',
  customsParty: 'carrier', kg: 900, pallets: 3, volumeM3: null, space: null, roadRequirements: null,
  askingPrice: { amountMinor: 120000, currency: 'EUR', paymentDays: 30 }, fromDate: day(2), untilDate: day(5),
  description: 'Three pallets', originCountry: 'DE', originPostalCode: '01067', destinationCountry: 'RS',
  destinationPostalCode: '11000',
});
const privateDetails = {
  sourceDraftId: 'draft-7',
  origin: { place: 'Dock 7', country: 'DE', postalCode: '01067', kind: 'address', contactName: 'Dora', phone: '+49 1', reference: 'R-1', notes: '' },
  destination: { place: 'Yard 9', country: 'RS', postalCode: '11000', kind: 'address', contactName: 'Yana', phone: '+381 1', reference: '', notes: 'ring' },
  contactName: 'Paula', contactPhone: '+49 2', contactEmail: 'paula@example.test', notes: 'gate 4711',
};

// A booked deal on B's load, carried by A: B publishes, A offers, B's owner accepts. Returns the
// agreement (the booking's id) and the listing; `before` runs on the open listing (photos).
async function booking({ details = roadDetails(), beforeAccept } = {}) {
  const listing = ok(await rpc(w.B.owner, 'lq_publish_draft', {
    p_id: randomUUID(), p_org: w.orgB, p_kind: 'cargo', p_title: `Job ${randomUUID().slice(0, 8)}`,
    p_origin: 'Dresden', p_destination: 'Beograd', p_public: details, p_private: privateDetails,
  }), 'publish');
  if (beforeAccept) await beforeAccept(listing);
  const thread = ok(await rpc(w.A.owner, 'lq_open_thread', { p_listing: listing, p_org: w.orgA }), 'open');
  const bid = ok(await rpc(w.A.owner, 'lq_submit_bid', {
    p_thread: thread, p_previous: null, p_amount: 125000, p_currency: 'EUR',
    p_terms: { tax: 'excluded', paymentMethod: 'bank', paymentTrigger: 'delivery', paymentDays: 30, payer: 'Beta Jobs',
               payee: 'Alfa Jobs', cashDetails: '', scope: 'Door to door', excluded: '', notes: '' },
    p_valid_until: new Date(Date.now() + 48 * 3_600_000).toISOString(),
  }), 'bid');
  const agreement = ok(await rpc(w.B.owner, 'lq_accept_bid', { p_bid: bid }), 'accept');
  return { agreement, listing };
}

const stop = (kind, address, over = {}) => ({
  kind, site: '', address, contactName: '', contactPhone: '', reference: '', notes: '', ...over,
});
const payload = (over = {}) => ({
  vehicle: { label: 'Sprinter', plate: 'BG-123' }, cargo: 'Three pallets\nfragile', notes: '',
  startAt: '2030-01-02T08:00:00.000Z', endAt: '2030-01-03T18:00:00.000Z', timeZone: 'Europe/Belgrade',
  stops: [stop('pickup', 'Dock 7, 01067 Dresden', { contactPhone: '+49 1' }), stop('delivery', 'Yard 9, 11000 Beograd', { reference: 'D-1' })],
  ...over,
});
const dispatchArgs = (agreement, over = {}) => ({
  p_id: randomUUID(), p_agreement: agreement, p_driver: w.A.driver.id, p_payload: payload(), ...over,
});
async function dispatch(over = {}) {
  const { agreement, listing } = await booking();
  const args = dispatchArgs(agreement, over);
  const id = ok(await rpc(w.A.dispatcher, 'lq_dispatch_create', args), 'dispatch');
  assert.equal(id, args.p_id);
  return { id, agreement, listing, args };
}
const jobRow = (id) => {
  const [status, version, driver] = sql(`select status, version, driver_id from public.lq_jobs where id = ${lit(id)}`)[0];
  return { status, version: Number(version), driver };
};
const stopsOf = (id) => sql(`select id from public.lq_job_stops where job_id = ${lit(id)} order by ordinal`).map(([s]) => s);
const action = (who, job, act, over = {}) =>
  rpc(who, 'lq_job_action', { p_job: job, p_request: randomUUID(), p_version: jobRow(job).version, p_action: act,
                              p_stop: null, p_driver: null, p_note: '', ...over });
const events = (id) => sql(`select action from public.lq_job_events where job_id = ${lit(id)} order by created_at, id`).map(([a]) => a);

// The strokes of a signature: n strokes of k points each.
const strokes = (n = 1, k = 2, value = 0.5) => Array.from({ length: n }, () => Array.from({ length: k }, () => [value, value]));
const receipt = (over = {}) => ({ receiverName: 'Ana Receiver', condition: 'received', notes: '', consent: true, strokes: strokes(2, 3), ...over });

describe('who reads and does what', () => {
  test('both sides × five roles, another driver, an outsider and no session on every relation and function', async () => {
    const { id, agreement } = await dispatch();
    const [pickup] = stopsOf(id);
    ok(await action(w.A.driver, id, 'complete', { p_stop: pickup }), 'pickup');
    ok(await rpc(w.A.driver, 'lq_job_message', { p_job: id, p_body: 'on my way', p_request: randomUUID() }), 'message');
    const session = randomUUID();
    ok(await rpc(w.A.driver, 'lq_job_location', { p_job: id, p_action: 'start', p_session: session }), 'start');
    ok(await rpc(w.A.driver, 'lq_job_location', { p_job: id, p_action: 'point', p_session: session, p_lat: 44.8, p_lon: 20.46, p_accuracy: 12 }), 'point');
    ok(await rpc(w.A.driver, 'lq_job_location', { p_job: id, p_action: 'eta', p_eta: '2030-01-03T12:00:00Z' }), 'eta');
    const evidence = randomUUID();
    ok(await rpc(w.A.driver, 'lq_save_delivery_evidence', { p_id: evidence, p_job: id, p_stop: stopsOf(id)[1], p_version: jobRow(id).version,
                                                             p_previous: null, p_payload: receipt() }), 'evidence');

    const readers = ['A.owner', 'A.dispatcher', 'A.driver', 'A.viewer', 'A.billing', 'B.owner', 'B.dispatcher', 'B.viewer', 'B.billing'];
    const seesPoint = ['A.owner', 'A.dispatcher', 'A.driver', 'B.owner', 'B.dispatcher'];
    const managers = ['A.owner', 'A.dispatcher'];
    const teams = ['A.owner', 'A.dispatcher', 'B.owner', 'B.dispatcher'];
    // The point stays fresh through the round, however long it takes.
    sql(`update app.job_locations set recorded_at = now() + interval '1 hour' where job_id = ${lit(id)}`);
    const relations = ['lq_job_stops', 'lq_job_events', 'lq_job_messages', 'lq_job_delivery_evidence'];
    const counts = Object.fromEntries(relations.map((r) => [r, countOf(`select count(*) from public.${r} where job_id = ${lit(id)}`)]));
    for (const who of cast) {
      const reads = readers.includes(who.label);
      const job = await who.c.from('lq_jobs').select('*').eq('id', id).single();
      assert.equal(job.error ? job.error.code : job.data.id, reads ? id : who.label === 'anon' ? '42501' : 'PGRST116', `${who.label} lq_jobs`);
      for (const relation of relations) {
        const r = await who.c.from(relation).select('*').eq('job_id', id);
        assert.equal(r.error ? 'error' : r.data.length, reads ? counts[relation] : who.label === 'anon' ? 'error' : 0, `${who.label} ${relation}`);
      }
      const where = await rpc(who, 'lq_job_location', { p_job: id });
      if (who.label === 'anon') {
        assert.equal(codeOf(where), '42501');
      } else {
        const rec = ok(where, `${who.label} location`);
        assert.equal(rec.latitude, seesPoint.includes(who.label) ? 44.8 : null, `${who.label} point`);
        assert.equal(rec.sharing, seesPoint.includes(who.label), `${who.label} sharing`);
        assert.equal(rec.manualEta, reads ? '2030-01-03T12:00:00.000000Z' : null, `${who.label} eta`);
      }
      const photos = await rpc(who, 'lq_job_photos', { p_job: id });
      assert.equal(codeOf(photos), reads ? null : '42501', `${who.label} photos`);
      for (const [name, args] of [['lq_dispatch_bookings', { p_org: who.orgId ?? w.orgA, p_offset: 0 }],
                                  ['lq_dispatch_drivers', { p_org: who.orgId ?? w.orgA, p_query: '' }]]) {
        const r = await rpc(who, name, args);
        assert.equal(codeOf(r), ['owner', 'dispatcher'].includes(who.role) ? null : '42501', `${who.label} ${name}`);
      }
      const list = await rpc(who, 'lq_job_list', { p_org: who.orgId ?? w.orgA, p_offset: 0, p_archive: false, p_query: '' });
      if (!who.org) assert.equal(codeOf(list), '42501', `${who.label} list`);
      else assert.equal(ok(list).some((j) => j.id === id), reads, `${who.label} list`);
      const rep = await rpc(who, 'lq_reputation', { p_org: who.orgId ?? w.orgA });
      assert.equal(codeOf(rep), who.org ? null : '42501', `${who.label} reputation`);
      const chat = await rpc(who, 'lq_job_message', { p_job: id, p_body: 'hello', p_request: randomUUID() });
      assert.equal(codeOf(chat), teams.includes(who.label) || who.label === 'A.driver' ? null : '42501', `${who.label} chat`);
      if (!chat.error) counts.lq_job_messages += 1;
      // The location is the driver's alone to write.
      const eta = await rpc(who, 'lq_job_location', { p_job: id, p_action: 'eta', p_eta: null });
      assert.equal(codeOf(eta), who.label === 'A.driver' ? null : '42501', `${who.label} eta write`);
      if (who.label === 'A.driver') ok(await rpc(who, 'lq_job_location', { p_job: id, p_action: 'eta', p_eta: '2030-01-03T12:00:00Z' }));
      // Actions with a version that is current for everyone: the right decides first.
      const issue = await action(who, id, 'issue', { p_note: `late ${who.label}` });
      assert.equal(codeOf(issue), reads ? null : '42501', `${who.label} issue`);
      if (!issue.error) counts.lq_job_events += 1;
      const reassign = await action(who, id, 'reassign', { p_driver: w.A.driver.id, p_note: 'swap' });
      const refused = who.label === 'anon' ? ['42501', 'not_signed_in'] : ['42501', 'job_forbidden'];
      assert.deepEqual(refusal(reassign), managers.includes(who.label) ? ['P0001', 'driver_unavailable'] : refused, `${who.label} reassign`);
      if (who.label !== 'A.driver') {
        assert.equal(codeOf(await action(who, id, 'complete', { p_stop: stopsOf(id)[1] })), '42501', `${who.label} complete`);
      }
    }
    // The booking lists its job for both sides' dispatchers.
    for (const who of [w.A.owner, w.B.dispatcher]) {
      const row = ok(await rpc(who, 'lq_dispatch_bookings', { p_org: who.orgId, p_offset: 0 })).find((b) => b.id === agreement);
      assert.equal(row.job_id, id);
      assert.equal(row.provider_org, w.orgA);
      assert.deepEqual(Object.keys(row.details).sort(), ['contactName', 'contactPhone', 'destination', 'origin']);
    }
  });

  test('dispatch is for the provider\'s owners and dispatchers, with a driver who may drive', async () => {
    const { agreement } = await booking();
    for (const who of [w.A.viewer, w.A.driver, w.B.owner, w.B.dispatcher, w.outsider]) {
      assert.deepEqual(refusal(await rpc(who, 'lq_dispatch_create', dispatchArgs(agreement))), ['42501', 'job_forbidden'], who.label);
    }
    for (const driver of [w.A.viewer, w.A.billing, w.B.driver, w.outsider]) {
      assert.deepEqual(refusal(await rpc(w.A.owner, 'lq_dispatch_create', dispatchArgs(agreement, { p_driver: driver.id }))),
                       ['P0001', 'driver_unavailable'], driver.label);
    }
    assert.equal(countOf(`select count(*) from public.lq_jobs where agreement_id = ${lit(agreement)}`), 0);
    // "I am driving": the dispatcher drives the job itself.
    const id = ok(await rpc(w.A.dispatcher, 'lq_dispatch_create', dispatchArgs(agreement, { p_driver: w.A.dispatcher.id })));
    assert.equal(jobRow(id).driver, w.A.dispatcher.id);
    const offered = ok(await rpc(w.A.owner, 'lq_dispatch_drivers', { p_org: w.orgA, p_query: 'J-A-DRIVER' })).map((d) => d.user_id);
    assert.deepEqual(offered.sort(), [w.A.driver.id, w.A.driver2.id].sort());
    assert.deepEqual(ok(await rpc(w.A.owner, 'lq_dispatch_drivers', { p_org: w.orgA, p_query: '%' })), []);
  });
});

describe('dispatch', () => {
  test('a dispatch makes the job, its stops in order and one event; the driver is alerted', async () => {
    const { id, args } = await dispatch();
    const [status, version, title, vehicle, start, zone, customer] = sql(`select status, version, title, vehicle::text, start_at, time_zone, customer_org
                                                                          from public.lq_jobs where id = ${lit(id)}`)[0];
    assert.deepEqual([status, version, JSON.parse(vehicle), start, zone, customer],
                     ['assigned', '1', args.p_payload.vehicle, '2030-01-02T08:00:00.000000Z', 'Europe/Belgrade', w.orgB]);
    assert.match(title, /^Job /);
    assert.deepEqual(sql(`select ordinal, kind, address, contact_phone, reference from public.lq_job_stops where job_id = ${lit(id)} order by ordinal`),
                     [['0', 'pickup', 'Dock 7, 01067 Dresden', '+49 1', ''], ['1', 'delivery', 'Yard 9, 11000 Beograd', '', 'D-1']]);
    assert.deepEqual(events(id), ['created']);
    assert.deepEqual(sql(`select user_id, kind, org_id from public.lq_notifications where resource_id = ${lit(id)}`), [[w.A.driver.id, 'created', w.orgA]]);
  });

  test('bad payloads are refused with invalid_dispatch and write nothing', async () => {
    const { agreement } = await booking();
    const many = Array.from({ length: 51 }, (_, i) => stop(i ? 'delivery' : 'pickup', `Street ${i}`));
    const cases = [
      ['one stop', { stops: [stop('pickup', 'Dock')] }],
      ['51 stops', { stops: many }],
      ['finish before start', { endAt: '2030-01-01T08:00:00Z' }],
      ['finish equal to start', { endAt: '2030-01-02T08:00:00.000Z' }],
      ['no IANA zone', { timeZone: 'Mars/Olympus' }],
      ['a zone abbreviation', { timeZone: 'CEST' }],
      ['a date without time', { startAt: '2030-01-02' }],
      ['blank address', { stops: [stop('pickup', '   '), stop('delivery', 'Yard')] }],
      ['another stop kind', { stops: [stop('pickup', 'Dock'), stop('unload', 'Yard')] }],
      ['vehicle label of 121', { vehicle: { label: 'x'.repeat(121), plate: 'P' } }],
      ['no plate', { vehicle: { label: 'Van' } }],
      ['cargo of 3001', { cargo: 'c'.repeat(3001) }],
      ['blank cargo', { cargo: ' ' }],
      ['a number for notes', { notes: 7 }],
      ['stops not a list', { stops: { 0: stop('pickup', 'Dock') } }],
      ['phone of 41', { stops: [stop('pickup', 'Dock', { contactPhone: '1'.repeat(41) }), stop('delivery', 'Yard')] }],
    ];
    for (const [name, over] of cases) {
      assert.deepEqual(refusal(await rpc(w.A.owner, 'lq_dispatch_create', dispatchArgs(agreement, { p_payload: payload(over) }))),
                       ['22023', 'invalid_dispatch'], name);
    }
    for (const bad of [null, [], 'text']) {
      assert.equal(codeOf(await rpc(w.A.owner, 'lq_dispatch_create', dispatchArgs(agreement, { p_payload: bad }))).slice(0, 2), '22', JSON.stringify(bad));
    }
    assert.equal(countOf(`select count(*) from public.lq_jobs where agreement_id = ${lit(agreement)}`), 0);
    // 50 stops and texts at their limits are fine.
    const fifty = many.slice(0, 50);
    ok(await rpc(w.A.owner, 'lq_dispatch_create', dispatchArgs(agreement, { p_payload: payload({ stops: fifty, cargo: 'c'.repeat(3000) }) })));
  });

  test('forwarding bookings are not dispatched here', async () => {
    const sea = { ...roadDetails(), mode: 'sea', service: 'container', vehicleType: '', container: '40HC',
                  forwarding: { incoterm: 'FOB', namedPlace: 'Rijeka', scope: 'terminal_terminal', modeChoice: 'fixed_mode',
                                shipment: 'fcl', containerType: '40HC', containerCount: 1, originCode: 'HRRJK', destinationCode: 'CNSHA' } };
    const { agreement } = await booking({ details: sea });
    assert.deepEqual(refusal(await rpc(w.A.owner, 'lq_dispatch_create', dispatchArgs(agreement))), ['22023', 'invalid_dispatch']);
  });

  test('the same p_id again answers the job; with other arguments request_conflict; another p_id already_assigned', async () => {
    const { id, agreement, args } = await dispatch();
    assert.equal(ok(await rpc(w.A.dispatcher, 'lq_dispatch_create', args)), id, 'a repeat after a lost answer');
    const cases = [
      ['another driver', { ...args, p_driver: w.A.driver2.id }, ['P0001', 'request_conflict']],
      ['another payload', { ...args, p_payload: payload({ cargo: 'other' }) }, ['P0001', 'request_conflict']],
      ['another caller', args, ['P0001', 'request_conflict'], w.A.owner],
      ['a new p_id', { ...args, p_id: randomUUID() }, ['P0001', 'already_assigned']],
    ];
    for (const [name, call, expected, who = w.A.dispatcher] of cases) {
      assert.deepEqual(refusal(await rpc(who, 'lq_dispatch_create', call)), expected, name);
    }
    assert.equal(countOf(`select count(*) from public.lq_jobs where agreement_id = ${lit(agreement)}`), 1);
    assert.deepEqual(events(id), ['created']);
  });
});

describe('transitions', () => {
  // A job brought to a status: assigned, in_progress (pickup done), delivered, cancelled.
  async function jobIn(status) {
    const { id } = await dispatch();
    if (status === 'in_progress' || status === 'delivered') ok(await action(w.A.driver, id, 'complete', { p_stop: stopsOf(id)[0] }));
    if (status === 'delivered') ok(await action(w.A.driver, id, 'complete', { p_stop: stopsOf(id)[1] }));
    if (status === 'cancelled') ok(await action(w.A.owner, id, 'cancel', { p_note: 'not needed' }));
    return id;
  }
  const attempts = {
    complete: (id) => action(w.A.driver, id, 'complete', { p_stop: stopsOf(id).find((s) => !one(`select completed_at from public.lq_job_stops where id = ${lit(s)}`)) ?? stopsOf(id)[1] }),
    issue: (id) => action(w.B.viewer, id, 'issue', { p_note: 'gate closed' }),
    cancel: (id) => action(w.A.dispatcher, id, 'cancel', { p_note: 'customer cancelled' }),
    reassign: (id) => action(w.A.dispatcher, id, 'reassign', { p_driver: w.A.driver2.id, p_note: 'sick driver' }),
    resume: (id) => action(w.A.dispatcher, id, 'resume', { p_driver: w.A.driver2.id, p_note: 'back on' }),
  };
  const table = [
    // from, action, status after (null: refused with action_unavailable)
    ['assigned', 'complete', 'in_progress'], ['assigned', 'issue', 'assigned'], ['assigned', 'cancel', 'cancelled'],
    ['assigned', 'reassign', 'assigned'], ['assigned', 'resume', null],
    ['in_progress', 'complete', 'delivered'], ['in_progress', 'issue', 'in_progress'], ['in_progress', 'cancel', null],
    ['in_progress', 'reassign', 'in_progress'], ['in_progress', 'resume', null],
    ['delivered', 'complete', null], ['delivered', 'issue', null], ['delivered', 'cancel', null],
    ['delivered', 'reassign', null], ['delivered', 'resume', null],
    ['cancelled', 'complete', null], ['cancelled', 'issue', null], ['cancelled', 'cancel', null],
    ['cancelled', 'reassign', null], ['cancelled', 'resume', 'assigned'],
  ];
  test('each status answers each action as the table says: version + 1 and one event when applied, nothing otherwise', async () => {
    for (const [from, act, to] of table) {
      const id = await jobIn(from);
      const before = jobRow(id);
      const eventsBefore = events(id).length;
      const r = await attempts[act](id);
      const after = jobRow(id);
      if (to === null) {
        assert.deepEqual(refusal(r), ['P0001', 'action_unavailable'], `${from} ${act}`);
        assert.deepEqual(after, before, `${from} ${act} changed nothing`);
        assert.equal(events(id).length, eventsBefore);
      } else {
        ok(r, `${from} ${act}`);
        assert.deepEqual([after.status, after.version], [to, before.version + 1], `${from} ${act}`);
        assert.deepEqual(events(id).slice(eventsBefore), [act]);
        if (act === 'reassign' || act === 'resume') assert.equal(after.driver, w.A.driver2.id);
      }
    }
  });

  test('a stale version is job_changed; the next open stop only; a delivered job has its completion time', async () => {
    const { id } = await dispatch();
    const [pickup, delivery] = stopsOf(id);
    assert.deepEqual(refusal(await action(w.A.driver, id, 'complete', { p_stop: delivery })), ['22023', 'invalid_stop']);
    assert.deepEqual(refusal(await action(w.A.driver, id, 'complete', { p_stop: pickup, p_version: 2 })), ['P0001', 'job_changed']);
    ok(await action(w.A.driver, id, 'complete', { p_stop: pickup }));
    assert.deepEqual(refusal(await action(w.A.driver, id, 'complete', { p_stop: pickup })), ['22023', 'invalid_stop']);
    assert.deepEqual(refusal(await action(w.A.driver, id, 'issue', { p_version: 1, p_note: 'late' })), ['P0001', 'job_changed']);
    for (const [note, expected] of [['  ab ', ['22023', 'invalid_note']], ['x'.repeat(1001), ['22023', 'invalid_note']]]) {
      assert.deepEqual(refusal(await action(w.A.driver, id, 'issue', { p_note: note })), expected);
    }
    assert.deepEqual(refusal(await action(w.A.driver, id, 'jump')), ['22023', 'invalid_action']);
    ok(await action(w.A.driver, id, 'complete', { p_stop: delivery }));
    assert.match(one(`select completed_at from public.lq_jobs where id = ${lit(id)}`), /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$/);
  });

  test('a repeat after a lost answer changes nothing; the same request with other arguments is request_conflict', async () => {
    const { id } = await dispatch();
    const args = { p_job: id, p_request: randomUUID(), p_version: 1, p_action: 'complete', p_stop: stopsOf(id)[0], p_driver: null, p_note: '' };
    ok(await rpc(w.A.driver, 'lq_job_action', args));
    ok(await rpc(w.A.driver, 'lq_job_action', args), 'the stored request sent again with the old version');
    assert.deepEqual([jobRow(id).version, events(id)], [2, ['created', 'complete']]);
    assert.deepEqual(refusal(await rpc(w.A.driver, 'lq_job_action', { ...args, p_note: 'other' })), ['P0001', 'request_conflict']);
    assert.deepEqual(refusal(await rpc(w.A.owner, 'lq_job_action', args)), ['P0001', 'request_conflict']);
    const message = { p_job: id, p_body: ' twice? ', p_request: randomUUID() };
    const first = ok(await rpc(w.A.driver, 'lq_job_message', message));
    assert.equal(ok(await rpc(w.A.driver, 'lq_job_message', message)), first);
    assert.deepEqual(refusal(await rpc(w.A.driver, 'lq_job_message', { ...message, p_body: 'edited' })), ['P0001', 'request_conflict']);
    assert.deepEqual(sql(`select body from public.lq_job_messages where job_id = ${lit(id)}`), [[' twice? ']]);
  });

  test('a reassigned job is gone for the previous driver (PGRST116) and its location with it', async () => {
    const { id } = await dispatch();
    const session = randomUUID();
    ok(await rpc(w.A.driver, 'lq_job_location', { p_job: id, p_action: 'start', p_session: session }));
    ok(await rpc(w.A.driver, 'lq_job_location', { p_job: id, p_action: 'point', p_session: session, p_lat: 1, p_lon: 2, p_accuracy: 3 }));
    ok(await action(w.A.owner, id, 'reassign', { p_driver: w.A.driver2.id, p_note: 'shift change' }));
    const old = await w.A.driver.c.from('lq_jobs').select('*').eq('id', id).single();
    assert.equal(old.error?.code, 'PGRST116');
    assert.equal((await w.A.driver2.c.from('lq_jobs').select('*').eq('id', id).single()).data?.driver_id, w.A.driver2.id);
    assert.deepEqual(refusal(await rpc(w.A.driver, 'lq_job_location', { p_job: id, p_action: 'point', p_session: session, p_lat: 1, p_lon: 2, p_accuracy: 3 })),
                     ['42501', 'location_forbidden']);
    assert.equal(ok(await rpc(w.A.owner, 'lq_job_location', { p_job: id })).latitude, null);
    assert.deepEqual(sql(`select user_id, kind from public.lq_notifications where resource_id = ${lit(id)} and kind = 'reassign'`), [[w.A.driver2.id, 'reassign']]);
    // The previous driver's stop of the old session is a quiet no-op.
    ok(await rpc(w.A.driver, 'lq_job_location', { p_job: id, p_action: 'stop', p_session: session }));
    // A member who drives an unfinished job keeps role and access.
    const r = await rpc(w.A.owner, 'lq_update_member', { p_org: w.orgA, p_user: w.A.driver2.id, p_role: 'driver', p_active: false, p_accept: false, p_ai: false });
    assert.deepEqual(refusal(r), ['P0001', 'member_has_active_jobs']);
    ok(await action(w.A.owner, id, 'cancel', { p_note: 'called off' }));
  });
});

describe('alerts', () => {
  test('complete, issue and cancel reach both sides\' owners and dispatchers but not the caller; chat reaches the others', async () => {
    const { id } = await dispatch();
    const alerted = (kind, table = 'lq_notifications') =>
      sql(`select user_id from public.${table} where resource_id = ${lit(id)} and kind = '${kind}'`).map(([u]) => u).sort();
    ok(await action(w.A.driver, id, 'complete', { p_stop: stopsOf(id)[0] }));
    const teams = [w.A.owner, w.A.dispatcher, w.B.owner, w.B.dispatcher];
    assert.deepEqual(alerted('complete'), teams.map((p) => p.id).sort());
    ok(await action(w.B.owner, id, 'issue', { p_note: 'wrong address' }));
    assert.deepEqual(alerted('issue'), [w.A.owner, w.A.dispatcher, w.B.dispatcher].map((p) => p.id).sort());
    ok(await rpc(w.B.dispatcher, 'lq_job_message', { p_job: id, p_body: 'call me', p_request: randomUUID() }));
    assert.deepEqual(alerted('job_message', 'lq_activity_alerts'), [w.A.owner, w.A.dispatcher, w.A.driver, w.B.owner].map((p) => p.id).sort());
  });
});

describe('chat', () => {
  test('the body is kept as typed: up to 2000 characters, blank refused; ended jobs are read-only', async () => {
    const { id } = await dispatch();
    const send = (body) => rpc(w.A.driver, 'lq_job_message', { p_job: id, p_body: body, p_request: randomUUID() });
    const padded = `  ${'x'.repeat(1996)}  `;
    ok(await send(padded));
    for (const [name, body] of [['2001 characters', 'y'.repeat(2001)], ['blank', ' \n\t '], ['empty', ''], ['a control character', 'a\u0007b']]) {
      assert.deepEqual(refusal(await send(body)), ['22023', 'invalid_body'], name);
    }
    assert.deepEqual(sql(`select char_length(body), body = ${lit(padded)} from public.lq_job_messages where job_id = ${lit(id)}`), [['2000', 't']]);
    ok(await action(w.A.owner, id, 'cancel', { p_note: 'called off' }));
    assert.deepEqual(refusal(await send('after')), ['P0001', 'job_closed']);
    assert.equal((await w.B.viewer.c.from('lq_job_messages').select('body').eq('job_id', id)).data.length, 1, 'still readable');
  });
});

describe('location', () => {
  test('only the current session\'s latest point, at least 10 s apart, in range, hidden 90 s after it', async () => {
    const { id } = await dispatch();
    const loc = (args) => rpc(w.A.driver, 'lq_job_location', { p_job: id, ...args });
    const session = randomUUID();
    assert.deepEqual(refusal(await loc({ p_action: 'point', p_session: session, p_lat: 1, p_lon: 1, p_accuracy: 1 })), ['P0001', 'location_session_closed']);
    ok(await loc({ p_action: 'start', p_session: session }));
    for (const [lat, lon, acc] of [[91, 0, 1], [0, 181, 1], [0, 0, -1], [0, 0, 100001], [-90.5, 0, 1]]) {
      assert.deepEqual(refusal(await loc({ p_action: 'point', p_session: session, p_lat: lat, p_lon: lon, p_accuracy: acc })), ['22023', 'invalid_location'],
                       `${lat} ${lon} ${acc}`);
    }
    const point = ok(await loc({ p_action: 'point', p_session: session, p_lat: 44.81, p_lon: 20.46, p_accuracy: 8.5 }));
    assert.equal(Date.parse(point.expiresAt) - Date.parse(point.recordedAt), 90_000);
    assert.deepEqual(refusal(await loc({ p_action: 'point', p_session: session, p_lat: 44.82, p_lon: 20.46, p_accuracy: 8 })), ['P0001', 'location_too_frequent']);
    assert.deepEqual(refusal(await loc({ p_action: 'point', p_session: randomUUID(), p_lat: 44.82, p_lon: 20.46, p_accuracy: 8 })), ['P0001', 'location_session_closed']);
    sql(`update app.job_locations set recorded_at = recorded_at - interval '11 seconds' where job_id = ${lit(id)}`);
    ok(await loc({ p_action: 'point', p_session: session, p_lat: 44.9, p_lon: 20.5, p_accuracy: 5 }));
    assert.equal(countOf(`select count(*) from app.job_locations where job_id = ${lit(id)}`), 1, 'one row, no history');
    const seen = ok(await rpc(w.B.owner, 'lq_job_location', { p_job: id }));
    assert.deepEqual([seen.sharing, seen.latitude, seen.longitude, seen.accuracy], [true, 44.9, 20.5, 5]);
    // An aged point (the device went quiet) is no point any more.
    sql(`update app.job_locations set recorded_at = now() - interval '91 seconds' where job_id = ${lit(id)}`);
    const aged = ok(await rpc(w.B.owner, 'lq_job_location', { p_job: id }));
    assert.deepEqual([aged.sharing, aged.latitude, aged.recordedAt, aged.expiresAt], [false, null, null, null]);
    // A new session forgets the old point; stop forgets the session.
    sql(`update app.job_locations set recorded_at = now() where job_id = ${lit(id)}`);
    const next = randomUUID();
    assert.equal(ok(await loc({ p_action: 'start', p_session: next })).latitude, null);
    ok(await loc({ p_action: 'stop', p_session: session }), 'an old session\'s stop changes nothing');
    assert.equal(ok(await loc({})).sharing, true);
    ok(await loc({ p_action: 'stop', p_session: next }));
    assert.equal(ok(await loc({})).sharing, false);
    for (const [name, args] of [['unknown action', { p_action: 'teleport', p_session: next }], ['point without session', { p_action: 'point', p_lat: 1, p_lon: 1, p_accuracy: 1 }],
                                ['read with a stray argument', { p_session: next }]]) {
      assert.deepEqual(refusal(await loc(args)), ['22023', 'invalid_action'], name);
    }
    assert.deepEqual(refusal(await loc({ p_action: 'eta', p_eta: 'tomorrow' })), ['22023', 'invalid_eta']);
  });
});

describe('receiver acknowledgements', () => {
  const save = (who, args) => rpc(who, 'lq_save_delivery_evidence', args);
  async function atDelivery() {
    const { id } = await dispatch();
    const [pickup, delivery] = stopsOf(id);
    return { id, pickup, delivery };
  }
  const evidenceArgs = (id, delivery, over = {}) => ({
    p_id: randomUUID(), p_job: id, p_stop: delivery, p_version: jobRow(id).version, p_previous: null, p_payload: receipt(), ...over,
  });

  test('payloads are judged by the page\'s rules, and stored value-exact', async () => {
    const { id, pickup, delivery } = await atDelivery();
    ok(await action(w.A.driver, id, 'complete', { p_stop: pickup }));
    const points = (n) => [Array.from({ length: n }, (_, i) => [i / n, 0.123456789012345])];
    // Valid in every rule but its size: over 98,304 bytes of compact JSON as the page measures it.
    const huge = { receiverName: '€'.repeat(120), notes: '€'.repeat(2000), strokes: [Array.from({ length: 2000 }, () => [1e-7 / 3, 1e-7 / 3])] };
    assert.ok(Buffer.byteLength(JSON.stringify(receipt(huge))) > 98_304);
    const cases = [
      ['65 strokes', { strokes: strokes(65, 2) }, 'invalid_payload'],
      ['2001 points', { strokes: points(2001) }, 'invalid_payload'],
      ['a stroke of one point', { strokes: [[[0.1, 0.1]], [[0.2, 0.2], [0.3, 0.3]]] }, 'invalid_payload'],
      ['a coordinate of 1.0001', { strokes: [[[0.1, 0.1], [1.0001, 0.2]]] }, 'invalid_payload'],
      ['a coordinate as text', { strokes: [[[0.1, 0.1], ['0.2', 0.2]]] }, 'invalid_payload'],
      ['a sixth key', { extra: 1 }, 'invalid_payload'],
      ['no consent', { consent: false }, 'invalid_payload'],
      ['an untrimmed name', { receiverName: ' Ana ' }, 'invalid_payload'],
      ['a name of one character', { receiverName: 'A' }, 'invalid_payload'],
      ['an exception with two characters of notes', { condition: 'exception', notes: 'ab' }, 'invalid_payload'],
      ['another condition', { condition: 'fine' }, 'invalid_payload'],
      ['over 98,304 bytes', huge, 'signature_too_large'],
    ];
    for (const [name, over, word] of cases) {
      const r = await save(w.A.driver, evidenceArgs(id, delivery, { p_payload: receipt(over) }));
      assert.deepEqual(refusal(r), ['22023', word], name);
    }
    assert.equal(countOf(`select count(*) from public.lq_job_delivery_evidence where job_id = ${lit(id)}`), 0);
    // 64 strokes and 2000 points in all, full precision and four decimals, are kept exactly.
    const exact = [...strokes(63, 2, 0.1234), [[0.123456789012345, 1], [0, 0.9999]], ...[]];
    const big = Array.from({ length: 64 }, (_, s) => Array.from({ length: s < 16 ? 32 : 31 }, (_, i) => [Math.round(((s * 31 + i) % 997) / 0.0997) / 10_000, 0.5]));
    assert.equal(big.flat().length, 2000);
    for (const strokeSet of [exact, big]) {
      const args = evidenceArgs(id, delivery, { p_payload: receipt({ condition: 'exception', notes: 'One pallet <damaged> & "wet"', strokes: strokeSet }) });
      const previous = one(`select id from public.lq_job_delivery_evidence where stop_id = ${lit(delivery)} order by version desc limit 1`);
      args.p_previous = previous ?? null;
      ok(await save(w.A.driver, args), 'valid');
      const { data } = await w.B.viewer.c.from('lq_job_delivery_evidence').select('*').eq('id', args.p_id).single();
      assert.deepEqual(data.payload, args.p_payload);
      assert.deepEqual([data.author_id, data.job_version, data.previous_id, data.version],
                       [w.A.driver.id, args.p_version, args.p_previous, previous ? 2 : 1]);
      assert.deepEqual(data.stop_snapshot, { jobTitle: one(`select title from public.lq_jobs where id = ${lit(id)}`), address: 'Yard 9, 11000 Beograd', reference: 'D-1' });
    }
  });

  test('signature points reach the database with the exact values the page sent', async () => {
    const { id, pickup, delivery } = await atDelivery();
    ok(await action(w.A.driver, id, 'complete', { p_stop: pickup }));
    // Coordinates whose shortest text a double-estimating JSON parser reads one unit off.
    const coordinates = [0.9936527282127801, 0.14387870248552823, 0.028812628903238914, 0.09605529063715511,
                         0.45430690097419013, 0.12131961782800599, 0.11484748044872581, 0.9669535841980149,
                         0.009492490605457763, 0.11256876656122841, 0.9880151375879177, 0.38705626690206957];
    const stroke = coordinates.map((x, i) => [x, coordinates[(i + 5) % coordinates.length]]);
    const args = evidenceArgs(id, delivery, { p_payload: receipt({ strokes: [stroke, [...stroke].reverse()] }) });
    ok(await save(w.A.driver, args));
    const sent = JSON.stringify(args.p_payload);
    assert.equal(one(`select payload = ${lit(sent)}::jsonb from public.lq_job_delivery_evidence where id = ${lit(args.p_id)}`), 't');
    assert.equal(one(`select payload::text from public.lq_job_delivery_evidence where id = ${lit(args.p_id)}`),
                 one(`select ${lit(sent)}::jsonb::text`));
    const { data } = await w.A.driver.c.from('lq_job_delivery_evidence').select('payload').eq('id', args.p_id).single();
    assert.deepEqual(data.payload, args.p_payload);
    ok(await save(w.A.driver, args), 'the same save after a lost answer');
  });

  test('p_id first; the job\'s version refuses only what matters to the receipt', async () => {
    const { id, pickup, delivery } = await atDelivery();
    assert.deepEqual(refusal(await save(w.A.driver, evidenceArgs(id, delivery))), ['P0001', 'previous_stop_incomplete']);
    assert.deepEqual(refusal(await save(w.A.driver, evidenceArgs(id, pickup))), ['22023', 'invalid_stop']);
    ok(await action(w.A.driver, id, 'complete', { p_stop: pickup }));
    const loaded = evidenceArgs(id, delivery);
    // An unrelated change after loading (a problem reported by the other side) does not refuse it.
    ok(await action(w.B.owner, id, 'issue', { p_note: 'Running late?' }));
    ok(await save(w.A.driver, loaded));
    ok(await save(w.A.driver, loaded), 'the same save after a lost answer');
    assert.equal(countOf(`select count(*) from public.lq_job_delivery_evidence where job_id = ${lit(id)}`), 1);
    const cases = [
      ['same p_id, other payload', { ...loaded, p_payload: receipt({ receiverName: 'Someone Else' }) }, ['P0001', 'request_conflict']],
      ['same p_id, another caller', loaded, ['P0001', 'request_conflict'], w.A.owner],
      ['no previous although one exists', evidenceArgs(id, delivery), ['P0001', 'version_conflict']],
      ['a version from the future', evidenceArgs(id, delivery, { p_previous: loaded.p_id, p_version: 99 }), ['22023', 'invalid_payload']],
      ['an id of another form', evidenceArgs(id, delivery, { p_previous: loaded.p_id, p_stop: `${delivery}x` }), ['22023', 'invalid_payload']],
      ['a previous id of another form', evidenceArgs(id, delivery, { p_previous: 'latest' }), ['22023', 'invalid_payload']],
      ['a team member', evidenceArgs(id, delivery, { p_previous: loaded.p_id }), ['42501', 'evidence_forbidden'], w.A.dispatcher],
      ['an outsider', evidenceArgs(id, delivery, { p_previous: loaded.p_id }), ['42501', 'evidence_forbidden'], w.outsider],
    ];
    for (const [name, args, expected, who = w.A.driver] of cases) {
      assert.deepEqual(refusal(await save(who, args)), expected, name);
    }
    const second = evidenceArgs(id, delivery, { p_previous: loaded.p_id });
    ok(await action(w.A.owner, id, 'reassign', { p_driver: w.A.driver2.id, p_note: 'shift change' }));
    assert.deepEqual(refusal(await save(w.A.driver, second)), ['P0001', 'version_conflict'], 'no longer the driver');
    ok(await save(w.A.driver2, { ...second, p_id: randomUUID() }), 'the new driver with the version it loaded earlier');
    const [job_version] = sql(`select job_version from public.lq_job_delivery_evidence where previous_id = ${lit(loaded.p_id)}`)[0];
    assert.equal(Number(job_version), second.p_version, 'the version is stored as sent');
    ok(await action(w.A.driver2, id, 'complete', { p_stop: delivery }));
    assert.deepEqual(refusal(await save(w.A.driver2, evidenceArgs(id, delivery, { p_previous: one(`select id from public.lq_job_delivery_evidence where version = 2 and stop_id = ${lit(delivery)}`) }))),
                     ['P0001', 'evidence_archived']);
  });
});

describe('reviews and photos', () => {
  test('a delivered job opens the ratings on the server clock; the other side\'s review stays blind until both rated', async () => {
    const { id, agreement } = await dispatch();
    const rate = (who, stars) => rpc(who, 'lq_rate_job', { p_agreement: agreement, p_org: who.orgId, p_stars: stars, p_comment: 'ok' });
    assert.deepEqual(refusal(await rate(w.A.owner, 5)), ['P0001', 'not_delivered']);
    for (const s of stopsOf(id)) ok(await action(w.A.driver, id, 'complete', { p_stop: s }));
    ok(await rate(w.A.owner, 5));
    const seen = async (who) => (await who.c.from('lq_reviews').select('author_org').eq('agreement_id', agreement)).data.map((r) => r.author_org).sort();
    assert.deepEqual(await seen(w.B.dispatcher), [], 'blind for the other side');
    assert.deepEqual(await seen(w.A.dispatcher), [w.orgA]);
    ok(await rate(w.A.owner, 5), 'the same rating again after a lost answer');
    ok(await rate(w.B.dispatcher, 4));
    assert.deepEqual(await seen(w.B.dispatcher), [w.orgA, w.orgB].sort());
    const rep = ok(await rpc(w.A.driver, 'lq_reputation', { p_org: w.orgA }));
    assert.ok(rep.count >= 1 && rep.reviews.every((r) => 'stars' in r && 'author' in r && 'created_at' in r));
    // The window closes 14 days after the delivery by the database's clock.
    const late = await dispatch();
    for (const s of stopsOf(late.id)) ok(await action(w.A.driver, late.id, 'complete', { p_stop: s }));
    sql(`update app.deliveries set delivered_at = now() - interval '14 days' where agreement_id = ${lit(late.agreement)}`);
    assert.deepEqual(refusal(await rpc(w.B.owner, 'lq_rate_job', { p_agreement: late.agreement, p_org: w.orgB, p_stars: 3, p_comment: '' })),
                     ['P0001', 'rating_closed']);
  });

  test('participants read the listing\'s photos while the job runs; delivery removes them', async () => {
    const jpeg = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10]), Buffer.from('JFIF\0'), Buffer.from([1, 1, 0, 0, 1, 0, 1, 0, 0]),
                                Buffer.from([0xff, 0xc0, 0x00, 0x0b, 8, 0, 10, 0, 10, 1, 1, 0x11, 0]), Buffer.from([0xff, 0xda, 0, 8, 1, 1, 0, 0, 0x3f, 0]),
                                Buffer.from([0x12, 0x34, 0xff, 0xd9])]);
    let path;
    const { agreement, listing } = await booking({
      beforeAccept: async (l) => {
        path = `${l}/${randomUUID()}.jpg`;
        assert.equal((await w.B.owner.c.storage.from('lornav-cargo').upload(path, jpeg, { contentType: 'image/jpeg' })).error, null);
        ok(await rpc(w.B.owner, 'lq_add_photo', { p_listing: l, p_path: path, p_width: 10, p_height: 10 }));
      },
    });
    const id = ok(await rpc(w.A.owner, 'lq_dispatch_create', dispatchArgs(agreement)));
    assert.deepEqual(ok(await rpc(w.A.driver, 'lq_job_photos', { p_job: id })).map((p) => p.path), [path]);
    const download = async (who) => (await who.c.storage.from('lornav-cargo').download(path)).error === null;
    for (const who of [w.A.driver, w.A.viewer, w.B.billing]) assert.equal(await download(who), true, who.label);
    assert.equal(await download(w.outsider), false);
    for (const s of stopsOf(id)) ok(await action(w.A.driver, id, 'complete', { p_stop: s }));
    assert.deepEqual(ok(await rpc(w.A.driver, 'lq_job_photos', { p_job: id })), []);
    assert.equal(await download(w.A.driver), false);
    assert.equal(countOf(`select count(*) from public.lq_cargo_photos where listing_id = ${lit(listing)}`), 0);
  });
});

describe('races', () => {
  test('complete and reassign at one version: one applies, the other is job_changed', async () => {
    for (let round = 0; round < 5; round++) {
      const { id } = await dispatch();
      const [a, b] = await Promise.all([
        action(w.A.driver, id, 'complete', { p_stop: stopsOf(id)[0] }),
        action(w.A.dispatcher, id, 'reassign', { p_driver: w.A.driver2.id, p_note: 'swap drivers' }),
      ]);
      const outcomes = [refusal(a), refusal(b)];
      assert.equal(outcomes.filter((o) => o === null).length, 1, JSON.stringify(outcomes));
      assert.deepEqual(outcomes.find((o) => o !== null), ['P0001', 'job_changed']);
      assert.equal(jobRow(id).version, 2);
      assert.equal(events(id).length, 2);
    }
  });

  test('two dispatchers on one booking: one job, the other already_assigned; one p_id from two tabs: one job', async () => {
    const { agreement } = await booking();
    const results = await Promise.all([w.A.owner, w.A.dispatcher, w.A.owner, w.A.dispatcher].map((who) => rpc(who, 'lq_dispatch_create', dispatchArgs(agreement))));
    assert.equal(results.filter((r) => r.error === null).length, 1);
    assert.ok(results.filter((r) => r.error).every((r) => r.error.message === 'already_assigned'));
    const tabs = await booking();
    const args = dispatchArgs(tabs.agreement);
    const both = await Promise.all([1, 2, 3].map(() => rpc(w.A.dispatcher, 'lq_dispatch_create', args)));
    assert.deepEqual(both.map((r) => [r.error, r.data]), [1, 2, 3].map(() => [null, args.p_id]));
    assert.equal(countOf(`select count(*) from public.lq_jobs where agreement_id = ${lit(tabs.agreement)}`), 1);
    assert.equal(countOf(`select count(*) from public.lq_job_events where job_id = ${lit(args.p_id)}`), 1);
  });
});
