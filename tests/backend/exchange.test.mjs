// The freight exchange through the pages' client library: publishing (and its repeats), who reads
// which listing and which details, the board's search columns, cargo photos and their bucket,
// closing, threads, standing services and enquiries, the column layout and the saved searches,
// with two business organisations in every role, an individual organisation, an outsider and a
// caller without a session.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { before, describe, test } from 'node:test';

import { domain } from './domain.mjs';
import { client, lit, password, signedIn, sql } from './helpers.mjs';

const roles = ['owner', 'dispatcher', 'driver', 'viewer', 'billing'];
const acting = ['owner', 'dispatcher'];
const bucket = 'lornav-cargo';

const w = { A: {}, B: {}, I: {} };
const everyone = [];

before(async () => {
  const orgs = sql(`insert into public.lq_organizations (name, country, kind, account_type) values
                      ('Alfa Exchange', 'RS', 'carrier', 'business'),
                      ('Beta Exchange', 'DE', 'customer', 'business'),
                      ('Ivan Individual', 'RS', 'customer', 'individual')
                    returning id`).map(([id]) => id);
  [w.orgA, w.orgB, w.orgI] = orgs;
  const cast = [
    ...['A', 'B'].flatMap((org) => roles.map((role) => ({ label: `${org}.${role}`, org, role }))),
    { label: 'I.owner', org: 'I', role: 'owner' },
    { label: 'outsider' },
  ];
  const emails = cast.map((p) => `x-${p.label.toLowerCase().replace('.', '-')}-${randomUUID()}@example.test`);
  const ids = sql(`insert into auth.users (email, encrypted_password, email_confirmed_at)
                   select e, auth._password_hash(${lit(password)}), now() from unnest(array[${emails.map(lit).join(', ')}]) e
                   returning id, email`);
  const idOf = new Map(ids.map(([id, email]) => [email, id]));
  const orgId = { A: w.orgA, B: w.orgB, I: w.orgI };
  const people = await Promise.all(
    cast.map(async (p, i) => {
      const user = { id: idOf.get(emails[i]), email: emails[i] };
      return { ...p, ...user, orgId: orgId[p.org], c: (await signedIn(user)).client };
    }),
  );
  sql(`insert into public.lq_members (org_id, user_id, role) values
       ${people.filter((p) => p.org).map((p) => `(${lit(p.orgId)}, ${lit(p.id)}, '${p.role}')`).join(', ')}`);
  for (const p of people) {
    if (p.org) w[p.org][p.role] = p;
    else w[p.label] = p;
    everyone.push(p);
  }
  w.anon = { label: 'anon', c: client() };
});

const codeOf = (r) => (r.error ? String(r.error.code) : null);
const messageOf = (r) => (r.error ? r.error.message : null);
const permanent = (code) => /^(P0001|22...|23...|42501)$/.test(String(code));
const rpc = (who, name, args) => who.c.rpc(name, args);
const day = (offset) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);
const listingRow = (id) => sql(`select status, version, standing from app.listings where id = ${lit(id)}`)[0];
const countOf = (query) => Number(sql(query)[0][0]);

// A valid public part of a road groupage load; `over` replaces keys.
function details(over = {}) {
  return {
    forwarding: null,
    roadRequirements: { equipment: ['tail_lift'], minC: null, maxC: null },
    askingPrice: { amountMinor: 120000, currency: 'EUR', paymentDays: 30 },
    mode: 'road',
    vehicleType: 'van',
    service: 'groupage',
    categories: ['pallets'],
    customs: 'non_customs',
    customsParty: 'carrier',
    fromDate: day(2),
    untilDate: day(5),
    space: { floorM2: 2.88, loadingMetres: 1.2, pieces: 3, lengthCm: null, widthCm: null, heightCm: null, stackable: 'no' },
    kg: 900,
    pallets: 3,
    volumeM3: null,
    container: '',
    description: 'Three pallets of tiles',
    originCountry: 'DE',
    originPostalCode: '01067',
    destinationPostalCode: '11000',
    destinationCountry: 'RS',
    ...over,
  };
}

const privateDetails = {
  sourceDraftId: 'draft-1',
  origin: { place: 'Secret dock 7', country: 'DE', postalCode: '01067', kind: 'address', contactName: 'Dora Dock', phone: '+49 351 5550', reference: 'R-1', notes: '' },
  destination: { place: 'Hidden yard 9', country: 'RS', postalCode: '11000', kind: 'address', contactName: 'Yana Yard', phone: '+381 11 5550', reference: '', notes: '' },
  contactName: 'Paula Private',
  contactPhone: '+49 351 999 111',
  contactEmail: 'paula.private@example.test',
  notes: 'gate code 4711',
};

function publishArgs(who, over = {}) {
  return {
    p_id: randomUUID(),
    p_org: who.orgId,
    p_kind: 'cargo',
    p_title: `Tiles ${randomUUID().slice(0, 8)}`,
    p_origin: 'Dresden',
    p_destination: 'Beograd',
    p_public: details(),
    p_private: privateDetails,
    ...over,
  };
}

async function publish(who, over = {}) {
  const r = await rpc(who, 'lq_publish_draft', publishArgs(who, over));
  assert.equal(r.error, null, JSON.stringify(r.error));
  return r.data;
}

async function publishService(who, over = {}) {
  const r = await rpc(who, 'lq_publish_service', {
    ...publishArgs(who, { p_kind: 'capacity', p_public: details({ categories: ['pallets', 'parcels'] }), ...over }),
    p_basis: 'pallet',
    p_pricing: 'from',
  });
  assert.equal(r.error, null, JSON.stringify(r.error));
  return r.data;
}

