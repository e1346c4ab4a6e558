// Browser end-to-end: the workspace application as a user meets it, in Chromium against the local
// gateway and its function service. A visitor tries and ends the demonstration, sees a second
// tab's save and downloads a backup; signed-in members see the screen of their mode; an owner
// keeps the organisation's fleet through the record forms and restores backups; two members
// saving at one revision meet the conflict and take their unsent change with them. Everything is
// driven through the texts and roles the user sees (English).
import assert from 'node:assert/strict';
import { readFileSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { addMember, makeOrg, makeUser } from '../backend/helpers.mjs';
import {
  companyCommand,
  deviceOf as newDeviceOf,
  openPage,
  signIn,
  useBrowser,
  workspaceCommand,
} from './fixture.mjs';

/** What the user reads and clicks, as the English text table words it. */
const T = {
  welcomeTitle: 'Cargo, fleet and trips in one place',
  demoStart: 'Try the demonstration',
  demoEnd: 'End demonstration',
  demoResetConfirm:
    'Delete local demonstration data and edits? Cancel and export a backup first if you want to keep them. Real accounts and cloud data are not deleted.',
  demoBanner:
    'Demonstration data in this browser only. These are not real shipments, offers or confirmed bookings.',
  externalChange: 'Another window changed the workspace. Load the latest data before saving.',
  reload: 'Load latest',
  export: 'Download backup',
  import: 'Import backup',
  invalidFile: 'Choose a JSON backup up to 20 MB.',
  invalidBackup: 'Invalid backup. Existing data has not changed.',
  unsupportedBackup: 'This backup version is not supported.',
  conflict: 'Another window changed the data. Load the latest workspace before saving.',
  cloudPending:
    'The database has not confirmed this change. It is queued for checking again on this device.',
  cloudDiscard: 'Download unsent change and cancel',
  cloudSetup: 'Add a profile to save data in the database',
  cloudRestricted: 'Your assigned trips are in your account',
  cloudOpen: 'Open account and team',
  driverPreview: 'Driver assignment preview',
  confirmDelete: 'Delete this local draft? It can only be recovered from a backup.',
  emptyTrips: 'Your first trip starts here',
  saved: 'Saved on this device',
  confirmImport:
    'Replace this local workspace with the backup? Download a copy of the current workspace first.',
};

const w = useBrowser({ scratch: 'workspace-app-' });

/**
 * A browser profile (a device) reading English, signed in as `user` the way the pages keep a
 * session, or a visitor's when `user` is null. Its clock zone is Belgrade's, so that the trip
 * times entered in it have a known offset.
 */
function deviceOf(user) {
  return newDeviceOf(user, { acceptDownloads: true, timezoneId: 'Europe/Belgrade' });
}

/**
 * A tab of the application at `hash`. Its page errors are collected in `errors`, the messages of
 * its confirmations in `confirmations`; a confirmation is accepted unless `answer` is false.
 */
function openApp(context, hash) {
  return openPage(context, hash, {
    timeout: 15_000,
    prepare: (page) => {
      page.confirmations = [];
      page.answer = true;
      page.on('dialog', (dialog) => {
        page.confirmations.push(dialog.message());
        void (page.answer ? dialog.accept() : dialog.dismiss());
      });
    },
  });
}

const hashOf = (page) => page.evaluate(() => globalThis.location.hash);

async function waitForHash(page, pattern) {
  await page.waitForFunction(
    (source) => new RegExp(source).test(globalThis.location.hash),
    pattern.source,
  );
  return hashOf(page);
}

/** Clicks the button or link that starts a download; answers its name and text. */
async function download(page, trigger) {
  const [file] = await Promise.all([page.waitForEvent('download'), trigger.click()]);
  const path = await file.path();
  return { name: file.suggestedFilename(), text: readFileSync(path, 'utf8') };
}

/** The error the frame shows, once it has one with `text`. */
const alertWith = (page, text) => page.getByRole('alert').filter({ hasText: text });

/** The organisation's workspace as the backend keeps it: revision and records by kind. */
async function backendWorkspace(user, org) {
  const { client } = await signIn(user);
  const { data, error } = await client.rpc('lq_workspace_read', { p_org: org });
  assert.equal(error, null);
  const of = (kind) => data.records.filter((r) => r.kind === kind).map((r) => r.data);
  return {
    revision: data.revision,
    company: of('company')[0] ?? null,
    vehicles: of('vehicle'),
    drivers: of('driver'),
    trips: of('trip'),
  };
}

/** An organisation whose workspace already holds its company, with an owner and a dispatcher. */
async function fleetWithCompany(name) {
  const org = makeOrg(name);
  const owner = makeUser('app-owner');
  const dispatcher = makeUser('app-dispatcher');
  addMember(org, owner.id, 'owner');
  addMember(org, dispatcher.id, 'dispatcher');
  await workspaceCommand(owner, org, companyCommand(name));
  return { org, owner, dispatcher };
}

/** Adds a vehicle through the editor dialog of the vehicles page. */
async function addVehicle(page, { label, plate, payload = '1500' }) {
  await page.getByRole('button', { name: 'Add vehicle' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'Add vehicle' });
  await dialog.getByLabel('Vehicle label').fill(label);
  await dialog.getByLabel('Registration plate').fill(plate);
  await dialog.getByLabel('Payload (kg)').fill(payload);
  await dialog.getByRole('checkbox', { name: 'Parcels', exact: true }).check();
  await dialog.getByRole('button', { name: 'Save', exact: true }).click();
  return dialog;
}

describe('a visitor in this browser', () => {
  test('tries the demonstration, lands on the exchange, and after ending it is welcomed again', async () => {
    const context = await deviceOf(null);
    const page = await openApp(context, '#/vehicles');
    await page.getByRole('heading', { name: T.welcomeTitle }).waitFor();

    await page.getByRole('button', { name: T.demoStart }).click();
    assert.equal(await waitForHash(page, /^#\/market/), '#/market');
    const banner = page.getByText(T.demoBanner).first();
    await banner.waitFor();

    // The demo holds a fleet: its vehicles page lists cards instead of the first-vehicle notice.
    await page.goto(`${w.site}/#/vehicles`);
    await page
      .getByRole('button', { name: /^Edit / })
      .first()
      .waitFor();

    await page.getByRole('button', { name: T.demoEnd }).click();
    assert.equal(await waitForHash(page, /^#\/home$/), '#/home');
    await page.getByRole('heading', { name: T.welcomeTitle }).waitFor();
    assert.deepEqual(page.confirmations, [T.demoResetConfirm]);
    assert.equal(await page.getByRole('button', { name: T.demoStart }).isEnabled(), true);

    // Ended means gone: a new tab of this browser opens on the welcome screen too.
    const again = await openApp(context, '#/vehicles');
    await again.getByRole('heading', { name: T.welcomeTitle }).waitFor();
    assert.deepEqual([...page.errors, ...again.errors], []);
    await context.close();
  });

  test('a save in one tab shows the other tab the external-change notice, which "Load latest" clears', async () => {
    const context = await deviceOf(null);
    const first = await openApp(context, '#/vehicles');
    await first.getByRole('button', { name: T.demoStart }).click();
    await waitForHash(first, /^#\/market/);
    await first.goto(`${w.site}/#/drivers`);
    const second = await openApp(context, '#/drivers');
    await second.getByRole('button', { name: 'Add driver' }).first().waitFor();
    const notice = second.getByText(T.externalChange);
    assert.equal(await notice.count(), 0);

    const name = 'Milan Tabić';
    await first.getByRole('button', { name: 'Add driver' }).first().click();
    const dialog = first.getByRole('dialog', { name: 'Add driver' });
    await dialog.getByLabel('Full name').fill(name);
    await dialog.getByLabel('Phone').fill('+381 64 555 0101');
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    await first.getByText(name).waitFor();
    await first.getByRole('status').filter({ hasText: T.saved }).waitFor();
    // The tab that saved has nothing to load.
    assert.equal(await first.getByText(T.externalChange).count(), 0);

    await notice.waitFor();
    assert.equal(await second.getByText(name).count(), 0);
    await second.getByRole('button', { name: T.reload }).click();
    await notice.waitFor({ state: 'detached' });
    await second.getByText(name).waitFor();
    assert.deepEqual([...first.errors, ...second.errors], []);
    await context.close();
  });

  test('downloads the demonstration as a backup named after the UTC date that parses as the workspace', async () => {
    const context = await deviceOf(null);
    const page = await openApp(context, '#/vehicles');
    await page.getByRole('button', { name: T.demoStart }).click();
    await waitForHash(page, /^#\/market/);
    await page.goto(`${w.site}/#/company`);
    const companyName = page.getByLabel('Company name');
    await companyName.waitFor();
    const shown = await companyName.inputValue();

    const days = [new Date().toISOString().slice(0, 10)];
    const backup = await download(page, page.getByRole('button', { name: T.export }));
    days.push(new Date().toISOString().slice(0, 10));
    assert.ok(
      days.some((day) => backup.name === `lornavi-${day}.json`),
      `downloaded as ${backup.name}`,
    );
    const workspace = JSON.parse(backup.text);
    assert.equal(workspace.schemaVersion, 3);
    assert.equal(workspace.company.registrationNumber, 'DEMO-ONLY');
    // The file is the workspace the page shows: its company is the one in the company form.
    assert.equal(workspace.company.name, shown);
    for (const list of ['vehicles', 'drivers', 'trips']) {
      assert.ok(Array.isArray(workspace[list]) && workspace[list].length > 0, list);
    }
    assert.deepEqual(page.errors, []);
    await context.close();
  });
});

describe('a signed-in member without the fleet', () => {
  test('sees the screen of their mode with the way to the account', async () => {
    const org = makeOrg('Restricted Freight');
    const driver = makeUser('app-driver');
    addMember(org, driver.id, 'driver');
    const cases = [
      { who: 'a driver of the organisation', user: driver, heading: T.cloudRestricted },
      { who: 'a user without an organisation', user: makeUser('app-alone'), heading: T.cloudSetup },
    ];
    for (const { who, user, heading } of cases) {
      const context = await deviceOf(user);
      const page = await openApp(context, '#/vehicles');
      await page.getByRole('heading', { name: heading }).waitFor();
      const link = page.getByRole('link', { name: T.cloudOpen });
      assert.equal(await link.getAttribute('href'), '#/account', who);
      // No fleet page and no way into one.
      assert.equal(await page.getByRole('button', { name: 'Add vehicle' }).count(), 0, who);
      assert.equal(await page.getByRole('button', { name: T.demoStart }).count(), 0, who);
      assert.deepEqual(page.errors, [], who);
      await context.close();
    }
  });
});

describe('the cloud workspace of an organisation', () => {
  test('an owner enters company, vehicle, driver and trip through the forms, previews and deletes the trip', async () => {
    const org = makeOrg('Forms Freight');
    const owner = makeUser('app-owner');
    addMember(org, owner.id, 'owner');
    const context = await deviceOf(owner);
    const page = await openApp(context, '#/company');

    // The first company comes prefilled from the organisation; saving it leads to the overview.
    const name = page.getByLabel('Company name');
    await name.waitFor();
    assert.equal(await name.inputValue(), 'Forms Freight');
    await page.getByLabel('Business address').fill('Bulevar oslobođenja 1, Novi Sad');
    await page.getByRole('button', { name: 'Save company' }).click();
    assert.equal(await waitForHash(page, /^#\/home$/), '#/home');
    await page.getByRole('heading', { name: 'Your fleet, in one place' }).waitFor();

    await page.goto(`${w.site}/#/vehicles`);
    const vehicle = await addVehicle(page, { label: 'Kombi 01', plate: 'NS 101-AA' });
    await vehicle.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Edit Kombi 01' }).waitFor();
    // A cloud save is not kept on this device: the toast must not say so.
    const toast = page.getByRole('status').filter({ hasText: /^\s*Saved/ });
    await toast.waitFor();
    assert.notEqual((await toast.innerText()).trim(), T.saved);

    await page.goto(`${w.site}/#/drivers`);
    await page.getByRole('button', { name: 'Add driver' }).first().click();
    const driverDialog = page.getByRole('dialog', { name: 'Add driver' });
    await driverDialog.getByLabel('Full name').fill('Petar Vozić');
    await driverDialog.getByLabel('Phone').fill('+381 64 123 4567');
    await driverDialog.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByRole('button', { name: 'Edit Petar Vozić' }).waitFor();

    await page.goto(`${w.site}/#/trips`);
    await page.getByRole('button', { name: 'New trip' }).first().click();
    const trip = page.getByRole('dialog', { name: 'New trip' });
    await trip.getByLabel('Planned departure').fill('2026-03-02T08:00');
    await trip.getByLabel('Planned finish').fill('2026-03-02T16:30');
    await trip.locator('[name="pickup_site"]').fill('Skladište Jug');
    await trip.locator('[name="pickup_address"]').fill('Industrijska 5, Novi Sad');
    await trip.locator('[name="pickup_contactPhone"]').fill('+381 (21) 555-01 02');
    await trip.locator('[name="delivery_address"]').fill('Kneza Miloša 10, Beograd');
    await trip.getByLabel('What is being carried').fill('Spare parts');
    await trip.getByLabel('Cargo weight (kg)').fill('750');
    await trip.getByRole('button', { name: 'Save trip draft' }).click();

    const preview = await waitForHash(page, /^#\/preview\/./);
    await page.getByRole('heading', { name: T.driverPreview }).waitFor();
    await page.getByText('Skladište Jug').first().waitFor();
    // The stop without a site is named by its address; 750 of 1,500 kg is half the payload.
    await page.getByText('Kneza Miloša 10, Beograd').first().waitFor();
    await page.getByText('50%').first().waitFor();
    const call = page.getByRole('link', { name: 'Call site contact' });
    assert.equal(await call.getAttribute('href'), 'tel:+381215550102');

    const saved = await backendWorkspace(owner, org);
    assert.equal(saved.revision, 4);
    assert.equal(saved.company.name, 'Forms Freight');
    assert.deepEqual(
      saved.vehicles.map((v) => [v.label, v.plate, v.type, v.payloadKg, v.cargo]),
      [['Kombi 01', 'NS 101-AA', 'van', 1500, ['parcels']]],
    );
    assert.deepEqual(
      saved.drivers.map((d) => d.name),
      ['Petar Vozić'],
    );
    assert.equal(saved.trips.length, 1);
    const [stored] = saved.trips;
    assert.equal(preview, `#/preview/${stored.id}`);
    assert.equal(stored.vehicleId, saved.vehicles[0].id);
    assert.equal(stored.driverId, saved.drivers[0].id);
    // Entered in Belgrade's winter time, one hour ahead of UTC.
    assert.equal(new Date(stored.startAt).toISOString(), '2026-03-02T07:00:00.000Z');
    assert.equal(new Date(stored.endAt).toISOString(), '2026-03-02T15:30:00.000Z');
    assert.equal(stored.timeZone, 'Europe/Belgrade');
    assert.deepEqual(
      stored.stops.map((s) => [s.kind, s.site, s.address]),
      [
        ['pickup', 'Skladište Jug', 'Industrijska 5, Novi Sad'],
        ['delivery', '', 'Kneza Miloša 10, Beograd'],
      ],
    );
    assert.deepEqual(
      stored.loads.map((l) => [l.description, l.kg, l.pickupId, l.deliveryId]),
      [['Spare parts', 750, stored.stops[0].id, stored.stops[1].id]],
    );

    await page.getByRole('button', { name: /^Delete · draft$/i }).click();
    assert.equal(await waitForHash(page, /^#\/trips$/), '#/trips');
    assert.deepEqual(page.confirmations, [T.confirmDelete]);
    await page.getByText(T.emptyTrips).first().waitFor();
    const deleted = await backendWorkspace(owner, org);
    assert.equal(deleted.revision, 5);
    assert.deepEqual(deleted.trips, []);
    assert.equal(deleted.vehicles.length, 1);
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('backup import: a refused file leaves the cloud as it was, a valid one raises its revision by one', async () => {
    const { org, owner } = await fleetWithCompany('Import Freight');
    const context = await deviceOf(owner);
    const page = await openApp(context, '#/company');
    const exported = await download(page, page.getByRole('button', { name: T.export }));
    const backup = JSON.parse(exported.text);
    assert.equal(backup.company.name, 'Import Freight');
    const before = await backendWorkspace(owner, org);
    assert.equal(before.revision, 1);

    const file = (name, text) => {
      const path = join(w.files, name);
      writeFileSync(path, text);
      return path;
    };
    const oversized = file('oversized.json', '');
    truncateSync(oversized, 20_000_001);
    // Files of one text never follow each other, so each case waits for its own text.
    const refused = [
      { why: 'not a JSON file', path: file('backup.txt', exported.text), text: T.invalidFile },
      {
        why: 'cut off in the middle',
        path: file('corrupted.json', exported.text.slice(0, exported.text.length / 2)),
        text: T.invalidBackup,
      },
      { why: 'over 20,000,000 bytes', path: oversized, text: T.invalidFile },
      {
        why: 'of schema version 4',
        path: file('schema-4.json', JSON.stringify({ ...backup, schemaVersion: 4 })),
        text: T.unsupportedBackup,
      },
    ];
    const input = page.locator('input[type="file"]');
    for (const { why, path, text } of refused) {
      await input.setInputFiles(path);
      await alertWith(page, text).waitFor();
      assert.deepEqual(page.confirmations, [], why);
      assert.deepEqual(await backendWorkspace(owner, org), before, why);
    }

    // The backup of this very workspace, renamed; a file chosen twice must reach the
    // confirmation twice, so the first time it is cancelled.
    const valid = file(
      'restore.JSON',
      JSON.stringify({ ...backup, company: { ...backup.company, name: 'Imported Freight' } }),
    );
    page.answer = false;
    await input.setInputFiles(valid);
    await page.waitForFunction(
      () => globalThis.document.querySelector('input[type="file"]').value === '',
    );
    assert.equal(page.confirmations.length, 1);
    // The restore replaces the organisation's shared workspace, not a local one, and says so.
    assert.notEqual(page.confirmations[0], T.confirmImport);
    assert.deepEqual(await backendWorkspace(owner, org), before);

    page.answer = true;
    await input.setInputFiles(valid);
    assert.equal(await waitForHash(page, /^#\/home$/), '#/home');
    assert.equal(page.confirmations.length, 2);
    const restored = await backendWorkspace(owner, org);
    assert.equal(restored.revision, before.revision + 1);
    assert.equal(restored.company.name, 'Imported Freight');
    await page.getByText('Imported Freight').first().waitFor();
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('two members save at one revision: the second gets the conflict, keeps the change pending and downloads it', async () => {
    const { org, owner, dispatcher } = await fleetWithCompany('Two Desks Freight');
    const [ownerDevice, dispatcherDevice] = [await deviceOf(owner), await deviceOf(dispatcher)];
    const first = await openApp(ownerDevice, '#/vehicles');
    const second = await openApp(dispatcherDevice, '#/vehicles');
    for (const page of [first, second])
      await page.getByRole('button', { name: 'Add vehicle' }).first().waitFor();

    const saved = await addVehicle(first, { label: 'Owner van', plate: 'NS 200-AA' });
    await saved.waitFor({ state: 'detached' });
    await first.getByRole('button', { name: 'Edit Owner van' }).waitFor();

    const refused = await addVehicle(second, { label: 'Dispatcher van', plate: 'NS 300-BB' });
    await alertWith(second, T.conflict).waitFor();
    await second.getByText(T.cloudPending).waitFor();
    await refused.getByRole('button', { name: 'Cancel' }).click();
    await refused.waitFor({ state: 'detached' });
    const kept = await backendWorkspace(owner, org);
    assert.equal(kept.revision, 2);
    assert.deepEqual(
      kept.vehicles.map((v) => v.label),
      ['Owner van'],
    );

    const unsent = await download(second, second.getByRole('button', { name: T.cloudDiscard }));
    assert.equal(unsent.name, 'lornavi-unsent-change.json');
    const change = JSON.parse(unsent.text);
    assert.equal(change.orgId, org);
    assert.equal(change.expectedRevision, 1);
    assert.equal(change.operation.type, 'command');
    assert.equal(change.operation.command.type, 'vehicle');
    assert.equal(change.operation.command.value.label, 'Dispatcher van');
    assert.equal(second.confirmations.length, 1);

    // Cancelled: the notice goes and the latest workspace, with the owner's van, is shown.
    await second.getByText(T.cloudPending).waitFor({ state: 'detached' });
    await second.getByRole('button', { name: 'Edit Owner van' }).waitFor();
    assert.equal(await second.getByRole('button', { name: 'Edit Dispatcher van' }).count(), 0);
    assert.deepEqual(await backendWorkspace(owner, org), kept);
    assert.deepEqual([...first.errors, ...second.errors], []);
    await ownerDevice.close();
    await dispatcherDevice.close();
  });
});
