// Workspace commits through two gateways, each passing them to a function service of its own:
// the request-id ledger and the revision check live in the database, so a repeat sent to the
// other gateway is answered, not applied again, and of two writers at one revision on different
// gateways exactly one applies.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { before, describe, test } from 'node:test';

import { addMember, lit, makeOrg, makeUser, sql } from '../backend/helpers.mjs';
import { domain } from '../backend/domain.mjs';
import { instances, post, signedInAt } from './fixture.mjs';

const { sampleCompany, sampleDriver } = domain;
const FUNCTION = '/functions/v1/lornav-workspace';

let one;
let two;
before(() => {
  const { gateways, functions } = instances();
  assert.equal(gateways.length, 2, 'two gateways run');
  assert.equal(functions.length, 2, 'two function services run');
  [one, two] = gateways.map((g) => g.url);
});

// A member of `org` signed in through the first gateway (its token serves on both).
async function member(org, role) {
  const user = makeUser(role);
  addMember(org, user.id, role);
  return (await signedInAt(one, user)).session.access_token;
}

const change = (org, expectedRevision, cmd, requestId = randomUUID()) => ({
  orgId: org,
  requestId,
  expectedRevision,
  operation: { type: 'command', command: cmd },
});
const single = (query) => sql(query)[0][0];
const revisionOf = (org) =>
  Number(single(`select revision from app.workspaces where org_id = ${lit(org)}`));
const ledgerSize = (org) =>
  Number(single(`select count(*) from app.workspace_requests where org_id = ${lit(org)}`));
const recordCount = (org, kind) =>
  Number(
    single(
      `select count(*) from app.workspace_records where org_id = ${lit(org)} and kind = ${lit(kind)}`,
    ),
  );
const driver = (id) => ({ type: 'driver', value: sampleDriver({ id }) });
// The revision an answer reports: a patch's own, or the snapshot's of an answered repeat.
const answeredRevision = (answer) => answer.body.revision ?? answer.body.snapshot?.revision;

describe('a commit and its repeat on different gateways', () => {
  const ways = [
    ['the repeat after the answer', async (send) => [await send(one), await send(two)]],
    ['both at the same moment', (send) => Promise.all([send(one), send(two)])],
  ];
  for (const [name, deliver] of ways) {
    test(`${name}: applied once, both told the revision`, async () => {
      const org = makeOrg('Fleet');
      const token = await member(org, 'owner');
      const body = change(org, 0, { type: 'company', value: sampleCompany() });
      const answers = await deliver((origin) => post(origin, FUNCTION, token, body));
      for (const a of answers) {
        assert.equal(a.status, 200, JSON.stringify(a.body));
        assert.equal(answeredRevision(a), 1);
      }
      assert.equal(revisionOf(org), 1);
      assert.equal(ledgerSize(org), 1);
      assert.equal(recordCount(org, 'company'), 1);
    });
  }
});

test('writers at one revision on different gateways: one applies, the other is told of the conflict', async () => {
  const org = makeOrg('Fleet');
  const [owner, dispatcher] = [await member(org, 'owner'), await member(org, 'dispatcher')];
  const first = await post(
    one,
    FUNCTION,
    owner,
    change(org, 0, { type: 'company', value: sampleCompany() }),
  );
  assert.equal(first.status, 200, JSON.stringify(first.body));
  // Rounds of two writers at once, each at the revision both last saw, through different gateways
  // (and so different function services).
  for (let revision = 1; revision <= 5; revision += 1) {
    const answers = await Promise.all([
      post(one, FUNCTION, owner, change(org, revision, driver(`driver-${revision}-a`))),
      post(two, FUNCTION, dispatcher, change(org, revision, driver(`driver-${revision}-b`))),
    ]);
    const applied = answers.filter((a) => a.status === 200);
    const refused = answers.filter((a) => a.status !== 200);
    assert.equal(applied.length, 1, `round ${revision}: ${JSON.stringify(answers)}`);
    assert.equal(answeredRevision(applied[0]), revision + 1);
    assert.deepEqual(refused[0], { status: 400, body: { error: 'storage_conflict' } });
    assert.equal(revisionOf(org), revision + 1);
  }
  assert.equal(ledgerSize(org), 6);
  assert.equal(recordCount(org, 'driver'), 5);
});