describe('publishing', () => {
  test('only owners and dispatchers publish, and only for their own organisation', async () => {
    for (const who of everyone) {
      const r = await rpc(who, 'lq_publish_draft', publishArgs(who.orgId ? who : w.A.owner));
      const allowed = acting.includes(who.role) && who.org !== 'I';
      if (allowed) assert.equal(r.error, null, who.label);
      else if (who.org !== 'I') assert.equal(codeOf(r), '42501', who.label);
    }
    const anon = await rpc(w.anon, 'lq_publish_draft', publishArgs(w.A.owner));
    assert.ok(anon.error, 'no session');
    const foreign = await rpc(w.A.owner, 'lq_publish_draft', publishArgs(w.B.owner));
    assert.equal(codeOf(foreign), '42501', 'for another organisation');
  });

  test('a repeated p_id answers the first listing; other arguments under it are a conflict', async () => {
    const args = publishArgs(w.A.dispatcher);
    const first = await rpc(w.A.dispatcher, 'lq_publish_draft', args);
    const again = await rpc(w.A.dispatcher, 'lq_publish_draft', structuredClone(args));
    assert.equal(again.error, null);
    assert.equal(again.data, first.data);
    assert.equal(countOf(`select count(*) from app.listings where title = ${lit(args.p_title)}`), 1);
    // A repeat after the listing changed (a photo, a close) still answers it.
    await rpc(w.A.owner, 'lq_close_listing', { p_listing: first.data, p_version: 1 });
    assert.equal((await rpc(w.A.dispatcher, 'lq_publish_draft', args)).data, first.data);
    for (const [name, who, changed] of [
      ['other title', w.A.dispatcher, { ...args, p_title: 'Changed' }],
      ['other details', w.A.dispatcher, { ...args, p_public: details({ kg: 901 }) }],
      ['another member', w.A.owner, args],
    ]) {
      const r = await rpc(who, 'lq_publish_draft', changed);
      assert.equal(codeOf(r), 'P0001', name);
      assert.equal(messageOf(r), 'request_conflict', name);
    }
    assert.equal(countOf(`select count(*) from app.listings where title in (${lit(args.p_title)}, 'Changed')`), 1);
  });

  test('bad input is a permanent refusal that stores nothing', async () => {
    const long = 'x'.repeat(3001);
    const cases = [
      ['p_id not a UUID', { p_id: 'publish-1' }],
      ['p_org not a UUID', { p_org: 'alfa' }],
      ['unknown kind', { p_kind: 'truck' }],
      ['empty title', { p_title: '   ' }],
      ['title over 160', { p_title: 't'.repeat(161) }],
      ['origin over 200', { p_origin: 'o'.repeat(201) }],
      ['details not an object', { p_public: 'road' }],
      ['details an array', { p_public: [details()] }],
      ['details oversized', { p_public: details({ description: 'd'.repeat(40_000) }) }],
      ['private oversized', { p_private: { notes: 'n'.repeat(40_000) } }],
      ['private not an object', { p_private: 'secret' }],
      ['private unknown key', { p_private: { ...privateDetails, bank: 'IBAN' } }],
      ['private place not an object', { p_private: { ...privateDetails, origin: 'Dock 7' } }],
      ['private place number', { p_private: { ...privateDetails, origin: { ...privateDetails.origin, phone: 123 } } }],
      ['unknown key', { p_public: { ...details(), extra: 1 } }],
      ['description over 3000', { p_public: details({ description: long }) }],
      ['unknown mode', { p_public: details({ mode: 'space' }) }],
      ['reversed dates', { p_public: details({ fromDate: day(5), untilDate: day(2) }) }],
      ['day that does not exist', { p_public: details({ fromDate: '2026-02-30' }) }],
      ['cargo with two categories', { p_public: details({ categories: ['pallets', 'parcels'] }) }],
      ['no category', { p_public: details({ categories: [] }) }],
      ['repeated equipment', { p_public: details({ roadRequirements: { equipment: ['crane', 'crane'], minC: null, maxC: null } }) }],
      ['one temperature only', { p_public: details({ roadRequirements: { equipment: [], minC: 2, maxC: null } }) }],
      ['kg zero', { p_public: details({ kg: 0 }) }],
      ['kg as text', { p_public: details({ kg: '900' }) }],
      ['pallets not whole', { p_public: details({ pallets: 2.5 }) }],
      ['kg missing', { p_public: Object.fromEntries(Object.entries(details()).filter(([key]) => key !== 'kg')) }],
      ['container service without container', { p_public: details({ service: 'container', container: ' ' }) }],
      ['postal code with a slash', { p_public: details({ originPostalCode: '01/067' }) }],
      ['country in lower case', { p_public: details({ originCountry: 'de' }) }],
      ['price of zero', { p_public: details({ askingPrice: { amountMinor: 0, currency: 'EUR' } }) }],
      ['price currency', { p_public: details({ askingPrice: { amountMinor: 10, currency: 'euro' } }) }],
      ['payment days over 365', { p_public: details({ askingPrice: { amountMinor: 10, currency: 'EUR', paymentDays: 400 } }) }],
      ['sea incoterm by road', { p_public: details({ forwarding: { incoterm: 'FOB', namedPlace: 'Koper' } }) }],
      ['incoterm without place', { p_public: details({ forwarding: { incoterm: 'DAP' } }) }],
      ['forwarding unknown key', { p_public: details({ forwarding: { price: 1 } }) }],
      ['terminal scope without code', { p_public: details({ forwarding: { scope: 'terminal_terminal' } }) }],
      ['road location code form', { p_public: details({ forwarding: { originCode: '12345' } }) }],
      ['pieces unlike packages', { p_public: details({ forwarding: { pieces: 3, packages: [{ count: 2, lengthCm: 120, widthCm: 80, heightCm: 100 }] } }) }],
    ];
    const before = countOf(`select count(*) from app.listings where org_id = ${lit(w.orgA)}`);
    for (const [name, over] of cases) {
      const r = await rpc(w.A.owner, 'lq_publish_draft', publishArgs(w.A.owner, over));
      assert.ok(r.error, name);
      assert.ok(permanent(r.error.code), `${name}: ${r.error.code} ${r.error.message}`);
    }
    assert.equal(countOf(`select count(*) from app.listings where org_id = ${lit(w.orgA)}`), before);
  });

  test('the details check agrees with the pages\' listing rules', () => {
    // The pages' listing with these public details and valid private parts.
    const place = (country, postalCode) => ({ place: 'Somewhere', country, postalCode, kind: 'address', contactName: '', phone: '', reference: '', notes: '' });
    const listingOf = (kind, d) => {
      const optional = Object.fromEntries(
        ['vehicleType', 'space', 'roadRequirements', 'forwarding'].filter((k) => d[k] !== null && d[k] !== '' && d[k] !== undefined).map((k) => [k, d[k]]),
      );
      return {
        id: 'listing-1', ...optional, kind, title: 'Load', origin: place(d.originCountry, d.originPostalCode),
        destination: place(d.destinationCountry, d.destinationPostalCode), fromDate: d.fromDate, untilDate: d.untilDate,
        mode: d.mode, service: d.service, categories: d.categories, askingPrice: d.askingPrice, kg: d.kg, pallets: d.pallets,
        volumeM3: d.volumeM3, customs: d.customs, customsParty: d.customsParty, vehicleId: null, contactName: 'Desk',
        contactPhone: '', contactEmail: 'desk@example.test', container: d.container, notes: d.description, photos: [],
        version: 1, archived: false, createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z',
      };
    };
    const fcl = { shipment: 'fcl', containerType: '40HC', containerCount: 2, incoterm: 'FOB', namedPlace: 'Koper' };
    const cases = [
      ['cargo', details()],
      ['capacity', details({ categories: ['pallets', 'furniture'] })],
      ['cargo', details({ categories: ['pallets', 'furniture'] })],
      ['cargo', details({ vehicleType: 'truck' })],
      ['cargo', details({ space: { floorM2: 0 } })],
      ['cargo', details({ space: { pieces: 1.5 } })],
      ['cargo', details({ space: { deckWidthM: 10.5 } })],
      ['cargo', details({ space: { stackable: 'maybe' } })],
      ['cargo', details({ roadRequirements: { equipment: ['ramps'], minC: -100, maxC: 100 } })],
      ['cargo', details({ roadRequirements: { equipment: [], minC: 5, maxC: 2 } })],
      ['cargo', details({ roadRequirements: { equipment: ['winch'], minC: null, maxC: null } })],
      ['cargo', details({ askingPrice: { amountMinor: 1e12, currency: 'EUR', paymentTrigger: 'delivery', paymentMethod: 'cash' } })],
      ['cargo', details({ askingPrice: { amountMinor: 1e12 + 1, currency: 'EUR' } })],
      ['cargo', details({ askingPrice: { amountMinor: 10, currency: 'EUR', paymentMethod: 'card' } })],
      ['cargo', details({ kg: 1_000_000, volumeM3: 0.001 })],
      ['cargo', details({ kg: 1_000_001 })],
      ['cargo', details({ customs: 'bonded' })],
      ['cargo', details({ untilDate: '2026-13-01' })],
      ['cargo', details({ originPostalCode: '-0106' })],
      ['cargo', details({ originPostalCode: 'D-01067 DRESDEN X' })],
      ['cargo', details({ mode: 'sea', service: 'container', container: '40HC', forwarding: fcl })],
      ['cargo', details({ mode: 'sea', service: 'container', container: '40HC', forwarding: { ...fcl, containerCount: null } })],
      ['cargo', details({ mode: 'air', forwarding: { shipment: 'express', pieces: 3 } })],
      ['cargo', details({ mode: 'air', forwarding: { shipment: 'express' } })],
      ['cargo', details({ mode: 'air', forwarding: { shipment: 'lcl', pieces: 3 } })],
      ['cargo', details({ mode: 'sea', forwarding: { shipment: 'lcl' } })],
      ['cargo', details({ mode: 'sea', volumeM3: 2, forwarding: { shipment: 'lcl' } })],
      ['cargo', details({ mode: 'rail', forwarding: { originCode: '1234567', destinationCode: 'ATVIE', scope: 'terminal_terminal' } })],
      ['cargo', details({ mode: 'air', forwarding: { originCode: 'BEG', pieces: 1 } })],
      ['cargo', details({ mode: 'air', forwarding: { originCode: 'RSBEG', pieces: 1 } })],
      ['cargo', details({ forwarding: { unNumber: 'UN1203', dg: 'yes', tempMin: -20, tempMax: 5 } })],
      ['cargo', details({ forwarding: { unNumber: '1203' } })],
      ['cargo', details({ forwarding: { tempMin: 6, tempMax: 5 } })],
      ['cargo', details({ forwarding: { declaredValueMinor: 100 } })],
      ['cargo', details({ forwarding: { declaredValueMinor: 100, valueCurrency: 'EUR' } })],
      ['cargo', details({ forwarding: { documents: ['invoice', 'invoice'] } })],
      ['cargo', details({ forwarding: { documents: ['passport'] } })],
      ['cargo', details({ forwarding: { packages: [{ count: 2, lengthCm: 0.001, widthCm: 1, heightCm: 1 }] } })],
      ['cargo', details({ forwarding: { modeChoice: 'agent_proposal' } })],
      ['cargo', details({ mode: 'multimodal', forwarding: { modeChoice: 'agent_proposal', originCode: '12345' } })],
      ['cargo', details({ forwarding: { wagonCount: 0 } })],
      ['cargo', details({ forwarding: { notes: 'n'.repeat(1501) } })],
    ];
    for (const [kind, d] of cases) {
      let pages = true;
      try {
        domain.validateListing(listingOf(kind, d));
      } catch {
        pages = false;
      }
      let backend = true;
      try {
        sql(`select app.public_details(${lit(JSON.stringify(d))}::jsonb, ${lit(kind)}) is not null`);
      } catch {
        backend = false;
      }
      assert.equal(backend, pages, `${kind} ${JSON.stringify(d).slice(0, 400)}`);
    }
  });

  test('the details are stored in their normal form, forwarding terms complete', async () => {
    const id = await publish(w.A.owner, {
      p_kind: 'capacity',
      p_public: details({
        mode: 'multimodal',
        vehicleType: null,
        categories: ['machines', 'pallets'],
        originPostalCode: ' 01-067 ',
        askingPrice: { amountMinor: 5, currency: 'EUR', paymentTrigger: null },
        forwarding: { incoterm: 'FOB', namedPlace: ' Koper ', modeChoice: 'agent_proposal', originCode: 'DEDRS', documents: ['invoice'] },
      }),
    });
    const { data } = await w.B.viewer.c.from('lq_listings').select('public_details').eq('id', id).single();
    const d = data.public_details;
    assert.equal(d.vehicleType, '');
    assert.equal(d.originPostalCode, '01-067');
    assert.deepEqual(d.askingPrice, { amountMinor: 5, currency: 'EUR' });
    assert.equal(d.forwarding.namedPlace, 'Koper');
    assert.equal(d.forwarding.scope, 'door_door');
    assert.equal(d.forwarding.shipment, 'general');
    assert.equal(d.forwarding.pieces, null);
    assert.deepEqual(d.forwarding.packages, []);
    assert.deepEqual(d.forwarding.documents, ['invoice']);
  });

  test('individual organisations publish only within the individual limits', async () => {
    const cases = [
      ['small van groupage', details(), true],
      ['full load', details({ service: 'full_load' }), false],
      ['rigid truck', details({ vehicleType: 'rigid' }), false],
      ['over 1500 kg', details({ kg: 1501 }), false],
      ['seven pallets', details({ pallets: 7 }), false],
      ['by sea', details({ mode: 'sea' }), false],
      ['machines', details({ categories: ['machines'] }), false],
    ];
    for (const [name, p_public, fits] of cases) {
      const r = await rpc(w.I.owner, 'lq_publish_draft', publishArgs(w.I.owner, { p_public }));
      if (fits) assert.equal(r.error, null, name);
      else assert.deepEqual([codeOf(r), messageOf(r)], ['P0001', 'individual_service_restricted'], name);
    }
  });

  test('a standing service is a capacity valid for 30 days', async () => {
    const id = await publishService(w.A.owner);
    const { data } = await w.B.owner.c.from('lq_listings').select('*').eq('id', id).single();
    assert.equal(data.standing, true);
    assert.equal(data.service_basis, 'pallet');
    assert.equal(data.service_pricing, 'from');
    assert.equal(data.service_paused, false);
    const days = (Date.parse(data.service_expires_at) - Date.parse(data.created_at)) / 86_400_000;
    assert.ok(Math.abs(days - 30) < 0.01, String(days));
    const cargo = await rpc(w.A.owner, 'lq_publish_service', { ...publishArgs(w.A.owner), p_basis: 'kg', p_pricing: 'fixed' });
    assert.equal(codeOf(cargo), '22023');
  });

  test('publishing alerts the watchers of a matching route in other organisations', async () => {
    const watch = (who, origin, destination) =>
      sql(`insert into public.lq_route_watch (org_id, user_id, origin, destination, enabled)
           values (${lit(who.orgId)}, ${lit(who.id)}, ${lit(origin)}, ${lit(destination)}, true)
           on conflict (org_id, user_id) do update set origin = excluded.origin, destination = excluded.destination`);
    watch(w.B.dispatcher, 'dresden', 'BEOGRAD');
    watch(w.B.owner, 'Dresden', 'Zagreb');
    watch(w.B.viewer, 'Dresden', '');
    watch(w.A.dispatcher, 'Dresden', '');
    const id = await publish(w.A.owner, { p_origin: 'Dresden Neustadt', p_destination: 'Beograd' });
    const alerted = sql(`select user_id from public.lq_activity_alerts where kind = 'listing' and resource_id = ${lit(id)}`).map(([u]) => u);
    // The viewer's watch matches but viewers have no route watch; the own organisation is not told.
    assert.deepEqual(alerted, [w.B.dispatcher.id]);
  });
});

