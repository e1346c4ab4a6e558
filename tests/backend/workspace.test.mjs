// The cloud workspace: lq_workspace_read and the function service's lornav-workspace, through the
// pages' client library and raw HTTP, against the real gateway, function service and database.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, test } from 'node:test';

import { domain } from './domain.mjs';
import {
  addMember,
  client,
  forgeToken,
  lit,
  makeOrg,
  makeUser,
  publishableKey,
  raw,
  serviceKey,
  signedIn,
  sql,
} from './helpers.mjs';

const FUNCTION = '/functions/v1/lornav-workspace';
const {
  sampleCompany,
  sampleVehicle,
  sampleDriver,
  sampleTrip,
  sampleListing,
  sampleOffer,
  sampleWorkspace,
  generateWorkspace,
  parseWorkspaceBackup,
  recordsToDocument,
  MAX_WORKSPACE_BYTES,
  SAMPLE_PHOTO_DATA,
} = domain;

async function member(org, role, options) {
  const user = makeUser(role);
  addMember(org, user.id, role, options);
  const { client: c, session } = await signedIn(user);
  return { ...user, client: c, token: session.access_token };
}

// An organisation of its own with a signed-in owner, so tests never see each other's changes.
async function freshOrg() {
  const org = makeOrg('Fleet');
  return { org, owner: await member(org, 'owner') };
}

const change = (org, expectedRevision, operation, requestId = randomUUID()) => ({
  orgId: org,
  requestId,
  expectedRevision,
  operation,
});
const command = (cmd) => ({ type: 'command', command: cmd });
const restore = (document, onlyIfEmpty) => ({
  type: 'restore',
  json: typeof document === 'string' ? document : JSON.stringify(document),
  ...(onlyIfEmpty === undefined ? {} : { onlyIfEmpty }),
});

// The function through the pages' client library: its status and JSON answer.
async function invoke(caller, body) {
  const { data, error } = await caller.client.functions.invoke('lornav-workspace', { body });
  if (!error) return { status: 200, body: data };
  return { status: error.context.status, body: await error.context.json() };
}

async function read(caller, org) {
  const { data, error } = await caller.client.rpc('lq_workspace_read', { p_org: org });
  if (error) throw Object.assign(new Error(error.message), { code: error.code });
  return data;
}

// The document a snapshot holds, through the pages' own reader (full validation).
const documentOf = (snapshot) =>
  recordsToDocument(snapshot.records, snapshot.revision, snapshot.updatedAt);

// A mirror after a patch, as the page applies it: by kind and id, data null removes.
function patched(records, changes) {
  const byKey = new Map(records.map((r) => [`${r.kind}/${r.id}`, r]));
  for (const c of changes) {
    if (c.data === null) byKey.delete(`${c.kind}/${c.id}`);
    else byKey.set(`${c.kind}/${c.id}`, c);
  }
  const order = ['company', 'vehicle', 'driver', 'trip', 'listing', 'offer', 'agreement'];
  return [...byKey.values()].sort(
    (a, b) => order.indexOf(a.kind) - order.indexOf(b.kind) || a.position - b.position,
  );
}

const revisionOf = (org) =>
  Number(sql(`select revision from app.workspaces where org_id = ${lit(org)}`)[0]?.[0] ?? 0);
const ledgerSize = (org) =>
  Number(sql(`select count(*) from app.workspace_requests where org_id = ${lit(org)}`)[0][0]);

