// The fleet pages and record forms inside the real workspace frame, over the real store: what a
// page opens, the form saves and the store accepts comes back as the page's new content.
import { configure, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { HEAVY_TEST_TIMEOUT_MS, HEAVY_WAIT_TIMEOUT_MS } from '../../domain/test-support';
import { createHarness, installTabChannel, renderApp, visit } from '../test-harness';
import { WORKSPACE_TEXTS } from '../../i18n/workspace-texts';

const t = WORKSPACE_TEXTS.en;

beforeAll(async () => {
  // Each step goes through the store, the frame and a lazily loaded view: give a busy machine
  // time (the tests themselves never wait on a clock).
  configure({ asyncUtilTimeout: HEAVY_WAIT_TIMEOUT_MS });
  // The pages and forms load on demand; fetched here once, so that no test waits on a transform.
  await Promise.all([import('./index'), import('../forms')]);
});

beforeEach(() => {
  localStorage.setItem('lornav-language', 'en');
  installTabChannel();
});

afterEach(() => {
  vi.unstubAllGlobals();
  visit('');
});

/** A visitor's demo workspace, opened at `hash`. */
async function openDemo(hash: string) {
  const harness = createHarness('guest');
  const demo = await harness.client.loadDemoWorkspace('en', 0);
  visit(hash);
  renderApp(harness.client);
  return { harness, demo };
}

async function paste(label: string, text: string, scope = within(document.body)) {
  // The form itself may still be loading when the dialog opens.
  await userEvent.clear(await scope.findByLabelText(label));
  await userEvent.paste(text);
}

describe('fleet pages in the frame', { timeout: HEAVY_TEST_TIMEOUT_MS }, () => {
  it('adds a vehicle through the editor and shows its card', async () => {
    const { harness, demo } = await openDemo('#/vehicles');
    const [add] = await screen.findAllByRole('button', { name: t.addVehicle });
    await userEvent.click(add!);
    const dialog = await screen.findByRole('dialog');
    const form = within(dialog);
    await paste(t.vehicleName, 'Kombi Test', form);
    await paste(t.plate, 'KG 777-ZZ', form);
    await paste(t.payload, '1100', form);
    await userEvent.click(form.getByLabelText(t.cargo_parcels));
    await userEvent.click(form.getByRole('button', { name: t.save }));

    expect(await screen.findByRole('heading', { name: 'Kombi Test' })).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const stored = await harness.client.readWorkspace();
    expect(stored.vehicles).toHaveLength(demo.vehicles.length + 1);
    expect(stored.vehicles.at(-1)).toMatchObject({
      plate: 'KG 777-ZZ',
      customs: ['non_customs', 'customs', 'by_agreement'],
    });
  });

  it('shows the store’s refusal in the editor and keeps it open', async () => {
    const { demo } = await openDemo('#/vehicles');
    const taken = demo.vehicles[0]!;
    const [add] = await screen.findAllByRole('button', { name: t.addVehicle });
    await userEvent.click(add!);
    const form = within(await screen.findByRole('dialog'));
    await paste(t.vehicleName, 'Double', form);
    await paste(t.plate, taken.plate, form);
    await paste(t.country, taken.country, form);
    await paste(t.payload, '900', form);
    await userEvent.click(form.getByLabelText(t.cargo_pallets));
    await userEvent.click(form.getByRole('button', { name: t.save }));

    expect(await form.findByRole('alert')).toHaveTextContent(t.error_duplicate_plate);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('saves an edited trip from the trip list and moves to its preview', async () => {
    const { harness, demo } = await openDemo('#/trips');
    const simple = demo.trips.find((trip) => trip.stops.length === 2 && trip.loads.length === 1);
    expect(simple).toBeDefined();
    const name = simple!.stops[0]!.site || simple!.stops[0]!.address;
    const [edit] = await screen.findAllByRole('button', { name: `${t.editTrip} ${name}` });
    await userEvent.click(edit!);
    const form = within(await screen.findByRole('dialog'));
    await paste(t.cargoDescription, 'Changed cargo', form);
    await userEvent.click(form.getByRole('button', { name: t.saveTrip }));

    await waitFor(() => expect(window.location.hash).toBe(`#/preview/${simple!.id}`));
    const stored = await harness.client.readWorkspace();
    const saved = stored.trips.find((trip) => trip.id === simple!.id)!;
    expect(saved.loads[0]!.description).toBe('Changed cargo');
    expect(saved.stops.map((stop) => stop.id)).toEqual(simple!.stops.map((stop) => stop.id));
  });
});