describe('search folding', () => {
  test('the search columns fold texts and postal codes as the board does and carry its synonyms', () => {
    const texts = [
      'Đurđevo', 'STRASSE Straße ẞ', 'Ñandú Čačak Šabac Žabalj', 'İstanbul', 'ΟΔΥΣΣΕΥΣ', 'Œuvre Ærø Øre',
      'ﬁle Ǆukić', 'e\u0301 ỗ Å', 'München Köln', 'Łódź', 'ǅemal', 'plain ascii 123',
    ];
    const folded = sql(`select app.fold_search_text(t) from unnest(array[${texts.map(lit).join(', ')}]) with ordinality u(t, n) order by n`);
    assert.deepEqual(folded.map(([t]) => t), texts.map(domain.foldSearchText));
    const codes = ['01-0', ' 01 067 ', 'SW1A 1AA', 'ab-12-cd'];
    const postal = sql(`select app.fold_postal_code(t) from unnest(array[${codes.map(lit).join(', ')}]) with ordinality u(t, n) order by n`);
    assert.deepEqual(postal.map(([t]) => t), codes.map(domain.normalizePostalPrefix));
    const synonyms = Object.fromEntries(sql('select key, words from app.search_synonyms'));
    assert.deepEqual(synonyms, { ...domain.LISTING_SEARCH_SYNONYMS });
  });

  test('the search columns follow every write of what they are made of, and nothing else writes them', async () => {
    const id = await publish(w.B.owner, { p_title: 'Tiles for Novi Sad' });
    const columns = () =>
      sql(`select search_text, search_origin, search_destination, search_kg, search_groups::text, search_from::text
             from app.listings where id = ${lit(id)}`)[0];
    const cases = [
      ['the title', `update app.listings set title = 'Ćevap grill' where id = ${lit(id)}`, ([text]) => text.includes('cevap grill')],
      ['the origin', `update app.listings set origin_city = 'Übersee' where id = ${lit(id)}`, ([, origin]) => origin.startsWith('ubersee')],
      ['the destination', `update app.listings set destination_city = 'Niš' where id = ${lit(id)}`, ([, , dest]) => dest.startsWith('nis')],
      ['the public details', `update app.listings set public_details = jsonb_set(jsonb_set(public_details, '{kg}', '1500'), '{categories}', '["pallets", "furniture"]') where id = ${lit(id)}`, ([, , , kg]) => kg === '1500'],
      ['the kind', `update app.listings set kind = 'capacity' where id = ${lit(id)}`, ([, , , , groups]) => groups === '{pallet,other}'],
      ['the standing', `update app.listings set standing = true, service_basis = 'pallet', service_pricing = 'from' where id = ${lit(id)}`, ([, , , , , from]) => from === '-infinity'],
      ['the advertiser, through its organisation', `update public.lq_organizations set name = 'Beta Žitište' where id = ${lit(w.orgB)}`, ([text]) => text.includes('beta zitiste')],
      ['a search column written directly', `update app.listings set search_text = 'forged', search_kg = 1 where id = ${lit(id)}`, ([text, , , kg]) => !text.includes('forged') && kg === '1500'],
    ];
    try {
      for (const [name, update, holds] of cases) {
        sql(update);
        assert.ok(holds(columns()), `${name}: ${JSON.stringify(columns())}`);
      }
      // Version bumps (photos, closing) leave the derived columns as they are.
      const before = columns();
      sql(`update app.listings set version = version + 1, status = 'closed', closed_at = now() where id = ${lit(id)}`);
      assert.deepEqual(columns(), before);
    } finally {
      sql(`update public.lq_organizations set name = 'Beta Exchange' where id = ${lit(w.orgB)}`);
    }
  });
});

