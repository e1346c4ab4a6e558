// Browser end-to-end: the workspace store in Chromium through the pages' real workspace client,
// its built module worker and the page database, driven through the workspace harness page.
// On one device: concurrent tabs, a reload and a document at the size limit. In the cloud: an
// organisation's workspace through the local gateway and its function service, with a lost
// answer and two devices writing at one revision.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { addMember, makeOrg, makeUser, signedIn } from '../backend/helpers.mjs';
import { companyCommand, deviceOf as signedInDevice, openPage, useBrowser } from './fixture.mjs';

const w = useBrowser();

/** A tab of the harness page in `context`; its page errors are collected in `errors`. */
async function openHarness(context) {
  const page = await openPage(context, 'workspace-harness/index.html');
  await page.waitForFunction(() => globalThis.workspaceHarness !== undefined);
  return page;
}

/** One operation of the workspace client in `page`: `{ ok, value }` or `{ ok: false, code }`. */
function call(page, name, ...args) {
  return page.evaluate(([n, a]) => globalThis.workspaceHarness.run(n, ...a), [name, args]);
}

/** Like `call`, for an operation that must succeed; answers its value. */
async function must(page, name, ...args) {
  const outcome = await call(page, name, ...args);
  assert.equal(outcome.ok, true, `${name} failed: ${outcome.code}`);
  return outcome.value;
}

const vehicleCommand = (vehicle, label) => ({ type: 'vehicle', value: { ...vehicle, label } });

describe('workspace store on one device', () => {
  test('two tabs at one revision both commit: one wins, the other gets storage_conflict', async () => {
    const context = await w.browser.newContext();
    const [a, b] = [await openHarness(context), await openHarness(context)];
    const demo = await must(a, 'loadDemoWorkspace', 'en', 0);
    for (const tab of [a, b]) assert.equal((await must(tab, 'readWorkspace')).revision, 1);

    // Both commits start on one broadcast, so that each tab's worker reads revision 1 before
    // either writes: only the check inside the write's own transaction can refuse the second.
    const van = demo.vehicles[0];
    await Promise.all(
      [a, b].map((tab, index) =>
        tab.evaluate(
          ([command]) => {
            const start = new BroadcastChannel('workspace-test-start');
            globalThis.committed = new Promise((resolve) => {
              start.onmessage = () => {
                start.close();
                resolve(globalThis.workspaceHarness.run('commitWorkspace', command, 1));
              };
            });
          },
          [vehicleCommand(van, `Van of tab ${index}`)],
        ),
      ),
    );
    await a.evaluate(() => new BroadcastChannel('workspace-test-start').postMessage('go'));
    const outcomes = await Promise.all(
      [a, b].map((tab) => tab.evaluate(() => globalThis.committed)),
    );
    const won = outcomes.filter((o) => o.ok);
    const refused = outcomes.filter((o) => !o.ok);
    assert.equal(won.length, 1, JSON.stringify(outcomes.map((o) => o.code ?? 'ok')));
    assert.deepEqual(refused, [{ ok: false, code: 'storage_conflict' }]);
    assert.equal(won[0].value.revision, 2);

    // Both tabs now read the winner's document; the refused change left no trace.
    const winner = won[0].value.vehicles[0].label;
    for (const tab of [a, b]) {
      const stored = await must(tab, 'readWorkspace');
      assert.equal(stored.revision, 2);
      assert.equal(stored.vehicles[0].label, winner);
    }
    assert.deepEqual([...a.errors, ...b.errors], []);
    await context.close();
  });

  test('the demo workspace and a change to it survive a reload; another profile has neither', async () => {
    const context = await w.browser.newContext();
    const page = await openHarness(context);
    const empty = await must(page, 'readWorkspace');
    assert.equal(empty.revision, 0);
    assert.equal(empty.company, null);

    const demo = await must(page, 'loadDemoWorkspace', 'sr', 0);
    assert.equal(demo.company.registrationNumber, 'DEMO-ONLY');
    const driver = demo.drivers[0];
    const changed = await must(
      page,
      'commitWorkspace',
      { type: 'driver', value: { ...driver, name: 'Demo vozač Petar' } },
      demo.revision,
    );

    await page.reload();
    await page.waitForFunction(() => globalThis.workspaceHarness !== undefined);
    assert.deepEqual(await must(page, 'readWorkspace'), changed);
    // Loaded once: a second load over the stored demo is refused and changes nothing.
    assert.deepEqual(await call(page, 'loadDemoWorkspace', 'sr', 0), {
      ok: false,
      code: 'storage_conflict',
    });
    assert.equal(JSON.parse(await must(page, 'exportWorkspace')).revision, changed.revision);
    assert.deepEqual(page.errors, []);

    const other = await w.browser.newContext();
    assert.equal((await must(await openHarness(other), 'readWorkspace')).revision, 0);
    await other.close();
    await context.close();
  });

  test('a commit of a document near the 20 MB limit is stored and reads back', async () => {
    const context = await w.browser.newContext();
    const page = await openHarness(context);
    const seed = await page.evaluate(() => globalThis.workspaceHarness.seedLargeDemo(200, 1000));
    const limit = await page.evaluate(() => globalThis.workspaceHarness.limit);
    const nearLimit = (bytes) => bytes > limit - 2000 && bytes <= limit;
    assert.ok(nearLimit(seed.bytes), `seeded ${seed.bytes} bytes`);

    // The document stays in the page; only its outline crosses over to the test.
    const step = (name, ...args) =>
      page.evaluate(
        async ([n, a]) => {
          const outcome = await globalThis.workspaceHarness.run(n, ...a);
          if (!outcome.ok) return outcome;
          const document = outcome.value;
          return {
            ok: true,
            revision: document.revision,
            vehicles: document.vehicles.length,
            label: document.vehicles[0].label,
            bytes: new TextEncoder().encode(JSON.stringify(document)).length,
          };
        },
        [name, args],
      );

    const renamed = await step(
      'commitWorkspace',
      vehicleCommand(seed.vehicle, 'Truck 0 renamed'),
      seed.revision,
    );
    assert.equal(renamed.ok, true, renamed.code);
    assert.equal(renamed.revision, seed.revision + 1);

    await page.reload();
    await page.waitForFunction(() => globalThis.workspaceHarness !== undefined);
    const stored = await step('readWorkspace');
    assert.deepEqual(stored, { ...renamed, label: 'Truck 0 renamed', vehicles: 200 });
    assert.ok(nearLimit(stored.bytes), `read ${stored.bytes} bytes`);

    assert.deepEqual(page.errors, []);
    await context.close();
  });
});

