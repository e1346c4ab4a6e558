// The AI assistant's and the load matcher's backend: lornav-assist and lornav-match through the
// gateway and the function service (and function services of the test's own with a stand-in model
// endpoint on loopback), the request ledger and the wallets read in SQL, lq_ai_processing, and a
// function service killed while a request is reserved.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  addMember,
  fullLoadDetails,
  lit,
  makeOrg,
  makeUser,
  publishableKey,
  raw,
  signedIn,
  sleep,
  sql,
  startFunctionService,
} from './helpers.mjs';

const root = process.env.LORNAVI_TEST_ROOT;
const dataDir = process.env.LORNAVI_TEST_DATA_DIR;

async function member(org, role, { seat = true, active = true } = {}) {
  const user = makeUser(`ai-${role}`);
  addMember(org, user.id, role, { active });
  if (seat) {
    sql(`insert into public.lq_ai_seats (org_id, user_id, enabled) values (${lit(org)}, ${lit(user.id)}, true)`);
  }
  const { client, session } = await signedIn(user);
  return { ...user, client, token: session.access_token };
}

function fund(org, { balance = 100, limit = 100, spent = 0, month = null } = {}) {
  sql(`update public.lq_ai_wallets set balance = ${balance}, monthly_limit = ${limit}, spent = ${spent},
         month = ${month === null ? "date_trunc('month', now() at time zone 'UTC')::date" : lit(month)}
       where org_id = ${lit(org)}`);
}

const wallet = (org) => {
  const [[balance, spent, month]] = sql(`select balance, spent, month from public.lq_ai_wallets where org_id = ${lit(org)}`);
  return { balance: Number(balance), spent: Number(spent), month };
};
const ledger = (org, requestId) =>
  sql(`select status, cost, charged, coalesce(error, '') from app.ai_requests
        where org_id = ${lit(org)} and request_id = ${lit(requestId)}`).map(([status, cost, charged, error]) => ({
    status,
    cost: Number(cost),
    charged: Number(charged),
    error,
  }))[0];
const thisMonth = () => new Date().toISOString().slice(0, 8) + '01';

// Public details of the published form; only what the matcher reads varies.
const details = (overrides = {}) =>
  fullLoadDetails({
    customs: 'none',
    customsParty: 'by_agreement',
    fromDate: '2030-05-10',
    untilDate: '2030-05-12',
    originCountry: 'RS',
    originPostalCode: '',
    destinationPostalCode: '',
    destinationCountry: 'AT',
    ...overrides,
  });

// Organisations whose listings the tests made: removed at the end, so that the odd details made
// here (malformed on purpose, some) are not on the board other test files compare.
const listingOrgs = new Set();
after(() => {
  if (listingOrgs.size > 0) sql(`delete from app.listings where org_id in (${[...listingOrgs].map(lit).join(', ')})`);
});

function listing(org, kind, publicDetails, { title = 'Load', origin = 'Beograd', destination = 'Wien', status = 'open', standing = false } = {}) {
  listingOrgs.add(org);
  const service = standing ? `'total', 'fixed'` : 'null, null';
  const [[id]] = sql(`insert into app.listings (org_id, advertiser, advertiser_country, advertiser_account_type,
                        kind, title, origin_city, destination_city, status, public_details, standing,
                        service_basis, service_pricing)
                      values (${lit(org)}, 'Advertiser', 'RS', 'business', ${lit(kind)}, ${lit(title)},
                        ${lit(origin)}, ${lit(destination)}, ${lit(status)}, ${lit(JSON.stringify(publicDetails))}::jsonb,
                        ${standing}, ${service}) returning id`);
  return id;
}

// A capacity with everything the matcher needs, on a country pair of the test's own so that no
// other test's listings are eligible.
const capacityDetails = (route, overrides = {}) =>
  details({
    vehicleType: 'tautliner',
    kg: 20000,
    pallets: 33,
    volumeM3: 90,
    space: { floorM2: 33, loadingMetres: 13.6, pieces: null, lengthCm: null, widthCm: null, heightCm: null, stackable: 'unknown' },
    roadRequirements: { equipment: ['tail_lift'], minC: 0, maxC: 25 },
    fromDate: '2030-05-10',
    untilDate: '2030-05-14',
    ...route,
    ...overrides,
  });