describe('reading listings', () => {
  let open;
  let closed;
  before(async () => {
    open = await publish(w.A.owner, { p_title: 'Visible tiles' });
    closed = await publish(w.A.owner, { p_title: 'Withdrawn tiles' });
    assert.equal((await rpc(w.A.owner, 'lq_close_listing', { p_listing: closed, p_version: 1 })).error, null);
  });

  test('open listings for every signed-in user, closed ones for their organisation only', async () => {
    for (const who of [...everyone, w.anon]) {
      for (const relation of ['lq_listings', 'lq_exchange_listings', 'lq_exchange_rows']) {
        const r = await who.c.from(relation).select('id').in('id', [open, closed]);
        if (who === w.anon) {
          assert.ok(r.error || r.data.length === 0, `anon ${relation}`);
          continue;
        }
        assert.equal(r.error, null, `${who.label} ${relation}`);
        const own = who.org === 'A';
        const expected = relation === 'lq_exchange_rows' ? (own ? 2 : 0) : own ? 2 : 1;
        assert.equal(r.data.length, expected, `${who.label} ${relation}`);
      }
    }
  });

  test('private details never reach a listing read, and only the owner side reads them', async () => {
    for (const who of everyone) {
      const full = await who.c.from('lq_listings').select('*').eq('id', open).single();
      const text = JSON.stringify(full.data);
      for (const secret of ['Secret dock', 'Paula', '999 111', 'paula.private', '4711', 'draft-1']) {
        assert.ok(!text.includes(secret), `${who.label} sees ${secret}`);
      }
      const board = await who.c.from('lq_exchange_listings').select('*').eq('id', open);
      assert.ok(!JSON.stringify(board.data).includes('Paula'), who.label);
      const priv = await who.c.from('lq_listing_private').select('details').eq('listing_id', open);
      const reads = who.org === 'A' && acting.includes(who.role);
      assert.equal(priv.data.length, reads ? 1 : 0, `${who.label} private details`);
      if (reads) assert.deepEqual(priv.data[0].details, privateDetails);
    }
  });

  test('the board query finds listings by folded words, postal prefixes, classes, limits and dates', async () => {
    const id = await publish(w.B.owner, {
      p_kind: 'cargo',
      p_title: 'Fliesen für Đurđevo',
      p_origin: 'Großröhrsdorf',
      p_destination: 'Đurđevo',
      p_public: details({ originPostalCode: '01900', destinationPostalCode: '21239', kg: 700, pallets: 2 }),
    });
    const board = () =>
      w.A.viewer.c.from('lq_exchange_listings').select('id').is('service_source_id', null).eq('status', 'open').eq('id', id);
    const cases = [
      ['accents and đ folded', (q) => q.ilike('search_text', '*djurdjevo*'), true],
      ['ß folded', (q) => q.ilike('search_origin', '*grossrohrsdorf*'), true],
      ['synonyms of the mode', (q) => q.ilike('search_text', '*strasse*'), true],
      ['advertiser name', (q) => q.ilike('search_text', '*beta exchange*'), true],
      ['origin words stay at the origin', (q) => q.ilike('search_origin', '*djurdjevo*'), false],
      ['private texts are not searched', (q) => q.ilike('search_text', '*paula*'), false],
      ['postal prefix without separators', (q) => q.like('search_origin_postal', '019*'), true],
      ['postal prefix elsewhere', (q) => q.like('search_destination_postal', '019*'), false],
      ['space class', (q) => q.contains('search_groups', ['pallet']), true],
      ['other class', (q) => q.contains('search_groups', ['parcel']), false],
      ['cargo under the limit', (q) => q.lte('search_kg', 1000), true],
      ['cargo over the limit', (q) => q.lte('search_kg', 500), false],
      ['period overlaps', (q) => q.gte('search_until', day(4)).lte('search_from', day(9)), true],
      ['period after', (q) => q.gte('search_until', day(6)), false],
      ['equipment', (q) => q.contains('public_details', { roadRequirements: { equipment: ['tail_lift'] } }), true],
      ['category', (q) => q.contains('public_details', { categories: ['pallets'] }), true],
      ['mode path', (q) => q.eq('public_details->>mode', 'road'), true],
    ];
    for (const [name, filter, found] of cases) {
      const r = await filter(board());
      assert.equal(r.error, null, name);
      assert.equal(r.data.length, found ? 1 : 0, name);
    }
  });

  test('words with backslash, %, _, *, comma, parentheses and quotes match literally', async () => {
    const title = String.raw`50% off a_b C:\tmp (x,y) "q" foo*bar`;
    const id = await publish(w.B.owner, { p_title: title });
    const decoy = await publish(w.B.owner, { p_title: String.raw`500 off axb C:tmp x,y q foobar` });
    // The page's query: words split at white space and at `*`, each escaped for LIKE.
    const words = (q) =>
      q
        .toLowerCase()
        .split(/[\s*]+/)
        .filter(Boolean)
        .map((word) => word.replace(/[\\%_]/g, (c) => `\\${c}`));
    const cases = [
      ['50%', [id]],
      ['a_b', [id]],
      [String.raw`c:\tmp`, [id]],
      ['(x,y)', [id]],
      ['"q"', [id]],
      ['foo*bar', [id, decoy]],
      ['off', [id, decoy]],
    ];
    for (const [query, expected] of cases) {
      let q = w.A.viewer.c.from('lq_exchange_listings').select('id').in('id', [id, decoy]);
      for (const word of words(query)) q = q.ilike('search_text', `*${word}*`);
      const r = await q;
      assert.equal(r.error, null, query);
      assert.deepEqual(r.data.map((row) => row.id).sort(), [...expected].sort(), query);
    }
  });

  test('standing offers pass any date filter', async () => {
    const id = await publishService(w.A.owner);
    const r = await w.B.viewer.c
      .from('lq_exchange_listings')
      .select('id')
      .eq('id', id)
      .gte('search_until', '2031-01-01')
      .lte('search_from', '2020-01-01');
    assert.equal(r.data.length, 1);
  });
});

// A baseline JPEG of the given size: start, JFIF, comments of `padding` bytes in all, frame
// header, scan, end.
function jpeg(width, height, padding = 0) {
  const seg = (marker, body) => Buffer.concat([Buffer.from([0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 0xff]), body]);
  const comments = [];
  for (let left = padding; left > 0; left -= 65_000) comments.push(seg(0xfe, Buffer.alloc(Math.min(left, 65_000), 0x20)));
  return Buffer.concat([
    Buffer.from([0xff, 0xd8]),
    seg(0xe0, Buffer.concat([Buffer.from('JFIF\0'), Buffer.from([1, 1, 0, 0, 1, 0, 1, 0, 0])])),
    ...comments,
    seg(0xc0, Buffer.from([8, height >> 8, height & 0xff, width >> 8, width & 0xff, 1, 1, 0x11, 0])),
    seg(0xda, Buffer.from([1, 1, 0, 0, 0x3f, 0])),
    Buffer.from([0x12, 0x34, 0xff, 0xd9]),
  ]);
}