describe('cloud workspace of an organisation', () => {
  const FUNCTION = '**/functions/v1/lornav-workspace';

  /** A browser profile (a device) in which `user` is signed in, as the pages keep a session. */
  const deviceOf = (user) => signedInDevice(user, { language: null });

  /** The organisation's workspace as the backend keeps it. */
  async function backendWorkspace(user, org) {
    const { client } = await signedIn(user);
    const { data, error } = await client.rpc('lq_workspace_read', { p_org: org });
    assert.equal(error, null);
    return { revision: data.revision, records: data.records.map((r) => `${r.kind}:${r.id}`) };
  }

  const contextOf = (page) => page.evaluate(() => globalThis.workspaceHarness.context());

  const van = (id) => ({
    type: 'vehicle',
    value: {
      id,
      label: `Van ${id}`,
      plate: `NS ${100 + id.length}-AA`,
      country: 'RS',
      type: 'van',
      floorM2: 8,
      loadingMetres: 4,
      volumeM3: 12,
      payloadKg: 1500,
      palletSpaces: 6,
      cargo: ['parcels'],
      customs: ['non_customs'],
      status: 'available',
    },
  });

  test('a change whose answer is lost stays pending over a reload and is applied once when sent again', async () => {
    const org = makeOrg('Lost Answer Freight');
    const owner = makeUser('ws-owner');
    addMember(org, owner.id, 'owner');
    const context = await deviceOf(owner);
    const page = await openHarness(context);
    assert.equal((await must(page, 'readWorkspace')).revision, 0);
    assert.equal((await contextOf(page)).mode, 'cloud');
    assert.equal(
      (await must(page, 'commitWorkspace', companyCommand('Lost Answer'), 0)).revision,
      1,
    );

    // The backend applies the change; its answer never reaches the page.
    const sent = [];
    await page.route(FUNCTION, async (route) => {
      sent.push(route.request().postDataJSON());
      await route.fetch();
      await route.abort('connectionreset');
    });
    assert.deepEqual(await call(page, 'commitWorkspace', van('lost-van'), 1), {
      ok: false,
      code: 'cloud_unavailable',
    });
    assert.equal(sent.length, 1);
    assert.equal((await contextOf(page)).pending, true);
    const applied = { revision: 2, records: ['company:company', 'vehicle:lost-van'] };
    assert.deepEqual(await backendWorkspace(owner, org), applied);
    const pending = await must(page, 'pendingWorkspaceSave');
    assert.deepEqual(JSON.parse(pending), sent[0]);
    assert.equal(sent[0].expectedRevision, 1);
    // While it waits, no other change of this user and organisation goes out.
    assert.deepEqual(await call(page, 'commitWorkspace', van('second-van'), 1), {
      ok: false,
      code: 'cloud_pending',
    });
    assert.equal(sent.length, 1);
    await page.unroute(FUNCTION);

    await page.reload();
    await page.waitForFunction(() => globalThis.workspaceHarness !== undefined);
    assert.equal((await must(page, 'readWorkspace')).revision, 2);
    assert.equal((await contextOf(page)).pending, true);
    assert.equal(await must(page, 'pendingWorkspaceSave'), pending);

    const resent = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/functions/v1/lornav-workspace')) {
        resent.push(request.postDataJSON());
      }
    });
    const retried = await must(page, 'retryWorkspaceSave');
    assert.deepEqual(resent, [sent[0]]);
    assert.equal(retried.revision, 2);
    assert.deepEqual(
      retried.vehicles.map((v) => v.id),
      ['lost-van'],
    );
    assert.deepEqual(await backendWorkspace(owner, org), applied);
    assert.equal(await must(page, 'pendingWorkspaceSave'), null);
    assert.equal((await contextOf(page)).pending, false);
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('two devices at one revision: the second gets storage_conflict and keeps its change pending', async () => {
    const org = makeOrg('Two Desks Freight');
    const owner = makeUser('ws-owner');
    const dispatcher = makeUser('ws-dispatcher');
    addMember(org, owner.id, 'owner');
    addMember(org, dispatcher.id, 'dispatcher');
    const devices = [await deviceOf(owner), await deviceOf(dispatcher)];
    const [first, second] = [await openHarness(devices[0]), await openHarness(devices[1])];
    assert.equal((await must(first, 'readWorkspace')).revision, 0);
    assert.equal(
      (await must(first, 'commitWorkspace', companyCommand('Two Desks'), 0)).revision,
      1,
    );
    for (const page of [first, second])
      assert.equal((await must(page, 'readWorkspace')).revision, 1);

    assert.equal((await must(first, 'commitWorkspace', van('first-van'), 1)).revision, 2);
    assert.deepEqual(await call(second, 'commitWorkspace', van('second-van'), 1), {
      ok: false,
      code: 'storage_conflict',
    });
    assert.equal((await contextOf(second)).pending, true);
    const kept = JSON.parse(await must(second, 'pendingWorkspaceSave'));
    assert.equal(kept.orgId, org);
    assert.equal(kept.expectedRevision, 1);
    assert.deepEqual(kept.operation, { type: 'command', command: van('second-van') });
    assert.deepEqual(await backendWorkspace(owner, org), {
      revision: 2,
      records: ['company:company', 'vehicle:first-van'],
    });

    // The second device drops its change and makes it again on the latest workspace.
    await must(second, 'clearPendingWorkspaceSave');
    assert.equal((await must(second, 'readWorkspace')).revision, 2);
    const again = await must(second, 'commitWorkspace', van('second-van'), 2);
    assert.deepEqual(
      again.vehicles.map((v) => v.id),
      ['first-van', 'second-van'],
    );
    assert.deepEqual(await backendWorkspace(dispatcher, org), {
      revision: 3,
      records: ['company:company', 'vehicle:first-van', 'vehicle:second-van'],
    });
    assert.deepEqual([...first.errors, ...second.errors], []);
    for (const device of devices) await device.close();
  });
});