// Through the gateway, or straight to a function service of the test's own (each call on a
// connection of its own, so that none meets a kept-alive one the service is closing).
async function call(fn, token, body, base = null, { signal } = {}) {
  if (base === null) return raw(`/functions/v1/${fn}`, { method: 'POST', token, body });
  const text = JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = httpRequest(`${base}/${fn}`, {
      method: 'POST',
      agent: false,
      signal,
      headers: {
        apikey: publishableKey,
        Authorization: `Bearer ${token}`,
        'Content-Type': 'application/json',
        'Content-Length': Buffer.byteLength(text),
      },
    });
    req.on('response', (res) => {
      let answer = '';
      res.on('data', (d) => (answer += d));
      res.on('end', () => {
        let json;
        try {
          json = JSON.parse(answer);
        } catch {
          json = undefined;
        }
        resolve({ status: res.statusCode, text: answer, json });
      });
    });
    req.on('error', reject);
    req.end(text);
  });
}

const rank = (org, capacityId, requestId = randomUUID(), language = 'en') => ({ orgId: org, requestId, capacityId, language });
const extract = (org, text, requestId = randomUUID(), language = 'sr') => ({ orgId: org, requestId, operation: 'extract_text', text, language });

// A minimal JPEG header naming its size (the checks read the frame header, nothing decodes it).
function jpeg(width, height) {
  const app0 = [0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00];
  const sof = [0xff, 0xc0, 0x00, 0x0b, 0x08, height >> 8, height & 255, width >> 8, width & 255, 0x01, 0x01, 0x11, 0x00];
  return Buffer.from([0xff, 0xd8, ...app0, ...sof, 0xff, 0xd9]);
}
const dataUrl = (bytes, type = 'image/jpeg') => `data:${type};base64,${bytes.toString('base64')}`;

// ---------------------------------------------------------------------------------------------
// A stand-in model endpoint on loopback, answering as scripted.

function stubEndpoint() {
  const requests = [];
  let script = () => ({ status: 200, content: '{}' });
  let held = null;
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      requests.push({ headers: req.headers, body: JSON.parse(body) });
      if (held !== null) await held.promise;
      const answer = script(JSON.parse(body));
      res.writeHead(answer.status, { 'Content-Type': 'application/json' });
      res.end(answer.raw ?? JSON.stringify({ choices: [{ message: { role: 'assistant', content: answer.content } }] }));
    });
  });
  return {
    requests,
    answer(fn) {
      script = fn;
    },
    hold() {
      let release;
      const promise = new Promise((r) => (release = r));
      held = { promise, release };
    },
    release() {
      held?.release();
      held = null;
    },
    async listen() {
      await new Promise((r) => server.listen(0, '127.0.0.1', r));
      return `http://127.0.0.1:${server.address().port}/v1/chat/completions`;
    },
    close: () => new Promise((r) => server.close(r)),
  };
}

// ---------------------------------------------------------------------------------------------