const upload = (who, path, bytes, contentType = 'image/jpeg') =>
  who.c.storage.from(bucket).upload(path, bytes, { contentType });
const statusOf = (error) => (error ? String(error.statusCode ?? error.status) : null);
const photoPath = (listing) => `${listing}/${randomUUID()}.jpg`;

async function addPhoto(who, listing, width = 800, height = 600) {
  const path = photoPath(listing);
  const up = await upload(who, path, jpeg(width, height));
  assert.equal(up.error, null, JSON.stringify(up.error));
  const r = await rpc(who, 'lq_add_photo', { p_listing: listing, p_path: path, p_width: width, p_height: height });
  assert.equal(r.error, null, JSON.stringify(r.error));
  return { path, id: r.data };
}

describe('cargo photos', () => {
  test('the bucket takes sized JPEGs within the limit from acting members on their open listing', async () => {
    const listing = await publish(w.A.owner);
    const closedListing = await publish(w.A.owner);
    await rpc(w.A.owner, 'lq_close_listing', { p_listing: closedListing, p_version: 1 });
    const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);
    const cases = [
      ['dispatcher', w.A.dispatcher, photoPath(listing), jpeg(10, 10), 'image/jpeg', true],
      ['PNG bytes declared JPEG', w.A.owner, photoPath(listing), png, 'image/jpeg', false],
      ['PNG', w.A.owner, photoPath(listing), png, 'image/png', false],
      ['JPEG without a frame header', w.A.owner, photoPath(listing), Buffer.from([0xff, 0xd8, 0xff, 0xd9]), 'image/jpeg', false],
      ['over 260,000 bytes', w.A.owner, photoPath(listing), jpeg(10, 10, 260_001), 'image/jpeg', false],
      ['just within the limit', w.A.owner, photoPath(listing), jpeg(10, 10, 259_900), 'image/jpeg', true],
      ['other organisation', w.B.owner, photoPath(listing), jpeg(10, 10), 'image/jpeg', false],
      ['driver', w.A.driver, photoPath(listing), jpeg(10, 10), 'image/jpeg', false],
      ['viewer', w.A.viewer, photoPath(listing), jpeg(10, 10), 'image/jpeg', false],
      ['closed listing', w.A.owner, photoPath(closedListing), jpeg(10, 10), 'image/jpeg', false],
      ['not a photo name', w.A.owner, `${listing}/photo.jpg`, jpeg(10, 10), 'image/jpeg', false],
      ['png extension', w.A.owner, `${listing}/${randomUUID()}.png`, jpeg(10, 10), 'image/jpeg', false],
      ['nested folder', w.A.owner, `${listing}/x/${randomUUID()}.jpg`, jpeg(10, 10), 'image/jpeg', false],
      ['unknown listing', w.A.owner, photoPath(randomUUID()), jpeg(10, 10), 'image/jpeg', false],
    ];
    for (const [name, who, path, bytes, type, stored] of cases) {
      const r = await upload(who, path, bytes, type);
      assert.equal(r.error === null, stored, `${name}: ${JSON.stringify(r.error)}`);
    }
    const path = photoPath(listing);
    assert.equal((await upload(w.A.owner, path, jpeg(10, 10))).error, null);
    assert.equal(statusOf((await upload(w.A.owner, path, jpeg(10, 10))).error), '409', 'no overwrite');
  });

  test('recording checks the object and counts at most four; repeats succeed', async () => {
    const listing = await publish(w.A.owner);
    const version = () => Number(listingRow(listing)[1]);
    const first = await addPhoto(w.A.dispatcher, listing, 1600, 1200);
    assert.equal(version(), 2);
    const again = await rpc(w.A.dispatcher, 'lq_add_photo', { p_listing: listing, p_path: first.path, p_width: 1600, p_height: 1200 });
    assert.equal(again.data, first.id, 'a repeat answers the same photo');
    assert.equal(version(), 2, 'a repeat changes nothing');

    const stored = photoPath(listing);
    assert.equal((await upload(w.A.owner, stored, jpeg(640, 480))).error, null);
    const otherListing = await publish(w.A.owner);
    const refusals = [
      ['size other than the header', { p_path: stored, p_width: 480, p_height: 640 }, '22023'],
      ['size over 1600', { p_path: stored, p_width: 1601, p_height: 480 }, '22023'],
      ['path of another listing', { p_path: photoPath(otherListing), p_width: 640, p_height: 480 }, '22023'],
      ['not a photo path', { p_path: `${listing}/../x.jpg`, p_width: 640, p_height: 480 }, '22023'],
      ['nothing uploaded', { p_path: photoPath(listing), p_width: 640, p_height: 480 }, 'P0001'],
    ];
    for (const [name, args, code] of refusals) {
      const r = await rpc(w.A.owner, 'lq_add_photo', { p_listing: listing, ...args });
      assert.equal(codeOf(r), code, `${name}: ${messageOf(r)}`);
    }
    for (const who of [w.A.viewer, w.A.driver, w.B.owner]) {
      const r = await rpc(who, 'lq_add_photo', { p_listing: listing, p_path: stored, p_width: 640, p_height: 480 });
      assert.equal(codeOf(r), '42501', who.label);
      // A photo recorded already is answered again only to those who may record it.
      const repeat = await rpc(who, 'lq_add_photo', { p_listing: listing, p_path: first.path, p_width: 1600, p_height: 1200 });
      assert.deepEqual([codeOf(repeat), messageOf(repeat)], ['42501', 'exchange_forbidden'], `${who.label}, a recorded path`);
    }

    // What the arguments do not show: the listing's state and the stored object as it is now.
    const closed = await publish(w.A.owner);
    const closedPath = photoPath(closed);
    const altered = [photoPath(listing), photoPath(listing)];
    for (const path of [closedPath, ...altered]) assert.equal((await upload(w.A.owner, path, jpeg(640, 480))).error, null);
    await rpc(w.A.owner, 'lq_close_listing', { p_listing: closed, p_version: 1 });
    sql(`update storage.objects set mime_type = 'image/png' where name = ${lit(altered[0])}`);
    sql(`update storage.objects set size = 260001 where name = ${lit(altered[1])}`);
    const unknown = randomUUID();
    const states = [
      ['unknown listing', unknown, photoPath(unknown), 'P0001', 'listing_not_found'],
      ['closed listing', closed, closedPath, 'P0001', 'listing_closed'],
      ['stored object no longer a JPEG', listing, altered[0], '22023', 'invalid_photo'],
      ['stored object over the limit', listing, altered[1], '22023', 'invalid_photo'],
    ];
    for (const [name, target, path, code, message] of states) {
      const r = await rpc(w.A.owner, 'lq_add_photo', { p_listing: target, p_path: path, p_width: 640, p_height: 480 });
      assert.deepEqual([codeOf(r), messageOf(r)], [code, message], name);
    }
    assert.equal(version(), 2, 'nothing recorded');
    await addPhoto(w.A.owner, listing);
    await addPhoto(w.A.owner, listing);
    await addPhoto(w.A.owner, listing);
    const fifthPath = photoPath(listing);
    assert.equal((await upload(w.A.owner, fifthPath, jpeg(10, 10))).error, null);
    const fifth = await rpc(w.A.owner, 'lq_add_photo', { p_listing: listing, p_path: fifthPath, p_width: 10, p_height: 10 });
    assert.deepEqual([codeOf(fifth), messageOf(fifth)], ['P0001', 'photo_limit']);
    const rows = await w.B.viewer.c.from('lq_cargo_photos').select('id,path,width,height').eq('listing_id', listing).order('created_at').limit(4);
    assert.equal(rows.data.length, 4);
    assert.equal(rows.data[0].path, first.path);
  });

  test('four recordings at once still leave at most four photos', async () => {
    const listing = await publish(w.A.owner);
    await addPhoto(w.A.owner, listing);
    await addPhoto(w.A.owner, listing);
    const paths = [photoPath(listing), photoPath(listing), photoPath(listing), photoPath(listing)];
    for (const path of paths) assert.equal((await upload(w.A.owner, path, jpeg(20, 20))).error, null);
    const results = await Promise.all(
      paths.map((path) => rpc(w.A.owner, 'lq_add_photo', { p_listing: listing, p_path: path, p_width: 20, p_height: 20 })),
    );
    assert.equal(results.filter((r) => r.error === null).length, 2);
    assert.equal(countOf(`select count(*) from public.lq_cargo_photos where listing_id = ${lit(listing)}`), 4);
  });

  test('photos are read like their listing, removed with their objects, and gone when it closes', async () => {
    const listing = await publish(w.A.owner);
    const kept = await addPhoto(w.A.owner, listing);
    const removed = await addPhoto(w.A.owner, listing);
    for (const who of [w.B.viewer, w.outsider, w.A.driver]) {
      const r = await who.c.storage.from(bucket).download(kept.path);
      assert.equal(r.error, null, who.label);
      assert.equal(Buffer.from(await r.data.arrayBuffer()).subarray(0, 2).toString('hex'), 'ffd8');
    }
    const viewerRemove = await rpc(w.A.viewer, 'lq_remove_photo', { p_listing: listing, p_photo: removed.id });
    assert.equal(codeOf(viewerRemove), '42501');
    const version = Number(listingRow(listing)[1]);
    assert.equal((await rpc(w.A.dispatcher, 'lq_remove_photo', { p_listing: listing, p_photo: removed.id })).error, null);
    assert.equal(Number(listingRow(listing)[1]), version + 1);
    assert.equal((await rpc(w.A.dispatcher, 'lq_remove_photo', { p_listing: listing, p_photo: removed.id })).error, null, 'again');
    assert.equal(Number(listingRow(listing)[1]), version + 1);
    assert.ok((await w.A.owner.c.storage.from(bucket).download(removed.path)).error, 'object removed');

    const removedBefore = countOf(`select count(*) from app.storage_removals`);
    await rpc(w.A.owner, 'lq_close_listing', { p_listing: listing, p_version: version + 1 });
    assert.equal(countOf(`select count(*) from public.lq_cargo_photos where listing_id = ${lit(listing)}`), 0);
    assert.equal(countOf(`select count(*) from app.storage_removals`), removedBefore + 1);
    assert.ok((await w.B.viewer.c.storage.from(bucket).download(kept.path)).error);
  });

  test('the sweep removes unrecorded objects after a day and hands over every removed object', async () => {
    const listing = await publish(w.A.owner);
    const recorded = await addPhoto(w.A.owner, listing);
    const fresh = photoPath(listing);
    const stale = photoPath(listing);
    for (const path of [fresh, stale]) assert.equal((await upload(w.A.owner, path, jpeg(10, 10))).error, null);
    sql(`update storage.objects set created_at = now() - interval '25 hours' where name in (${lit(stale)}, ${lit(recorded.path)})`);
    const staleId = sql(`select id from storage.objects where name = ${lit(stale)}`)[0][0];
    const queued = sql(`select object_id from app.storage_removals`).map(([id]) => id);
    const swept = sql(`select app.cargo_sweep()`).map(([id]) => id);
    assert.deepEqual(swept.sort(), [staleId, ...queued].sort());
    const left = sql(`select name from storage.objects where name in (${[fresh, stale, recorded.path].map(lit).join(', ')})`).map(([n]) => n);
    assert.deepEqual(left.sort(), [fresh, recorded.path].sort());
  });
});

