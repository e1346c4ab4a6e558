// Browser end-to-end: the workspace store in Chromium through the pages' real workspace client,
// its built module worker and the page database, driven through the workspace harness page.
// On this device: concurrent tabs, a reload and a document at the size limit.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launchChromium, serveSite } from './site.mjs';

const webRoot = process.env.LORNAVI_TEST_WEB;
if (!webRoot) throw new Error('run these tests through tests/browser/run');

const w = {};

before(async () => {
  ({ server: w.server, site: w.site } = await serveSite(webRoot));
  w.browser = await launchChromium();
});

after(async () => {
  await w.browser?.close();
  w.server?.close();
});

/** A tab of the harness page in `context`; its page errors are collected in `errors`. */
async function openHarness(context) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(String(error)));
  await page.goto(`${w.site}/workspace-harness/index.html`);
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