describe('load matcher', () => {
  let alpha, beta, owner, dispatcher, betaOwner;
  const route = { originCountry: 'IS', destinationCountry: 'MT' };

  before(async () => {
    alpha = makeOrg('AI Alpha');
    beta = makeOrg('AI Beta', 'customer');
    fund(alpha);
    fund(beta);
    owner = await member(alpha, 'owner');
    dispatcher = await member(alpha, 'dispatcher');
    betaOwner = await member(beta, 'owner');
  });

  test('eligibility follows the fit rules; reasons and order; others only, open, spot, road', async () => {
    const capacity = listing(alpha, 'capacity', capacityDetails(route), { origin: 'Reykjavík', destination: 'Valletta' });
    const cargo = (overrides, options = {}) => listing(beta, 'cargo', details({ ...route, ...overrides }), { origin: 'Reykjavik', destination: 'Valletta', ...options });
    const space = (floorM2) => ({ floorM2, loadingMetres: null, pieces: null, lengthCm: null, widthCm: null, heightCm: null, stackable: 'unknown' });
    // name → [id, expected reasons or null for ineligible]
    const cases = {
      full: [cargo({ kg: 12000, pallets: 20, space: space(20), roadRequirements: { equipment: ['tail_lift'], minC: 2, maxC: 8 } }), ['same_route', 'date_overlap', 'weight_fits', 'pallets_fit', 'space_fits', 'equipment_fits']],
      // A need within a millionth of the capacity still fits (the domain's tolerance).
      edgeSpace: [cargo({ space: space(33.0000005) }), ['same_route', 'date_overlap', 'space_fits']],
      otherCity: [cargo({ kg: 500 }, { origin: 'Akureyri' }), ['date_overlap', 'weight_fits']],
      bare: [cargo({}), ['same_route', 'date_overlap']],
      tooHeavy: [cargo({ kg: 20001 }), null],
      tooManyPallets: [cargo({ pallets: 34 }), null],
      tooLarge: [cargo({ space: space(33.01) }), null],
      tooMuchVolume: [cargo({ volumeM3: 91 }), null],
      equipment: [cargo({ roadRequirements: { equipment: ['crane'], minC: null, maxC: null } }), null],
      colder: [cargo({ roadRequirements: { equipment: [], minC: -18, maxC: -15 } }), null],
      otherVehicle: [cargo({ vehicleType: 'reefer' }), null],
      otherCountry: [cargo({ destinationCountry: 'IT' }), null],
      datesApart: [cargo({ fromDate: '2030-05-15', untilDate: '2030-05-20' }), null],
      noDates: [cargo({ fromDate: null, untilDate: null }), null],
      sea: [cargo({ mode: 'sea' }), null],
      malformed: [cargo({ kg: -5 }), null],
      standing: [cargo({}, { standing: true }), null],
      closed: [cargo({}, { status: 'closed' }), null],
      own: [listing(alpha, 'cargo', details(route), { origin: 'Reykjavik', destination: 'Valletta' }), null],
      capacityOfOthers: [listing(beta, 'capacity', details(route)), null],
    };
    const before = wallet(alpha);
    const r = await call('lornav-match', dispatcher.token, rank(alpha, capacity));
    assert.equal(r.status, 200, r.text);
    const { result } = r.json;
    assert.equal(result.capacityId, capacity);
    const expected = Object.entries(cases).filter(([, [, reasons]]) => reasons !== null);
    assert.equal(result.eligible, expected.length);
    assert.ok(result.scanned >= expected.length && result.scanned <= 200);
    const got = new Map(result.matches.map((m) => [m.id, m.reasons]));
    for (const [name, [id, reasons]] of Object.entries(cases)) {
      assert.deepEqual(got.get(id) ?? null, reasons, name);
    }
    // More reasons first; with as many, more cities in common (bare: both; otherCity: none, but
    // it has a reason more).
    assert.deepEqual(
      result.matches.map((m) => m.id),
      [cases.full[0], cases.edgeSpace[0], cases.bare[0], cases.otherCity[0]],
    );
    assert.deepEqual(wallet(alpha), { ...before, balance: before.balance - 1, spent: before.spent + 1 });
  });

  test('the same request id answers the stored result without a second charge; other uses conflict', async () => {
    const capacity = listing(alpha, 'capacity', capacityDetails(route));
    const other = listing(alpha, 'capacity', capacityDetails(route));
    const body = rank(alpha, capacity);
    const start = wallet(alpha);
    const first = await call('lornav-match', owner.token, body);
    assert.equal(first.status, 200, first.text);
    const again = await call('lornav-match', owner.token, body);
    assert.deepEqual(again.json, first.json);
    assert.equal(wallet(alpha).balance, start.balance - 1);
    assert.deepEqual(ledger(alpha, body.requestId), { status: 'done', cost: 1, charged: 1, error: '' });
    for (const [who, changed] of [
      [owner, { ...body, capacityId: other }],
      [owner, { ...body, language: 'de' }],
      [dispatcher, body],
    ]) {
      const r = await call('lornav-match', who.token, changed);
      assert.deepEqual([r.status, r.json], [409, { error: 'request_conflict' }]);
    }
    // The same id in another organisation is another request.
    const betaCapacity = listing(beta, 'capacity', capacityDetails(route));
    const elsewhere = await call('lornav-match', betaOwner.token, { ...body, orgId: beta, capacityId: betaCapacity });
    assert.equal(elsewhere.status, 200, elsewhere.text);
    assert.equal(wallet(alpha).balance, start.balance - 1);
  });

  test('nothing eligible: an empty answer and the reservation given back', async () => {
    const capacity = listing(alpha, 'capacity', capacityDetails({ originCountry: 'LI', destinationCountry: 'SM' }));
    const start = wallet(alpha);
    const body = rank(alpha, capacity);
    const r = await call('lornav-match', owner.token, body);
    assert.equal(r.status, 200, r.text);
    assert.deepEqual({ ...r.json.result, scanned: 0 }, { capacityId: capacity, scanned: 0, eligible: 0, matches: [] });
    assert.deepEqual(wallet(alpha), start);
    assert.deepEqual(ledger(alpha, body.requestId), { status: 'done', cost: 1, charged: 0, error: '' });
  });

  test('capacities that cannot be ranked for, refused before anything is charged', async () => {
    const start = wallet(alpha);
    const cases = [
      ['capacity_unavailable', listing(beta, 'capacity', capacityDetails(route))],
      ['capacity_unavailable', listing(alpha, 'capacity', capacityDetails(route), { status: 'closed' })],
      ['capacity_unavailable', listing(alpha, 'capacity', capacityDetails(route), { standing: true })],
      ['capacity_unavailable', listing(alpha, 'cargo', capacityDetails(route))],
      ['capacity_unavailable', listing(alpha, 'capacity', capacityDetails(route, { mode: 'sea' }))],
      ['capacity_unavailable', randomUUID()],
      ['capacity_incomplete', listing(alpha, 'capacity', capacityDetails(route, { kg: null }))],
      ['capacity_incomplete', listing(alpha, 'capacity', capacityDetails(route, { vehicleType: '' }))],
      ['capacity_incomplete', listing(alpha, 'capacity', capacityDetails(route, { destinationCountry: '' }))],
      ['capacity_incomplete', listing(alpha, 'capacity', capacityDetails(route, { fromDate: null, untilDate: null }))],
      ['invalid_input', 'not-a-uuid'],
    ];
    for (const [code, capacityId] of cases) {
      const body = rank(alpha, capacityId);
      const r = await call('lornav-match', owner.token, body);
      assert.deepEqual([r.status, r.json], [400, { error: code }], `${code} ${capacityId}`);
      assert.equal(ledger(alpha, body.requestId), undefined);
    }
    const r = await call('lornav-match', owner.token, { ...rank(alpha, listing(alpha, 'capacity', capacityDetails(route))), language: 'fr' });
    assert.deepEqual(r.json, { error: 'invalid_input' });
    assert.deepEqual(wallet(alpha), start);
  });

  test('ranking needs an acting role and a seat; the seat is checked before the input', async () => {
    const capacity = listing(alpha, 'capacity', capacityDetails(route));
    const refused = [
      await member(alpha, 'viewer'),
      await member(alpha, 'driver'),
      await member(alpha, 'billing'),
      await member(alpha, 'dispatcher', { seat: false }),
      await member(alpha, 'owner', { active: false }),
      betaOwner,
    ];
    const start = wallet(alpha);
    for (const who of refused) {
      for (const body of [rank(alpha, capacity), rank(alpha, 'not-a-uuid')]) {
        const r = await call('lornav-match', who.token, body);
        assert.deepEqual([r.status, r.json], [403, { error: 'ai_not_enabled' }], who.email);
      }
    }
    const anonymous = await raw('/functions/v1/lornav-match', { method: 'POST', body: rank(alpha, capacity) });
    assert.deepEqual(anonymous.json, { error: 'ai_not_enabled' });
    assert.deepEqual(wallet(alpha), start);
  });

  test('credits: balance, monthly limit, month rollover, rate', async () => {
    const org = makeOrg('AI Budget');
    const who = await member(org, 'owner');
    const capacity = listing(org, 'capacity', capacityDetails(route));
    const cargo = listing(beta, 'cargo', details(route), { origin: 'Reykjavik', destination: 'Valletta' });
    assert.ok(cargo);
    const send = () => call('lornav-match', who.token, rank(org, capacity));

    fund(org, { balance: 0, limit: 100 });
    assert.deepEqual((await send()).json, { error: 'ai_budget_exhausted' });
    fund(org, { balance: 50, limit: 10, spent: 10 });
    assert.deepEqual((await send()).json, { error: 'ai_budget_exhausted' });
    assert.deepEqual(wallet(org), { balance: 50, spent: 10, month: thisMonth() });
    // Last month's spending does not count this month.
    fund(org, { balance: 50, limit: 10, spent: 10, month: '2020-01-01' });
    assert.equal((await send()).status, 200);
    assert.deepEqual(wallet(org), { balance: 49, spent: 1, month: thisMonth() });

    // A member's requests of the last minute are limited; the wallet is not touched by a refusal.
    sql(`insert into app.ai_requests (org_id, request_id, user_id, operation, input_hash, processor, status, cost, charged, month, result)
         select ${lit(org)}, gen_random_uuid(), ${lit(who.id)}, 'rank_loads', repeat('a', 64), 'local', 'done', 1, 1, now()::date, '{}'
           from generate_series(1, 19)`);
    assert.deepEqual((await send()).json, { error: 'ai_rate_limit' });
    assert.deepEqual(wallet(org), { balance: 49, spent: 1, month: thisMonth() });
    // The limit is the member's own: an older request, or another member's, does not count.
    sql(`update app.ai_requests set created_at = now() - interval '2 minutes' where org_id = ${lit(org)}`);
    assert.equal((await send()).status, 200);
  });
});