describe('closing', () => {
  test('a stale version is refused, a repeat after closing succeeds, only acting members close', async () => {
    const listing = await publish(w.A.owner);
    await addPhoto(w.A.owner, listing);
    for (const who of [w.A.viewer, w.A.driver, w.A.billing, w.B.owner]) {
      assert.equal(codeOf(await rpc(who, 'lq_close_listing', { p_listing: listing, p_version: 2 })), '42501', who.label);
    }
    const stale = await rpc(w.A.owner, 'lq_close_listing', { p_listing: listing, p_version: 1 });
    assert.deepEqual([codeOf(stale), messageOf(stale)], ['P0001', 'listing_changed']);
    assert.equal((await rpc(w.A.dispatcher, 'lq_close_listing', { p_listing: listing, p_version: 2 })).error, null);
    assert.deepEqual(listingRow(listing), ['closed', '3', 'f']);
    assert.equal((await rpc(w.A.owner, 'lq_close_listing', { p_listing: listing, p_version: 2 })).error, null, 'lost answer retried');
    assert.equal(listingRow(listing)[1], '3');
    const unknown = await rpc(w.A.owner, 'lq_close_listing', { p_listing: randomUUID(), p_version: 1 });
    assert.equal(codeOf(unknown), 'P0001');
  });
});

describe('threads', () => {
  const verify = (org) =>
    sql(`insert into public.lq_verification_requests (org_id, applicant, kind, subject, path, status)
         values (${lit(org)}, (select user_id from public.lq_members where org_id = ${lit(org)} and role = 'owner'),
                 'company', 'Registry', ${lit(`seeded/${randomUUID()}.pdf`)}, 'approved')`);

  test('one thread per listing and organisation, for acting members of another organisation', async () => {
    const capacity = await publish(w.A.owner, { p_kind: 'capacity' });
    const first = await rpc(w.B.dispatcher, 'lq_open_thread', { p_listing: capacity, p_org: w.orgB });
    assert.equal(first.error, null);
    const again = await rpc(w.B.owner, 'lq_open_thread', { p_listing: capacity, p_org: w.orgB });
    assert.equal(again.data, first.data);
    const both = await Promise.all([w.I.owner, w.I.owner].map((who) => rpc(who, 'lq_open_thread', { p_listing: capacity, p_org: w.orgI })));
    assert.equal(both[0].error, null);
    assert.equal(both[0].data, both[1].data, 'two at once make one thread');
    for (const who of [w.B.viewer, w.B.driver, w.B.billing, w.outsider]) {
      assert.equal(codeOf(await rpc(who, 'lq_open_thread', { p_listing: capacity, p_org: w.orgB })), '42501', who.label);
    }
    const own = await rpc(w.A.owner, 'lq_open_thread', { p_listing: capacity, p_org: w.orgA });
    assert.deepEqual([codeOf(own), messageOf(own)], ['P0001', 'own_listing']);
    // Both sides list the thread with the other side as counterparty; nobody else does.
    const labelOf = async (who, org) => (await rpc(who, 'lq_thread_labels', { p_org: org })).data?.find((t) => t.id === first.data);
    const bidderSide = await labelOf(w.B.viewer, w.orgB);
    const ownerSide = await labelOf(w.A.billing, w.orgA);
    assert.equal(bidderSide.counterparty, 'Alfa Exchange');
    assert.equal(ownerSide.counterparty, 'Beta Exchange');
    assert.deepEqual([bidderSide.listing_id, bidderSide.status, bidderSide.version, bidderSide.service_reference], [capacity, 'open', 1, '']);
    assert.equal(await labelOf(w.I.owner, w.orgI), undefined);
    assert.equal(codeOf(await rpc(w.I.owner, 'lq_thread_labels', { p_org: w.orgB })), '42501');
    // After closing, the existing thread is still answered; nobody opens a new one.
    const version = Number(listingRow(capacity)[1]);
    await rpc(w.A.owner, 'lq_close_listing', { p_listing: capacity, p_version: version });
    assert.equal((await rpc(w.B.owner, 'lq_open_thread', { p_listing: capacity, p_org: w.orgB })).data, first.data);
    assert.equal(sql(`select status from app.threads where id = ${lit(first.data)}`)[0][0], 'closed');
    const late = await rpc(w.A.owner, 'lq_open_thread', { p_listing: capacity, p_org: w.orgA });
    assert.equal(codeOf(late), 'P0001');
  });

  test('offering transport on a load needs a reviewed organisation; individuals only small loads', async () => {
    const load = await publish(w.B.owner, { p_kind: 'cargo' });
    const unverified = await rpc(w.A.owner, 'lq_open_thread', { p_listing: load, p_org: w.orgA });
    assert.deepEqual([codeOf(unverified), messageOf(unverified)], ['P0001', 'verification_required']);
    verify(w.orgA);
    assert.equal((await rpc(w.A.owner, 'lq_open_thread', { p_listing: load, p_org: w.orgA })).error, null);
    const big = await publish(w.A.owner, { p_kind: 'capacity', p_public: details({ service: 'full_load', vehicleType: 'tractor' }) });
    const individual = await rpc(w.I.owner, 'lq_open_thread', { p_listing: big, p_org: w.orgI });
    assert.deepEqual([codeOf(individual), messageOf(individual)], ['P0001', 'individual_service_restricted']);
    const standing = await publishService(w.A.owner);
    const onStanding = await rpc(w.B.owner, 'lq_open_thread', { p_listing: standing, p_org: w.orgB });
    assert.deepEqual([codeOf(onStanding), messageOf(onStanding)], ['P0001', 'standing_listing']);
  });
});