describe('reading', () => {
  test('an organisation without a workspace reads as empty at revision 0', async () => {
    const { org, owner } = await freshOrg();
    const started = Date.now();
    const snapshot = await read(owner, org);
    assert.deepEqual(snapshot.records, []);
    assert.equal(snapshot.revision, 0);
    assert.match(snapshot.updatedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.ok(Math.abs(Date.parse(snapshot.updatedAt) - started) < 60_000);
    assert.equal(documentOf(snapshot).company, null);
  });

  test('the stored records come back in document order with their data as stored, byte for byte', async () => {
    const { org, owner } = await freshOrg();
    // A restore records a request the function service can be asked again; the rows are then
    // replaced by hand: inserted against document order, with gaps in the positions (10 after 2),
    // equal positions broken by id, and data texts with their own spacing and key order.
    const body = change(org, 0, restore(sampleWorkspace()));
    assert.equal((await invoke(owner, body)).status, 200);
    const rows = [
      ['agreement', 'a1', 0, '{"z":1,"a":2}'],
      ['offer', 'o1', 0, '[]'],
      ['listing', 'l1', 3, '{"title" : "Beograd – München"}'],
      ['trip', 't1', 0, '{"stops":[{"id":"s1"}],  "notes":"line\\nbreak"}'],
      ['driver', 'd1', 0, '{}'],
      ['vehicle', 'v10', 10, '{"plate":"BG 10"}'],
      ['vehicle', 'vb', 2, '{"plate":"BG 2b"}'],
      ['vehicle', 'va', 2, '{ "plate" : "BG 2a" }'],
      ['vehicle', 'v0', 0, '"just text"'],
      ['company', 'company', 0, '{"name":"Šarić d.o.o.","vat":null}'],
    ];
    sql(`update app.workspaces set revision = 3, updated_at = '2026-03-01T09:30:00.123456Z'
          where org_id = ${lit(org)};
         delete from app.workspace_records where org_id = ${lit(org)};
         insert into app.workspace_records (org_id, kind, id, position, data) values
         ${rows.map(([kind, id, position, data]) => `(${lit(org)}, ${lit(kind)}, ${lit(id)}, ${position}, ${lit(data)})`).join(',\n')}`);
    const expected =
      '{"records" : [' +
      '{"kind" : "company", "id" : "company", "position" : 0, "data" : {"name":"Šarić d.o.o.","vat":null}}, ' +
      '{"kind" : "vehicle", "id" : "v0", "position" : 0, "data" : "just text"}, ' +
      '{"kind" : "vehicle", "id" : "va", "position" : 2, "data" : { "plate" : "BG 2a" }}, ' +
      '{"kind" : "vehicle", "id" : "vb", "position" : 2, "data" : {"plate":"BG 2b"}}, ' +
      '{"kind" : "vehicle", "id" : "v10", "position" : 10, "data" : {"plate":"BG 10"}}, ' +
      '{"kind" : "driver", "id" : "d1", "position" : 0, "data" : {}}, ' +
      '{"kind" : "trip", "id" : "t1", "position" : 0, "data" : {"stops":[{"id":"s1"}],  "notes":"line\\nbreak"}}, ' +
      '{"kind" : "listing", "id" : "l1", "position" : 3, "data" : {"title" : "Beograd – München"}}, ' +
      '{"kind" : "offer", "id" : "o1", "position" : 0, "data" : []}, ' +
      '{"kind" : "agreement", "id" : "a1", "position" : 0, "data" : {"z":1,"a":2}}' +
      '], "revision" : 3, "updatedAt" : "2026-03-01T09:30:00.123Z"}';
    const answer = await raw('/rest/v1/rpc/lq_workspace_read', {
      method: 'POST',
      token: owner.token,
      body: { p_org: org },
    });
    assert.equal(answer.status, 200, answer.text);
    assert.equal(answer.text, expected);
    // The function service reads the records of a repeated request through its own step: the
    // same records in the same order.
    const again = await invoke(owner, body);
    assert.equal(again.status, 200, JSON.stringify(again.body));
    assert.deepEqual(again.body.snapshot, JSON.parse(expected));
  });
});

describe('commands', () => {
  test('each command kind answers a patch one revision ahead that brings the mirror to the stored workspace', async () => {
    const { org, owner } = await freshOrg();
    const far = '2099-01-01T00:00:00.000Z';
    // Applied in order, each against the revision the previous one produced; `kinds` are the
    // record kinds its patch must carry (a removal moves the records after it).
    const steps = [
      { cmd: { type: 'company', value: sampleCompany() }, kinds: ['company'] },
      { cmd: { type: 'vehicle', value: sampleVehicle() }, kinds: ['vehicle'] },
      {
        cmd: { type: 'vehicle', value: sampleVehicle({ id: 'vehicle-2', plate: 'NS 1-AA' }) },
        kinds: ['vehicle'],
      },
      {
        cmd: { type: 'vehicle', value: sampleVehicle({ id: 'vehicle-3', plate: 'NS 2-AA' }) },
        kinds: ['vehicle'],
      },
      { cmd: { type: 'driver', value: sampleDriver() }, kinds: ['driver'] },
      { cmd: { type: 'trip', value: sampleTrip() }, kinds: ['trip'] },
      {
        cmd: {
          type: 'market_listing',
          value: sampleListing({
            id: 'L1',
            photos: [{ id: 'p1', dataUrl: SAMPLE_PHOTO_DATA, width: 800, height: 600 }],
          }),
          expectedVersion: null,
        },
        kinds: ['listing'],
      },
      {
        cmd: {
          type: 'market_offer',
          value: sampleOffer({ id: 'O1', listingId: 'L1', validUntil: far }),
        },
        kinds: ['offer'],
      },
      { cmd: { type: 'market_agreement', id: 'A1', offerId: 'O1' }, kinds: ['agreement'] },
      {
        cmd: { type: 'market_archive', id: 'L1', archived: true, expectedVersion: 1 },
        kinds: ['listing', 'agreement'],
      },
      {
        cmd: { type: 'remove', entity: 'vehicles', id: 'vehicle-2' },
        kinds: ['vehicle'],
        moved: ['vehicle-3'],
      },
      { cmd: { type: 'remove', entity: 'trips', id: 'trip-1' }, kinds: ['trip'] },
    ];
    let mirror = await read(owner, org);
    for (const { cmd, kinds, moved = [] } of steps) {
      const label = `${cmd.type} ${cmd.value?.id ?? cmd.id ?? ''}`;
      const answer = await invoke(owner, change(org, mirror.revision, command(cmd)));
      assert.equal(answer.status, 200, `${label}: ${JSON.stringify(answer.body)}`);
      const patch = answer.body;
      assert.equal(patch.revision, mirror.revision + 1, label);
      assert.ok(!('snapshot' in patch), label);
      assert.deepEqual(
        [...new Set(patch.changes.map((c) => c.kind))].sort(),
        [...kinds].sort(),
        label,
      );
      for (const id of moved)
        assert.ok(
          patch.changes.some((c) => c.id === id && c.data !== null),
          `${label}: ${id} moved`,
        );
      const stored = await read(owner, org);
      assert.equal(stored.revision, patch.revision, label);
      assert.equal(stored.updatedAt, patch.updatedAt, label);
      assert.deepEqual(patched(mirror.records, patch.changes), stored.records, label);
      documentOf(stored);
      mirror = stored;
    }
    const document = documentOf(mirror);
    assert.deepEqual(
      document.vehicles.map((v) => v.id),
      ['vehicle-1', 'vehicle-3'],
    );
    assert.equal(document.trips.length, 0);
    assert.equal(document.market.listings[0].archived, true);
    // Archiving took the photos from the listing and from the agreement's copy of it.
    assert.deepEqual(document.market.agreements[0].listing.photos, []);
  });

  test('a command that breaks a rule is refused with its code, recorded, and changes nothing', async () => {
    const { org, owner } = await freshOrg();
    const cases = [
      [{ type: 'vehicle', value: sampleVehicle() }, 'missing_company'],
      [{ type: 'nonsense' }, 'invalid_choice'],
      [{ type: 'company', value: sampleCompany({ email: 'not an address' }) }, 'invalid_email'],
      ['not a command', 'invalid_backup'],
    ];
    for (const [cmd, code] of cases) {
      const body = change(org, 0, command(cmd));
      assert.deepEqual(await invoke(owner, body), { status: 400, body: { error: code } }, code);
      // The refusal stands for its request id, also once the workspace could take it.
      assert.deepEqual(
        await invoke(owner, body),
        { status: 400, body: { error: code } },
        `${code} again`,
      );
    }
    assert.equal(revisionOf(org), 0);
    assert.deepEqual((await read(owner, org)).records, []);

    const company = await invoke(
      owner,
      change(org, 0, command({ type: 'company', value: sampleCompany() })),
    );
    assert.equal(company.status, 200);
    const trip = await invoke(
      owner,
      change(org, 1, command({ type: 'trip', value: sampleTrip() })),
    );
    assert.deepEqual(trip.body, { error: 'resource_unavailable' });
  });
});

describe('restore and transfer', () => {
  test('a restore replaces the workspace and answers it whole, one revision ahead', async () => {
    const { org, owner } = await freshOrg();
    await invoke(
      owner,
      change(org, 0, command({ type: 'company', value: sampleCompany({ name: 'Before' }) })),
    );
    const backup = sampleWorkspace({ revision: 41 });
    const started = Date.now();
    const answer = await invoke(owner, change(org, 1, restore(backup)));
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    const { snapshot } = answer.body;
    assert.equal(snapshot.revision, 2);
    assert.ok(Date.parse(snapshot.updatedAt) >= started - 1000);
    const stored = await read(owner, org);
    assert.deepEqual(stored, snapshot);
    const document = documentOf(snapshot);
    const expected = parseWorkspaceBackup(JSON.stringify(backup));
    assert.deepEqual(
      { ...document, revision: 0, updatedAt: '' },
      { ...expected, revision: 0, updatedAt: '' },
    );
  });

  test('a transfer goes only into an empty workspace and never brings the demonstration company', async () => {
    const cases = [
      { name: 'empty workspace', prepare: false, backup: sampleWorkspace(), status: 200 },
      {
        name: 'workspace with a company',
        prepare: true,
        backup: sampleWorkspace(),
        error: 'invalid_backup',
      },
      {
        name: 'demonstration company',
        prepare: false,
        backup: sampleWorkspace({ company: sampleCompany({ registrationNumber: 'DEMO-ONLY' }) }),
        error: 'invalid_backup',
      },
    ];
    for (const c of cases) {
      const { org, owner } = await freshOrg();
      let revision = 0;
      if (c.prepare) {
        await invoke(owner, change(org, 0, command({ type: 'company', value: sampleCompany() })));
        revision = 1;
      }
      const answer = await invoke(owner, change(org, revision, restore(c.backup, true)));
      if (c.error) {
        assert.deepEqual(answer, { status: 400, body: { error: c.error } }, c.name);
        assert.equal(revisionOf(org), revision, c.name);
      } else {
        assert.equal(answer.status, 200, c.name);
        assert.equal(answer.body.snapshot.revision, 1, c.name);
        assert.equal(documentOf(answer.body.snapshot).vehicles.length, 1, c.name);
      }
    }
  });

  test("bad backups are refused with the backup reader's codes", async () => {
    const { org, owner } = await freshOrg();
    const oversized = JSON.stringify(sampleWorkspace({ trips: [] }));
    const filler = ' '.repeat(MAX_WORKSPACE_BYTES + 1 - Buffer.byteLength(oversized));
    const cases = [
      ['{broken', 'invalid_backup'],
      ['[1, 2]', 'invalid_backup'],
      [JSON.stringify(sampleWorkspace({ schemaVersion: 4 })), 'unsupported_backup'],
      [JSON.stringify(sampleWorkspace({ company: null })), 'missing_company'],
      [
        JSON.stringify(sampleWorkspace({ vehicles: [sampleVehicle(), sampleVehicle()] })),
        'duplicate_id',
      ],
      [oversized + filler, 'backup_too_large'],
    ];
    for (const [json, code] of cases) {
      const answer = await invoke(owner, change(org, 0, restore(json)));
      assert.deepEqual(
        answer,
        { status: 400, body: { error: code } },
        `${code}: ${json.slice(0, 40)}`,
      );
    }
    assert.equal(revisionOf(org), 0);
    // Exactly at the limit the same backup is taken.
    const atLimit = oversized + filler.slice(1);
    assert.equal(Buffer.byteLength(atLimit), MAX_WORKSPACE_BYTES);
    assert.equal((await invoke(owner, change(org, 0, restore(atLimit)))).status, 200);
  });

  test('a workspace at the last revision takes no further change', async () => {
    const { org, owner } = await freshOrg();
    await invoke(owner, change(org, 0, command({ type: 'company', value: sampleCompany() })));
    sql(`update app.workspaces set revision = 1000000 where org_id = ${lit(org)}`);
    const operations = [
      command({ type: 'driver', value: sampleDriver() }),
      restore(sampleWorkspace()),
    ];
    for (const operation of operations) {
      const answer = await invoke(owner, change(org, 1000000, operation));
      assert.deepEqual(answer, { status: 400, body: { error: 'invalid_number' } }, operation.type);
    }
    assert.equal((await read(owner, org)).revision, 1000000);
  });
});

describe('repeats and concurrent writers', () => {
  test('a repeat after a lost answer gets the workspace that holds its change, applied once', async () => {
    const { org, owner } = await freshOrg();
    const operations = [
      ['command', command({ type: 'company', value: sampleCompany() })],
      ['restore', restore(sampleWorkspace())],
    ];
    let revision = 0;
    for (const [name, operation] of operations) {
      const body = change(org, revision, operation);
      const first = await invoke(owner, body);
      assert.equal(first.status, 200, name);
      const applied = first.body.revision ?? first.body.snapshot.revision;
      assert.equal(applied, revision + 1, name);
      const again = await invoke(owner, body);
      assert.equal(again.status, 200, `${name}: ${JSON.stringify(again.body)}`);
      assert.deepEqual(again.body.snapshot, await read(owner, org), name);
      assert.equal(again.body.snapshot.revision, applied, name);
      assert.equal(revisionOf(org), applied, name);
      revision = applied;
    }
    assert.equal(ledgerSize(org), 2);
  });

  test('the same request id with another body, or from another member, is refused for good', async () => {
    const { org, owner } = await freshOrg();
    const dispatcher = await member(org, 'dispatcher');
    const requestId = randomUUID();
    const first = change(org, 0, command({ type: 'company', value: sampleCompany() }), requestId);
    assert.equal((await invoke(owner, first)).status, 200);
    const others = [
      [
        'other command',
        owner,
        change(
          org,
          0,
          command({ type: 'company', value: sampleCompany({ name: 'X' }) }),
          requestId,
        ),
      ],
      [
        'other revision',
        owner,
        change(org, 1, command({ type: 'company', value: sampleCompany() }), requestId),
      ],
      ['other caller', dispatcher, first],
    ];
    for (const [name, caller, body] of others) {
      assert.deepEqual(
        await invoke(caller, body),
        { status: 400, body: { error: 'invalid_backup' } },
        name,
      );
    }
    assert.equal(revisionOf(org), 1);
  });

  test('a stale revision is refused with storage_conflict and not recorded', async () => {
    const { org, owner } = await freshOrg();
    await invoke(owner, change(org, 0, command({ type: 'company', value: sampleCompany() })));
    const stale = change(org, 0, command({ type: 'driver', value: sampleDriver() }));
    for (let attempt = 0; attempt < 2; attempt += 1) {
      assert.deepEqual(await invoke(owner, stale), {
        status: 400,
        body: { error: 'storage_conflict' },
      });
    }
    assert.equal(ledgerSize(org), 1);
    assert.equal(revisionOf(org), 1);
  });

  test('ten commands at one revision at once: exactly one is applied', async () => {
    const { org, owner } = await freshOrg();
    await invoke(owner, change(org, 0, command({ type: 'company', value: sampleCompany() })));
    const answers = await Promise.all(
      Array.from({ length: 10 }, (_, i) =>
        invoke(
          owner,
          change(org, 1, command({ type: 'driver', value: sampleDriver({ id: `driver-${i}` }) })),
        ),
      ),
    );
    const applied = answers.filter((a) => a.status === 200);
    assert.equal(applied.length, 1, JSON.stringify(answers));
    for (const a of answers.filter((x) => x.status !== 200)) {
      assert.deepEqual(a, { status: 400, body: { error: 'storage_conflict' } });
    }
    const stored = documentOf(await read(owner, org));
    assert.equal(stored.revision, 2);
    assert.equal(stored.drivers.length, 1);
    assert.equal(applied[0].body.changes[0].id, stored.drivers[0].id);
  });
});

describe('requests the function refuses before any change', () => {
  test('a malformed change is refused with invalid_input', async () => {
    const { org, owner } = await freshOrg();
    const good = change(org, 0, command({ type: 'company', value: sampleCompany() }));
    const cases = [
      ['not JSON', '{broken'],
      ['a list', '[]'],
      ['no orgId', { ...good, orgId: undefined }],
      ['orgId not an id', { ...good, orgId: 'org-1' }],
      ['requestId too long', { ...good, requestId: 'x'.repeat(65) }],
      ['requestId with spaces', { ...good, requestId: 'a b' }],
      ['expectedRevision negative', { ...good, expectedRevision: -1 }],
      ['expectedRevision fraction', { ...good, expectedRevision: 1.5 }],
      ['expectedRevision text', { ...good, expectedRevision: '0' }],
      ['no operation', { ...good, operation: undefined }],
      ['unknown operation', { ...good, operation: { type: 'merge' } }],
      ['restore without text', { ...good, operation: { type: 'restore', json: {} } }],
      [
        'onlyIfEmpty not a switch',
        { ...good, operation: { type: 'restore', json: '{}', onlyIfEmpty: 'yes' } },
      ],
    ];
    for (const [name, body] of cases) {
      const answer = await raw(FUNCTION, { method: 'POST', token: owner.token, body });
      assert.equal(answer.status, 400, name);
      assert.deepEqual(answer.json, { error: 'invalid_input' }, name);
    }
    assert.equal(ledgerSize(org), 0);
  });

  test('a body over the largest restore is refused with 413 backup_too_large before it is read', async () => {
    const { org, owner } = await freshOrg();
    const limit = 2 * MAX_WORKSPACE_BYTES + 64 * 1024;
    const envelope = JSON.stringify(change(org, 0, restore('')));
    const body = envelope.replace(
      '"json":""',
      `"json":"${'\\"'.repeat(Math.ceil((limit - envelope.length) / 2) + 1)}"`,
    );
    assert.ok(Buffer.byteLength(body) > limit);
    const answer = await raw(FUNCTION, { method: 'POST', token: owner.token, body });
    assert.equal(answer.status, 413);
    assert.deepEqual(answer.json, { error: 'backup_too_large' });
    // A backup text of the largest size whose every byte doubles when escaped still gets in and
    // is read (and refused) by the backup reader.
    const newlines = `[${'\n'.repeat(MAX_WORKSPACE_BYTES - 2)}]`;
    const fits = JSON.stringify(change(org, 0, restore(newlines)));
    assert.ok(
      Buffer.byteLength(fits) > 2 * MAX_WORKSPACE_BYTES - 10 && Buffer.byteLength(fits) <= limit,
    );
    const taken = await raw(FUNCTION, { method: 'POST', token: owner.token, body: fits });
    assert.deepEqual(taken.json, { error: 'invalid_backup' });
  });

  test("the service takes the caller only from a token signed with the gateway's secret", async () => {
    const { org, owner } = await freshOrg();
    const dataDir = process.env.LORNAVI_TEST_DATA_DIR;
    const port = readFileSync(join(dataDir, 'functions-port'), 'utf8').trim();
    const claims = {
      sub: owner.id,
      role: 'authenticated',
      exp: Math.floor(Date.now() / 1000) + 600,
    };
    const body = JSON.stringify(
      change(org, 0, command({ type: 'company', value: sampleCompany() })),
    );
    const cases = [
      ['another secret', forgeToken(claims, { key: 'x'.repeat(64) }), 401],
      ['no signature', forgeToken(claims, { alg: 'none' }), 401],
      ['expired', forgeToken({ ...claims, exp: 1000 }), 401],
      ['service role claim', forgeToken({ ...claims, role: 'service_role' }), 401],
      ['no token', null, 400],
    ];
    for (const [name, token, status] of cases) {
      const headers = {
        'Content-Type': 'application/json',
        'X-User-Id': owner.id,
        apikey: publishableKey,
      };
      if (token) headers.Authorization = `Bearer ${token}`;
      const res = await fetch(`http://127.0.0.1:${port}/lornav-workspace`, {
        method: 'POST',
        headers,
        body,
      });
      assert.equal(res.status, status, name);
      assert.ok(['unauthorized', 'workspace_forbidden'].includes((await res.json()).error), name);
    }
    assert.equal(revisionOf(org), 0);
  });
});

describe('access', () => {
  let orgs;
  before(async () => {
    orgs = [makeOrg('Alpha'), makeOrg('Beta')];
  });

  test('only active owners and dispatchers of the organisation read and write its workspace', async () => {
    const [alpha, beta] = orgs;
    const callers = [];
    for (const org of orgs) {
      for (const role of ['owner', 'dispatcher', 'driver', 'viewer', 'billing']) {
        callers.push({
          name: `${role} of ${org === alpha ? 'alpha' : 'beta'}`,
          ...(await member(org, role)),
          allowed: org === alpha && (role === 'owner' || role === 'dispatcher'),
        });
      }
    }
    callers.push({
      name: 'inactive owner',
      ...(await member(alpha, 'owner', { active: false })),
      allowed: false,
    });
    const outsider = makeUser('outsider');
    const { client: outsiderClient, session } = await signedIn(outsider);
    callers.push({
      name: 'no member',
      ...outsider,
      client: outsiderClient,
      token: session.access_token,
      allowed: false,
    });
    callers.push({ name: 'anon', client: client(), token: null, allowed: false });
    callers.push({
      name: 'service key',
      client: client(),
      token: null,
      key: serviceKey,
      allowed: false,
    });
    assert.notEqual(alpha, beta);

    let revision = 0;
    for (const caller of callers) {
      const key = caller.key ?? publishableKey;
      const reading = await raw('/rest/v1/rpc/lq_workspace_read', {
        method: 'POST',
        token: caller.token,
        key,
        body: { p_org: alpha },
      });
      const writing = await raw(FUNCTION, {
        method: 'POST',
        token: caller.token,
        key,
        body: change(
          alpha,
          revision,
          command({ type: 'company', value: sampleCompany({ name: caller.name }) }),
        ),
      });
      if (caller.allowed) {
        assert.equal(reading.status, 200, caller.name);
        assert.equal(reading.json.revision, revision, caller.name);
        assert.equal(writing.status, 200, `${caller.name}: ${writing.text}`);
        revision += 1;
      } else {
        assert.equal(reading.json.message, 'workspace_forbidden', caller.name);
        assert.equal(reading.json.code, 'P0001', caller.name);
        assert.deepEqual(writing.json, { error: 'workspace_forbidden' }, caller.name);
        assert.equal(writing.status, 400, caller.name);
      }
    }
    assert.equal(revisionOf(alpha), 2);
    assert.equal(revisionOf(beta), 0);
  });

  test('the workspace tables and their steps are out of reach of the REST interface', async () => {
    const { org, owner } = await freshOrg();
    await invoke(owner, change(org, 0, command({ type: 'company', value: sampleCompany() })));
    const cases = [
      ['/rest/v1/workspaces', {}],
      ['/rest/v1/workspace_records', {}],
      ['/rest/v1/app.workspace_records', {}],
      ['/rest/v1/workspace_records', { 'Accept-Profile': 'app' }],
      ['/rest/v1/workspace_requests?select=*', { 'Accept-Profile': 'app' }],
    ];
    for (const key of [publishableKey, serviceKey]) {
      for (const [path, headers] of cases) {
        const r = await raw(path, {
          token: key === publishableKey ? owner.token : undefined,
          key,
          headers,
        });
        assert.ok(r.status >= 400, `${path} ${JSON.stringify(headers)}: ${r.status}`);
        assert.ok(!r.text.includes(sampleCompany().name), path);
      }
    }
    for (const fn of ['workspace_begin', 'workspace_commit', 'workspace_refuse']) {
      const r = await raw(`/rest/v1/rpc/${fn}`, {
        method: 'POST',
        token: owner.token,
        body: { p_org: org },
      });
      assert.equal(r.status, 404, fn);
    }
    // Even a direct call of a step as the caller cannot skip the function's checks of the change.
    const direct = await owner.client
      .schema('app')
      .rpc('workspace_commit', {
        p_org: org,
        p_request: 'x',
        p_hash: 'x',
        p_revision: 2,
        p_updated_at: new Date().toISOString(),
        p_changes: [],
        p_replace: true,
      });
    assert.ok(direct.error);
    // Nor does a session of another login that takes the owner's role and claims: the steps
    // write only for the function service, which has validated what they write.
    const claims = JSON.stringify({ sub: owner.id, role: 'authenticated' });
    assert.throws(
      () =>
        sql(`begin; set local role authenticated;
             select set_config('request.jwt.claims', ${lit(claims)}, true);
             select app.workspace_commit(${lit(org)}, 'x', 'x', 2, now(), '[]', true); commit;`),
      /workspace_forbidden/,
    );
    assert.equal(revisionOf(org), 1);
  });
});

describe('a large workspace', () => {
  test('a near 20 MB workspace is restored, read back and changed by a command', async () => {
    const { org, owner } = await freshOrg();
    const backup = generateWorkspace({
      records: 1000,
      stopsPerTrip: 3,
      targetBytes: MAX_WORKSPACE_BYTES - 1000,
    });
    const restored = await invoke(owner, change(org, 0, restore(backup)));
    assert.equal(restored.status, 200, JSON.stringify(restored.body).slice(0, 200));
    const snapshot = await read(owner, org);
    assert.equal(snapshot.revision, 1);
    assert.equal(documentOf(snapshot).trips.length, 1000);
    const answer = await invoke(
      owner,
      change(org, 1, command({ type: 'remove', entity: 'trips', id: 't0' })),
    );
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    // Every later trip moved down by one: the patch carries all of them.
    assert.equal(answer.body.changes.filter((c) => c.kind === 'trip').length, 1000);
  });
});