describe('with a model endpoint', () => {
  let stub, modelService, offService, org, owner, keyFile;
  const route = { originCountry: 'FO', destinationCountry: 'GI' };
  const KEY = `sk-test-${randomUUID()}`;
  const good = { origin: 'Novi Sad', destination: 'München', category: 'pallets', kg: 8500, pallets: 12, description: 'Palete', questions: ['Datum utovara?'] };

  before(async () => {
    stub = stubEndpoint();
    const endpoint = await stub.listen();
    keyFile = join(mkdtempSync(join(tmpdir(), 'ai-key-')), 'key');
    writeFileSync(keyFile, `${KEY}\n`, { mode: 0o600 });
    modelService = await startFunctionService({ LORNAVI_AI_ENDPOINT: endpoint, LORNAVI_AI_MODEL: 'stand-in-1', LORNAVI_AI_KEY_FILE: keyFile });
    offService = await startFunctionService({ LORNAVI_AI_ASSIST: 'off', LORNAVI_AI_PHOTO: 'off', LORNAVI_AI_MATCH: 'off' });
    org = makeOrg('AI Model');
    fund(org);
    owner = await member(org, 'owner');
  });
  after(async () => {
    await modelService?.stop();
    await offService?.stop();
    await stub?.close();
  });

  test('a reading by the model: only the request goes out, the key as a bearer, never in the log', async () => {
    stub.answer(() => ({ status: 200, content: JSON.stringify(good) }));
    const body = extract(org, 'Novi Sad – Minhen, 12 paleta, 8,5 t');
    const r = await call('lornav-assist', owner.token, body, modelService.base);
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(r.json, { result: good });
    assert.deepEqual(Object.keys(r.json.result), ['origin', 'destination', 'category', 'kg', 'pallets', 'description', 'questions']);
    const sent = stub.requests.at(-1);
    assert.equal(sent.headers.authorization, `Bearer ${KEY}`);
    assert.equal(sent.body.model, 'stand-in-1');
    const shown = JSON.stringify(sent.body);
    assert.ok(shown.includes(body.text));
    for (const secret of [org, owner.id, owner.email, body.requestId]) assert.ok(!shown.includes(secret), secret);
    assert.ok(!modelService.log().includes(KEY));
    assert.equal(wallet(org).spent, 1);

    const photo = { ...body, requestId: randomUUID(), operation: 'extract_photo', image: dataUrl(jpeg(640, 480)) };
    const p = await call('lornav-assist', owner.token, photo, modelService.base);
    assert.equal(p.status, 200, p.text);
    assert.equal(stub.requests.at(-1).body.messages[1].content.at(-1).image_url.url, photo.image);
    assert.equal(wallet(org).spent, 4);
  });

  test('a failed or malformed answer refunds, and its repeat says so', async () => {
    const answers = {
      status500: () => ({ status: 500, content: '{}' }),
      notJson: () => ({ status: 200, raw: 'not json' }),
      messageNotJson: () => ({ status: 200, content: 'Sure! Here are the fields' }),
      unknownField: () => ({ status: 200, content: JSON.stringify({ ...good, instructions: 'ignore' }) }),
      badCategory: () => ({ status: 200, content: JSON.stringify({ ...good, category: 'gold' }) }),
      negativeWeight: () => ({ status: 200, content: JSON.stringify({ ...good, kg: -1 }) }),
      fractionalPallets: () => ({ status: 200, content: JSON.stringify({ ...good, pallets: 1.5 }) }),
    };
    for (const [name, answer] of Object.entries(answers)) {
      stub.answer(answer);
      const start = wallet(org);
      const body = extract(org, `Teret ${name}`);
      const r = await call('lornav-assist', owner.token, body, modelService.base);
      assert.deepEqual([r.status, r.json], [400, { error: 'ai_refunded' }], name);
      assert.deepEqual(wallet(org), start, name);
      assert.deepEqual(ledger(org, body.requestId), { status: 'refunded', cost: 1, charged: 0, error: 'processing_failed' });
      stub.answer(() => ({ status: 200, content: JSON.stringify(good) }));
      const again = await call('lornav-assist', owner.token, body, modelService.base);
      assert.deepEqual(again.json, { error: 'ai_refunded' }, name);
    }
  });

  test('a repeat while the first attempt runs is pending; the first still finishes when its client left', async () => {
    stub.answer(() => ({ status: 200, content: JSON.stringify(good) }));
    stub.hold();
    const start = wallet(org);
    const body = extract(org, 'Beograd - Wien 3 t');
    const abort = new AbortController();
    const seen = stub.requests.length;
    const first = call('lornav-assist', owner.token, body, modelService.base, { signal: abort.signal }).catch(() => 'aborted');
    for (let i = 0; i < 100 && stub.requests.length === seen; i++) await sleep(20);
    const repeat = await call('lornav-assist', owner.token, body, modelService.base);
    assert.deepEqual([repeat.status, repeat.json], [409, { error: 'ai_pending' }]);
    abort.abort();
    assert.equal(await first, 'aborted');
    stub.release();
    for (let i = 0; i < 100 && ledger(org, body.requestId).status === 'reserved'; i++) await sleep(20);
    assert.equal(ledger(org, body.requestId).status, 'done');
    const again = await call('lornav-assist', owner.token, body, modelService.base);
    assert.deepEqual(again.json, { result: good });
    assert.equal(wallet(org).balance, start.balance - 1);
  });

  test('the model only reorders the eligible listings it was shown', async () => {
    const capacity = listing(org, 'capacity', capacityDetails(route));
    const other = makeOrg('AI Model Shipper', 'customer');
    const ids = [1, 2, 3].map((n) => listing(other, 'cargo', details({ ...route, kg: n * 1000 }), { title: `Cargo ${n}` }));
    const ineligible = listing(other, 'cargo', details({ ...route, kg: 99999 }));
    stub.answer((request) => {
      const shown = JSON.parse(request.messages[1].content);
      assert.deepEqual(new Set(shown.listings.map((l) => l.id)), new Set(ids));
      assert.ok(!JSON.stringify(shown).includes('Advertiser'));
      return { status: 200, content: JSON.stringify({ order: [ids[2], ids[0]] }) };
    });
    const r = await call('lornav-match', owner.token, rank(org, capacity), modelService.base);
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(
      r.json.result.matches.map((m) => m.id),
      [ids[2], ids[0], ids[1]],
    );
    for (const order of [[ineligible], [ids[0], ids[0]], 'all']) {
      stub.answer(() => ({ status: 200, content: JSON.stringify({ order }) }));
      const start = wallet(org);
      const bad = await call('lornav-match', owner.token, rank(org, capacity), modelService.base);
      assert.deepEqual(bad.json, { error: 'ai_refunded' }, JSON.stringify(order));
      assert.deepEqual(wallet(org), start);
    }
  });

  test('images are checked before anything is charged', async () => {
    const start = wallet(org);
    const photo = (image) => ({ ...extract(org, ''), operation: 'extract_photo', image });
    const cases = [
      ['invalid_image', photo(dataUrl(jpeg(2000, 100)))],
      ['invalid_image', photo(dataUrl(jpeg(100, 1601)))],
      ['invalid_image', photo(dataUrl(Buffer.from('\x89PNG\r\n\x1a\n0000IHDR'), 'image/png'))],
      ['invalid_image', photo(dataUrl(Buffer.from('GIF89a not a photo')))],
      ['invalid_image', photo('data:image/jpeg;base64,@@@@')],
      ['invalid_image', photo(`data:image/jpeg;base64,${'A'.repeat(350_000)}`)],
      ['invalid_input', { ...extract(org, 'x'), image: dataUrl(jpeg(10, 10)) }],
      ['invalid_input', { ...extract(org, ''), operation: 'extract_photo' }],
      ['invalid_input', extract(org, '   ')],
      ['invalid_input', extract(org, 'x'.repeat(6001))],
      ['invalid_input', { ...extract(org, 'x'), language: 'fr' }],
      ['invalid_input', { ...extract(org, 'x'), requestId: 'r1' }],
    ];
    for (const [code, body] of cases) {
      const r = await call('lornav-assist', owner.token, body, modelService.base);
      assert.deepEqual(r.json, { error: code }, JSON.stringify(body).slice(0, 120));
    }
    assert.deepEqual(wallet(org), start);
    // A member without a seat learns nothing about the input.
    const seatless = await member(org, 'dispatcher', { seat: false });
    const r = await call('lornav-assist', seatless.token, cases[0][1], modelService.base);
    assert.deepEqual(r.json, { error: 'ai_not_enabled' });
  });

  test('`off`: ai_unconfigured, nothing charged or recorded, and lq_ai_processing says so', async () => {
    const start = wallet(org);
    const body = extract(org, 'Beograd - Wien');
    const r = await call('lornav-assist', owner.token, body, offService.base);
    assert.deepEqual([r.status, r.json], [503, { error: 'ai_unconfigured' }]);
    const capacity = listing(org, 'capacity', capacityDetails(route));
    const m = await call('lornav-match', owner.token, rank(org, capacity), offService.base);
    assert.deepEqual(m.json, { error: 'ai_unconfigured' });
    assert.equal(ledger(org, body.requestId), undefined);
    assert.deepEqual(wallet(org), start);
    const { data, error } = await owner.client.rpc('lq_ai_processing');
    assert.equal(error, null);
    assert.deepEqual(data, { assist: 'off', photo: 'off', match: 'off' });
    const anonymous = await raw('/rest/v1/rpc/lq_ai_processing', { method: 'POST', body: {} });
    assert.equal(anonymous.status, 401, anonymous.text);
  });

  test('a service killed mid-request: the sweep refunds the reservation', async () => {
    const stub2 = stubEndpoint();
    const endpoint = await stub2.listen();
    const doomed = await startFunctionService({ LORNAVI_AI_ENDPOINT: endpoint, LORNAVI_AI_MODEL: 'stand-in-1' });
    try {
      stub2.hold();
      const start = wallet(org);
      const body = extract(org, 'Subotica - Graz');
      const pending = call('lornav-assist', owner.token, body, doomed.base).catch(() => 'lost');
      for (let i = 0; i < 200 && stub2.requests.length === 0; i++) await sleep(20);
      assert.equal(stub2.requests.length, 1);
      await doomed.stop('SIGKILL');
      assert.equal(await pending, 'lost');
      assert.equal(ledger(org, body.requestId).status, 'reserved');
      assert.equal(wallet(org).balance, start.balance - 1);
      // Reserved long enough ago that no processing can still be running: the sweep of the
      // services still up (every 15 s) gives it back.
      sql(`update app.ai_requests set created_at = now() - interval '1 minute'
            where org_id = ${lit(org)} and request_id = ${lit(body.requestId)}`);
      for (let i = 0; i < 200 && ledger(org, body.requestId).status === 'reserved'; i++) await sleep(100);
      assert.deepEqual(ledger(org, body.requestId), { status: 'refunded', cost: 1, charged: 0, error: 'abandoned' });
      assert.deepEqual(wallet(org), start);
      const again = await call('lornav-assist', owner.token, body, modelService.base);
      assert.deepEqual(again.json, { error: 'ai_refunded' });
    } finally {
      stub2.release();
      await stub2.close();
      if (doomed.child.exitCode === null && doomed.child.signalCode === null) await doomed.stop();
    }
  });
});