describe('standing services', () => {
  const manage = (who, listing, version, action, extra = {}) =>
    rpc(who, 'lq_service_manage', { p_listing: listing, p_version: version, p_action: action, p_request: randomUUID(), ...extra });
  const inquiry = (who, listing, over = {}) => ({
    p_listing: listing,
    p_org: who.orgId,
    p_request: randomUUID(),
    p_description: '4 pallets to Munich',
    p_from: day(0),
    p_until: day(3),
    p_kg: 800,
    p_volume: null,
    p_space: null,
    ...over,
  });
  const row = (id) => sql(`select version, service_paused, service_expires_at > now() from app.listings where id = ${lit(id)}`)[0];

  test('commands apply once per request, look the request up before the version, refuse stale ones', async () => {
    const id = await publishService(w.A.owner);
    const pause = { p_listing: id, p_version: 1, p_action: 'pause', p_request: randomUUID() };
    assert.equal((await rpc(w.A.dispatcher, 'lq_service_manage', pause)).error, null);
    assert.deepEqual(row(id), ['2', 't', 't']);
    assert.equal((await rpc(w.A.dispatcher, 'lq_service_manage', pause)).error, null, 'repeat with the old version');
    assert.deepEqual(row(id), ['2', 't', 't']);
    const conflict = await rpc(w.A.dispatcher, 'lq_service_manage', { ...pause, p_action: 'resume' });
    assert.deepEqual([codeOf(conflict), messageOf(conflict)], ['P0001', 'request_conflict']);
    const stale = await manage(w.A.owner, id, 1, 'resume');
    assert.deepEqual([codeOf(stale), messageOf(stale)], ['P0001', 'listing_changed']);
    for (const who of [w.A.viewer, w.A.driver, w.B.owner]) {
      assert.equal(codeOf(await manage(who, id, 2, 'resume')), '42501', who.label);
    }
    // Expired: resuming is refused for good, renewing works, then resuming does.
    sql(`update app.listings set service_expires_at = now() - interval '1 minute' where id = ${lit(id)}`);
    const expired = await manage(w.A.owner, id, 2, 'resume');
    assert.deepEqual([codeOf(expired), messageOf(expired)], ['P0001', 'service_expired']);
    assert.equal((await manage(w.A.owner, id, 2, 'renew')).error, null);
    assert.deepEqual(row(id), ['3', 't', 't']);
    assert.equal((await manage(w.A.owner, id, 3, 'resume')).error, null);
    assert.deepEqual(row(id), ['4', 'f', 't']);
  });

  test('the tariff changes with the price, none for a price on request', async () => {
    const id = await publishService(w.A.owner);
    const price = { amountMinor: 3900, currency: 'EUR', paymentDays: 15 };
    assert.equal((await manage(w.A.owner, id, 1, 'price', { p_basis: 'kg', p_pricing: 'fixed', p_price: price })).error, null);
    let { data } = await w.B.viewer.c.from('lq_listings').select('*').eq('id', id).single();
    assert.deepEqual([data.service_basis, data.service_pricing, data.public_details.askingPrice], ['kg', 'fixed', price]);
    const cases = [
      ['price on request with a price', { p_basis: 'kg', p_pricing: 'on_request', p_price: price }],
      ['unknown basis', { p_basis: 'ton', p_pricing: 'fixed', p_price: price }],
      ['bad price', { p_basis: 'kg', p_pricing: 'fixed', p_price: { amountMinor: -1, currency: 'EUR' } }],
      ['unknown action', {}],
    ];
    for (const [name, extra] of cases) {
      const r = await manage(w.A.owner, id, 2, name === 'unknown action' ? 'delete' : 'price', extra);
      assert.equal(codeOf(r), '22023', name);
    }
    assert.equal((await manage(w.A.owner, id, 2, 'price', { p_basis: 'total', p_pricing: 'on_request', p_price: null })).error, null);
    ({ data } = await w.B.viewer.c.from('lq_listings').select('*').eq('id', id).single());
    assert.equal(data.public_details.askingPrice, null);
  });

  test('an enquiry opens its own thread once per request, on active offers, with sound dates', async () => {
    const id = await publishService(w.A.owner);
    const args = inquiry(w.B.dispatcher, id);
    const first = await rpc(w.B.dispatcher, 'lq_service_inquiry_space', args);
    assert.equal(first.error, null, JSON.stringify(first.error));
    assert.equal((await rpc(w.B.dispatcher, 'lq_service_inquiry_space', args)).data, first.data, 'same request, same thread');
    const second = await rpc(w.B.dispatcher, 'lq_service_inquiry_space', inquiry(w.B.dispatcher, id));
    assert.notEqual(second.data, first.data, 'every enquiry is a thread of its own');
    const conflict = await rpc(w.B.dispatcher, 'lq_service_inquiry_space', { ...args, p_description: 'other' });
    assert.deepEqual([codeOf(conflict), messageOf(conflict)], ['P0001', 'request_conflict']);
    const reference = sql(`select service_reference::text from app.threads where id = ${lit(first.data)}`)[0][0];
    assert.deepEqual(JSON.parse(reference), { basis: 'pallet', pricing: 'from', price: details().askingPrice });

    const refusals = [
      ['start yesterday', { p_from: day(-1) }, '22023'],
      ['end before start', { p_from: day(3), p_until: day(1) }, '22023'],
      ['not a day', { p_from: '2026-02-30' }, '22023'],
      ['empty description', { p_description: '  ' }, '22023'],
      ['description over 3000', { p_description: 'x'.repeat(3001) }, '22023'],
      ['weight under 0.001', { p_kg: 0.0001 }, '22023'],
      ['bad space', { p_space: { floorM2: -1 } }, '22023'],
      ['request id not a UUID', { p_request: 'enquiry-1' }, '22P02'],
    ];
    for (const [name, over, code] of refusals) {
      assert.equal(codeOf(await rpc(w.B.owner, 'lq_service_inquiry_space', inquiry(w.B.owner, id, over))), code, name);
    }
    for (const who of [w.B.viewer, w.B.driver]) {
      assert.equal(codeOf(await rpc(who, 'lq_service_inquiry_space', inquiry(w.B.owner, id))), '42501', who.label);
    }
    const own = await rpc(w.A.owner, 'lq_service_inquiry_space', inquiry(w.A.owner, id));
    assert.deepEqual([codeOf(own), messageOf(own)], ['P0001', 'own_listing']);
    await manage(w.A.owner, id, 1, 'pause');
    const paused = await rpc(w.B.owner, 'lq_service_inquiry_space', inquiry(w.B.owner, id));
    assert.deepEqual([codeOf(paused), messageOf(paused)], ['P0001', 'service_inactive']);
    // The first enquiry's repeat still answers its thread after the offer paused.
    assert.equal((await rpc(w.B.dispatcher, 'lq_service_inquiry_space', args)).data, first.data);
  });

  test('offers close to expiry are reminded once per expiry to their acting members', async () => {
    const id = await publishService(w.A.owner);
    sql(`update app.listings set service_expires_at = now() + interval '2 days' where id = ${lit(id)}`);
    const reminded = () =>
      sql(`select user_id from public.lq_activity_alerts where kind = 'service' and resource_id = ${lit(id)}`).map(([u]) => u).sort();
    sql(`select app.service_reminders()`);
    assert.deepEqual(reminded(), [w.A.owner.id, w.A.dispatcher.id].sort());
    sql(`select app.service_reminders()`);
    assert.equal(reminded().length, 2, 'once per expiry');
    sql(`update app.listings set service_expires_at = now() + interval '1 day' where id = ${lit(id)}`);
    sql(`select app.service_reminders()`);
    assert.equal(reminded().length, 4, 'a new expiry is reminded again');
  });
});

const COLUMNS = ['availability', 'originPostal', 'origin', 'destinationPostal', 'destination', 'cargo', 'mode', 'service', 'vehicle', 'kg', 'ldm', 'pallets', 'm2', 'm3', 'price', 'payment', 'member', 'action'];

describe('column layout', () => {
  test('each user reads and writes only their own layout', async () => {
    const layout = { version: 1, order: [...COLUMNS].reverse(), hidden: ['m2', 'payment'], widths: { kg: 44, member: 480 } };
    assert.equal((await rpc(w.A.viewer, 'lq_exchange_columns_for_user', { p_user: w.A.viewer.id })).data, null);
    const saved = await rpc(w.A.viewer, 'lq_exchange_columns_save_for_user', { p_layout: layout, p_user: w.A.viewer.id });
    assert.deepEqual(saved.data, layout);
    assert.deepEqual((await rpc(w.A.viewer, 'lq_exchange_columns_for_user', { p_user: w.A.viewer.id })).data, layout);
    const noWidths = { version: 1, order: COLUMNS, hidden: [] };
    const plain = await rpc(w.A.viewer, 'lq_exchange_columns_save_for_user', { p_layout: noWidths, p_user: w.A.viewer.id });
    assert.deepEqual(plain.data, noWidths, 'widths stay absent, never null');
    for (const [name, who, user] of [['read another', w.B.owner, w.A.viewer.id], ['no user', w.B.owner, null]]) {
      assert.equal(codeOf(await rpc(who, 'lq_exchange_columns_for_user', { p_user: user })), '42501', name);
      assert.equal(codeOf(await rpc(who, 'lq_exchange_columns_save_for_user', { p_layout: layout, p_user: user })), '42501', name);
    }
    assert.deepEqual((await rpc(w.A.viewer, 'lq_exchange_columns_for_user', { p_user: w.A.viewer.id })).data, noWidths);
  });

  test('layouts that the board would not normalise are refused', async () => {
    const base = { version: 1, order: COLUMNS, hidden: [] };
    const cases = [
      ['19th key', { ...base, order: [...COLUMNS, 'notes'] }],
      ['a column missing', { ...base, order: COLUMNS.slice(1) }],
      ['a column twice', { ...base, order: [...COLUMNS.slice(1), 'kg'] }],
      ['required column hidden', { ...base, hidden: ['kg'] }],
      ['hidden twice', { ...base, hidden: ['m2', 'm2'] }],
      ['widths null', { ...base, widths: null }],
      ['width 30', { ...base, widths: { kg: 30 } }],
      ['width not whole', { ...base, widths: { kg: 60.5 } }],
      ['width of no column', { ...base, widths: { notes: 60 } }],
      ['version 2', { ...base, version: 2 }],
      ['extra key', { ...base, sort: 'newest' }],
      ['not an object', [base]],
    ];
    for (const [name, p_layout] of cases) {
      const r = await rpc(w.A.owner, 'lq_exchange_columns_save_for_user', { p_layout, p_user: w.A.owner.id });
      assert.equal(codeOf(r), '22023', name);
    }
    assert.equal((await rpc(w.A.owner, 'lq_exchange_columns_for_user', { p_user: w.A.owner.id })).data, null, 'nothing stored');
  });
});

describe('saved searches', () => {
  const state = (filters = {}, over = {}) => ({ version: 1, filters, query: '', mine: false, myAreas: true, serviceFilter: '', ...over });

  test('at most 20 per user with unique names; each user sees only their own', async () => {
    const who = w.B.billing;
    const ids = [];
    for (let i = 0; i < 20; i++) {
      const id = randomUUID();
      ids.push(id);
      const r = await rpc(who, 'lq_saved_search_save', { p_id: id, p_name: ` Route ${i} `, p_state: state({ from: `City ${i}` }) });
      assert.equal(r.error, null, `search ${i}`);
    }
    const list = (await rpc(who, 'lq_saved_searches')).data;
    assert.equal(list.length, 20);
    assert.equal(list[0].name, 'Route 0');
    assert.equal(list[0].state.filters.from, 'City 0');
    assert.equal(Object.keys(list[0].state.filters).length, 30, 'the complete filters');
    assert.equal(list[0].state.filters.sort, 'newest');
    const twentyFirst = await rpc(who, 'lq_saved_search_save', { p_id: randomUUID(), p_name: 'One more', p_state: state() });
    assert.deepEqual([codeOf(twentyFirst), messageOf(twentyFirst)], ['P0001', 'saved_search_limit']);
    assert.equal((await rpc(who, 'lq_saved_search_save', { p_id: ids[3], p_name: 'Renamed', p_state: state() })).error, null, 'update at 20');
    const taken = await rpc(who, 'lq_saved_search_save', { p_id: ids[4], p_name: 'Renamed', p_state: state() });
    assert.deepEqual([codeOf(taken), messageOf(taken)], ['P0001', 'saved_search_name_taken']);
    assert.deepEqual((await rpc(w.B.viewer, 'lq_saved_searches')).data, []);
    const foreign = await rpc(w.B.viewer, 'lq_saved_search_save', { p_id: ids[0], p_name: 'Mine now', p_state: state() });
    assert.equal(codeOf(foreign), '42501');
    assert.equal((await rpc(w.B.viewer, 'lq_saved_search_delete', { p_id: ids[0] })).error, null);
    assert.equal((await rpc(who, 'lq_saved_searches')).data.length, 20, "another user's delete removes nothing");
    assert.equal((await rpc(who, 'lq_saved_search_delete', { p_id: ids[0] })).error, null);
    assert.equal((await rpc(who, 'lq_saved_search_delete', { p_id: ids[0] })).error, null, 'again');
    assert.equal((await rpc(who, 'lq_saved_searches')).data.length, 19);
  });

  test('states and names that the board would not normalise are refused', async () => {
    const cases = [
      ['day that does not exist', state({ dateFrom: '2025-02-30' })],
      ['year 0000', state({ dateTo: '0000-01-01' })],
      ['reversed dates', state({ dateFrom: '2026-03-02', dateTo: '2026-03-01' })],
      ['limit zero', state({ limitKg: '0' })],
      ['limit text', state({ limitKg: 'abc' })],
      ['limit over a million', state({ limitM3: '1000000.5' })],
      ['unknown equipment', state({ equipment: 'winch' })],
      ['temperature out of range', state({ temperatureMinC: '-101' })],
      ['temperatures reversed', state({ temperatureMinC: '5', temperatureMaxC: '2' })],
      ['unknown sort', state({ sort: 'cheapest' })],
      ['unknown filter', state({ colour: 'red' })],
      ['filter over 160', state({ from: 'x'.repeat(161) })],
      ['filter not text', state({ from: 5 })],
      ['query over 160', state({}, { query: 'q'.repeat(161) })],
      ['unknown service filter', state({}, { serviceFilter: 'daily' })],
      ['extra key', { ...state(), page: 2 }],
      ['version 2', state({}, { version: 2 })],
    ];
    for (const [name, p_state] of cases) {
      const r = await rpc(w.A.viewer, 'lq_saved_search_save', { p_id: randomUUID(), p_name: name, p_state });
      assert.equal(codeOf(r), '22023', name);
    }
    for (const name of ['', '   ', 'n'.repeat(61)]) {
      const r = await rpc(w.A.viewer, 'lq_saved_search_save', { p_id: randomUUID(), p_name: name, p_state: state() });
      assert.equal(codeOf(r), '22023', JSON.stringify(name));
    }
    assert.deepEqual((await rpc(w.A.viewer, 'lq_saved_searches')).data, []);
  });
});