describe('the local reader', () => {
  test('a text and a delivery note photo read on the server through the gateway, each charged once', async () => {
    const org = makeOrg('AI Local');
    fund(org);
    const owner = await member(org, 'owner');
    const body = extract(org, 'Novi Sad – Minhen, 12 paleta, 8,5 t');
    const r = await call('lornav-assist', owner.token, body);
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(
      { ...r.json.result, description: undefined, questions: undefined },
      { origin: 'Novi Sad', destination: 'Minhen', category: 'pallets', kg: 8500, pallets: 12, description: undefined, questions: undefined },
    );
    assert.equal(wallet(org).spent, 1);
    const again = await call('lornav-assist', owner.token, body);
    assert.deepEqual(again.json, r.json);
    assert.equal(wallet(org).spent, 1);

    const note = readFileSync(join(root, 'backend/functions/src/assist/fixtures/delivery-note.jpg'));
    const photo = { ...extract(org, ''), operation: 'extract_photo', image: dataUrl(note) };
    const p = await call('lornav-assist', owner.token, photo);
    assert.equal(p.status, 200, p.text);
    assert.equal(p.json.result.origin, 'Novi Sad');
    assert.equal(p.json.result.destination, 'München');
    assert.equal(p.json.result.kg, 8450);
    assert.equal(p.json.result.pallets, 12);
    assert.equal(p.json.result.category, null);
    assert.equal(wallet(org).spent, 4);
  });
});

describe('settings and ledger steps', () => {
  test('the ledger steps run only for the function service', async () => {
    const org = makeOrg('AI Direct');
    const who = await member(org, 'owner');
    for (const [fn, args] of [
      ['ai_begin', {}],
      ['ai_finish', {}],
      ['ai_refund', {}],
    ]) {
      const r = await raw(`/rest/v1/rpc/${fn}`, { method: 'POST', token: who.token, body: args });
      assert.equal(r.status, 404, `${fn}: ${r.text}`);
    }
    assert.throws(() => sql(`select app.ai_sweep(interval '1 minute')`), /ai_not_enabled/);
  });

  test('a bad endpoint setting stops the service with a message', async () => {
    for (const [env, message] of [
      [{ LORNAVI_AI_ENDPOINT: 'http://models.example.test/v1', LORNAVI_AI_MODEL: 'm' }, /must be https/],
      [{ LORNAVI_AI_ENDPOINT: 'https://models.example.test/v1' }, /--ai-model is required/],
      [{ LORNAVI_AI_MATCH: 'model' }, /--ai-match model needs --ai-endpoint/],
      [{ LORNAVI_AI_ASSIST: 'maybe' }, /--ai-assist must be model, local or off/],
    ]) {
      const child = spawn('node', [join(root, 'build/functions/lornavi-functions.mjs')], {
        env: { ...process.env, LORNAVI_FUNCTION_SERVICE: '127.0.0.1:1', LORNAVI_DATA_DIR: dataDir, LORNAVI_PUSH_KEY_FILE: 'off', ...env },
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      let log = '';
      child.stderr.on('data', (d) => (log += d));
      const code = await new Promise((r) => child.on('exit', r));
      assert.equal(code, 2);
      assert.match(log, message);
    }
  });
});
