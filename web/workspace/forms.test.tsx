// The record forms build records that the real workspace store accepts: each form is filled as a
// user would, and what it hands to `onSave` is written through the store.
import { fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CUSTOMS_OPTIONS,
  VEHICLE_TYPES,
  type Company,
  type Driver,
  type Trip,
  type Vehicle,
  type WorkspaceDocument,
} from '../domain';
import {
  sampleCompany,
  sampleDriver,
  sampleTrip,
  sampleVehicle,
} from '../domain/workspace-fixtures';
import { INITIAL_WORKSPACE_CONTEXT, setWorkspaceContext } from './data/workspace-context';
import { CompanyForm, DriverForm, FormActions, TripForm, VehicleForm } from './forms';
import { openTestStore, refusal, type TestStore } from './test-support';
import { WORKSPACE_TEXTS } from '../i18n/workspace-texts';

const t = WORKSPACE_TEXTS.en;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function saved<T>(onSave: ReturnType<typeof vi.fn>): T {
  expect(onSave).toHaveBeenCalledTimes(1);
  return onSave.mock.calls[0]![0] as T;
}

/** Replaces a field's text as a user pasting it would (typing key by key is slow under load). */
async function fill(
  label: string,
  text: string,
  scope: Pick<typeof screen, 'getByLabelText'> = screen,
) {
  const field = scope.getByLabelText(label);
  await userEvent.clear(field);
  if (text !== '') await userEvent.paste(text);
}

function submit(label: string) {
  return userEvent.click(screen.getByRole('button', { name: label }));
}

let store: TestStore;

beforeEach(async () => {
  setWorkspaceContext({ ...INITIAL_WORKSPACE_CONTEXT });
  store = await openTestStore();
});

describe('CompanyForm', () => {
  it('saves trimmed texts and an upper-case country that the store accepts', async () => {
    const onSave = vi.fn();
    render(<CompanyForm value={null} t={t} busy={false} onSave={onSave} />);
    expect(screen.getByLabelText(t.country)).toHaveValue('RS');
    await fill(t.companyName, '  Alfa Prevoz d.o.o. ');
    await fill(t.country, 'de');
    await fill(t.address, 'Bulevar 1, Novi Sad  ');
    await fill(t.phone, ' +381 21 555 0101 ');
    await submit(t.companySave);

    const company = saved<Company>(onSave);
    expect(company).toEqual({
      name: 'Alfa Prevoz d.o.o.',
      country: 'DE',
      registrationNumber: '',
      address: 'Bulevar 1, Novi Sad',
      email: '',
      phone: '+381 21 555 0101',
    });
    const document = await store.commit({ type: 'company', value: company });
    expect(document.company).toEqual(company);
  });
});

describe('VehicleForm', () => {
  beforeEach(async () => {
    await store.commit({ type: 'company', value: sampleCompany() });
  });

  it('starts a new vehicle with every customs note, no cargo, a van and availability', async () => {
    const onSave = vi.fn();
    render(<VehicleForm t={t} busy={false} onSave={onSave} onCancel={vi.fn()} />);
    const customs = within(screen.getByRole('group', { name: t.customs }));
    const cargo = within(screen.getByRole('group', { name: t.cargoAccepted }));
    expect(
      customs.getAllByRole('checkbox').filter((box) => (box as HTMLInputElement).checked),
    ).toHaveLength(CUSTOMS_OPTIONS.length);
    expect(cargo.getAllByRole('checkbox').some((box) => (box as HTMLInputElement).checked)).toBe(
      false,
    );

    await fill(t.vehicleName, ' Kombi 01 ');
    await fill(t.plate, 'NS 123-AB');
    await fill(t.payload, '1250.5');
    await submit(t.save);
    const withoutCargo = saved<Vehicle>(onSave);
    // A vehicle must accept some cargo: the store refuses the untouched default.
    expect(await refusal(store.commit({ type: 'vehicle', value: withoutCargo }))).toBe('required');

    onSave.mockClear();
    await userEvent.click(cargo.getByLabelText(t.cargo_parcels));
    await submit(t.save);
    const vehicle = saved<Vehicle>(onSave);
    expect(Object.keys(vehicle)).toEqual([
      'id',
      'label',
      'plate',
      'country',
      'type',
      'payloadKg',
      'palletSpaces',
      'floorM2',
      'loadingMetres',
      'volumeM3',
      'cargo',
      'customs',
      'status',
    ]);
    expect(vehicle).toMatchObject({
      label: 'Kombi 01',
      plate: 'NS 123-AB',
      country: 'RS',
      type: 'van',
      payloadKg: 1250.5,
      palletSpaces: null,
      floorM2: null,
      cargo: ['parcels'],
      customs: [...CUSTOMS_OPTIONS],
      status: 'available',
    });
    expect(vehicle.id).toMatch(UUID);
    const document = await store.commit({ type: 'vehicle', value: vehicle });
    expect(document.vehicles).toHaveLength(1);
    expect(document.vehicles[0]!.id).toBe(vehicle.id);
  });

  it('keeps the id of an edited vehicle and reads its equipment and measures', async () => {
    const existing = sampleVehicle() as unknown as Vehicle;
    await store.commit({ type: 'vehicle', value: existing });
    const onSave = vi.fn();
    render(<VehicleForm value={existing} t={t} busy={false} onSave={onSave} onCancel={vi.fn()} />);
    await userEvent.click(screen.getByText('Equipment and temperature'));
    await userEvent.click(screen.getByLabelText('Tail lift'));
    await fill('Temperature from °C', '-5');
    await fill('Temperature to °C', '8');
    await fill('Volume m³', '');
    await submit(t.save);

    const vehicle = saved<Vehicle>(onSave);
    expect(vehicle).toMatchObject({
      id: existing.id,
      roadRequirements: { equipment: ['tail_lift'], minC: -5, maxC: 8 },
      floorM2: 15,
      loadingMetres: 6,
      volumeM3: null,
      cargo: existing.cargo,
      customs: existing.customs,
    });
    const document = await store.commit({ type: 'vehicle', value: vehicle });
    expect(document.vehicles).toHaveLength(1);
    expect(document.vehicles[0]!.roadRequirements).toEqual(vehicle.roadRequirements);
  });

  it('shows the refusal of half a temperature range instead of saving', async () => {
    const onSave = vi.fn();
    render(<VehicleForm t={t} busy={false} onSave={onSave} onCancel={vi.fn()} />);
    await fill(t.vehicleName, 'Kombi');
    await fill(t.plate, 'NS 1');
    await fill(t.payload, '900');
    await userEvent.click(screen.getByText('Equipment and temperature'));
    await fill('Temperature from °C', '2');
    await submit(t.save);
    expect(onSave).not.toHaveBeenCalled();
    expect(screen.getByRole('alert')).toHaveTextContent(t.error_invalid_number);
  });

  it.each([
    ['en', 'Floor area m²', 'Tail lift'],
    ['de', 'Bodenfläche m²', 'Ladebordwand'],
    ['sr', 'Površina poda m²', 'Hidraulična rampa'],
  ] as const)(
    'labels the space and equipment widgets in the language of the %s table',
    (language, floor, equipment) => {
      render(
        <VehicleForm
          t={WORKSPACE_TEXTS[language]}
          busy={false}
          onSave={vi.fn()}
          onCancel={vi.fn()}
        />,
      );
      expect(screen.getByLabelText(floor)).toHaveAttribute('name', 'floorM2');
      expect(screen.getByLabelText(equipment)).toHaveAttribute('value', 'tail_lift');
    },
  );

  it.each([
    ['individual', ['van']],
    ['carrier', [...VEHICLE_TYPES]],
    ['', [...VEHICLE_TYPES]],
  ])('offers an account of type "%s" the vehicle types %j', (accountType, types) => {
    setWorkspaceContext({ ...INITIAL_WORKSPACE_CONTEXT, mode: 'cloud', accountType });
    render(<VehicleForm t={t} busy={false} onSave={vi.fn()} onCancel={vi.fn()} />);
    const options = within(screen.getByLabelText(t.vehicleType)).getAllByRole('option');
    expect(options.map((option) => (option as HTMLOptionElement).value)).toEqual(types);
  });
});

describe('DriverForm', () => {
  beforeEach(async () => {
    await store.commit({ type: 'company', value: sampleCompany() });
  });

  it('saves a new driver and keeps the id of an edited one', async () => {
    const onSave = vi.fn();
    const { unmount } = render(
      <DriverForm t={t} busy={false} onSave={onSave} onCancel={vi.fn()} />,
    );
    await fill(t.driverName, ' Jelena Marković ');
    await fill(t.email, 'jelena@example.rs ');
    await userEvent.selectOptions(screen.getByLabelText(t.language), 'Deutsch');
    await submit(t.save);
    const driver = saved<Driver>(onSave);
    expect(driver).toEqual({
      id: expect.stringMatching(UUID) as unknown as string,
      name: 'Jelena Marković',
      email: 'jelena@example.rs',
      phone: '',
      language: 'de',
      availability: 'available',
    });
    await store.commit({ type: 'driver', value: driver });
    unmount();

    onSave.mockClear();
    render(<DriverForm value={driver} t={t} busy={false} onSave={onSave} onCancel={vi.fn()} />);
    await userEvent.selectOptions(screen.getByLabelText(t.status), t.unavailable);
    await submit(t.save);
    const edited = saved<Driver>(onSave);
    expect(edited).toEqual({ ...driver, availability: 'unavailable' });
    const document = await store.commit({ type: 'driver', value: edited });
    expect(document.drivers).toEqual([edited]);
  });

  // The save button reads the form itself instead of submitting it: the form is never submitted.
  // Enter in a field clicks the form's save button (the browser's implicit submission).
  it.each<[string, string, () => Promise<void>, string[]]>([
    ['the save button', 'Ana', () => submit(t.save), ['Ana']],
    [
      'Enter in a field',
      'Ana',
      () => userEvent.type(screen.getByLabelText(t.email), '{Enter}'),
      ['Ana'],
    ],
    ['the save button with the name blank', '', () => submit(t.save), []],
    [
      'the save button with an e-mail that is not one',
      'Ana',
      async () => {
        await fill(t.email, 'not an address');
        await submit(t.save);
      },
      [],
    ],
  ])('%s saves only what the browser accepts', async (_case, name, act, names) => {
    const onSave = vi.fn();
    render(<DriverForm t={t} busy={false} onSave={onSave} onCancel={vi.fn()} />);
    const form = screen.getByLabelText(t.driverName).closest('form')!;
    const submitted = vi.fn();
    form.addEventListener('submit', submitted);
    await fill(t.driverName, name);
    await act();
    expect(onSave.mock.calls.map(([driver]) => (driver as Driver).name)).toEqual(names);
    expect(submitted).not.toHaveBeenCalled();
  });
});

describe('TripForm', () => {
  const browserZone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  // A zone other than the browser's, as a trip planned on another computer has.
  const otherZone = browserZone === 'Pacific/Chatham' ? 'America/Caracas' : 'Pacific/Chatham';

  beforeEach(async () => {
    await store.commit({ type: 'company', value: sampleCompany() });
    await store.commit({ type: 'vehicle', value: sampleVehicle() });
    await store.commit({
      type: 'vehicle',
      value: sampleVehicle({
        id: 'vehicle-2',
        plate: 'NS 9',
        label: 'Servis',
        status: 'maintenance',
      }),
    });
    await store.commit({ type: 'driver', value: sampleDriver() });
    await store.commit({
      type: 'driver',
      value: sampleDriver({ id: 'driver-2', name: 'Odsutni', availability: 'unavailable' }),
    });
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  async function fillStop(section: string, address: string, site = '') {
    const stop = within(screen.getByRole('group', { name: section }));
    await fill(t.stopAddress, address, stop);
    if (site !== '') await fill(t.site, site, stop);
  }

  it('builds a new trip of one pickup, one delivery and one load that the store accepts', async () => {
    const onSave = vi.fn();
    render(
      <TripForm state={store.document} t={t} busy={false} onSave={onSave} onCancel={vi.fn()} />,
    );
    // Only what is available can be planned; the first available is chosen.
    const vehicles = within(screen.getByLabelText(t.selectVehicle)).getAllByRole('option');
    expect(vehicles.map((option) => option.textContent)).toEqual(['Truck 1 · BG 123-AB']);
    const drivers = within(screen.getByLabelText(t.selectDriver)).getAllByRole('option');
    expect(drivers.map((option) => option.textContent)).toEqual(['Marko']);
    expect(screen.getByText(`${t.timezone}: ${browserZone}`)).toBeInTheDocument();

    fireEvent.change(screen.getByLabelText(t.departure), { target: { value: '2026-03-02T07:30' } });
    fireEvent.change(screen.getByLabelText(t.end), { target: { value: '2026-03-02T16:00' } });
    await fillStop(t.pickup, 'Industrijska 4, Beograd', 'Magacin Zemun');
    await fillStop(t.delivery, 'Futoški put 10, Novi Sad');
    await fill(t.cargoDescription, ' Paletirana roba ');
    await fill(t.weight, '800');
    await fill(`${t.pallets} (${t.optional})`, '4');
    await submit(t.saveTrip);

    const trip = saved<Trip>(onSave);
    const [pickup, delivery] = trip.stops;
    expect(trip).toMatchObject({
      vehicleId: 'vehicle-1',
      driverId: 'driver-1',
      startAt: new Date(2026, 2, 2, 7, 30).toISOString(),
      endAt: new Date(2026, 2, 2, 16, 0).toISOString(),
      timeZone: browserZone,
      notes: '',
    });
    expect(pickup).toMatchObject({ kind: 'pickup', site: 'Magacin Zemun' });
    expect(delivery).toMatchObject({ kind: 'delivery', address: 'Futoški put 10, Novi Sad' });
    expect(trip.loads).toEqual([
      {
        id: expect.stringMatching(UUID) as unknown as string,
        description: 'Paletirana roba',
        category: 'parcels',
        kg: 800,
        pallets: 4,
        floorM2: null,
        loadingMetres: null,
        volumeM3: null,
        pickupId: pickup!.id,
        deliveryId: delivery!.id,
      },
    ]);
    expect(new Set([trip.id, pickup!.id, delivery!.id, trip.loads[0]!.id]).size).toBe(4);
    const document = await store.commit({ type: 'trip', value: trip });
    expect(document.trips.map((entry) => entry.id)).toEqual([trip.id]);
  });

  it('stores the browser’s time zone when a trip of another zone is edited, keeping its ids and times', async () => {
    const existing = sampleTrip({ timeZone: otherZone }) as unknown as Trip;
    await store.commit({ type: 'trip', value: existing });
    const onSave = vi.fn();
    render(
      <TripForm
        value={existing}
        state={store.document}
        t={t}
        busy={false}
        onSave={onSave}
        onCancel={vi.fn()}
      />,
    );
    await submit(t.saveTrip);

    const trip = saved<Trip>(onSave);
    expect(trip.timeZone).toBe(browserZone);
    expect(trip).toMatchObject({
      id: existing.id,
      startAt: new Date(existing.startAt).toISOString(),
      endAt: new Date(existing.endAt).toISOString(),
      createdAt: existing.createdAt,
    });
    expect(trip.stops.map((stop) => stop.id)).toEqual(existing.stops.map((stop) => stop.id));
    expect(trip.loads[0]).toMatchObject({ id: 'l1', pickupId: 's1', deliveryId: 's2' });
    const document = await store.commit({ type: 'trip', value: trip });
    expect(document.trips).toHaveLength(1);
    expect(document.trips[0]!.timeZone).toBe(browserZone);
  });

  it('keeps an unavailable vehicle and driver that the edited trip already uses', async () => {
    const existing = sampleTrip() as unknown as Trip;
    await store.commit({ type: 'trip', value: existing });
    const state = {
      ...store.document,
      vehicles: store.document.vehicles.map((vehicle) => ({
        ...vehicle,
        status: 'inactive' as const,
      })),
    };
    render(
      <TripForm
        value={existing}
        state={state}
        t={t}
        busy={false}
        onSave={vi.fn()}
        onCancel={vi.fn()}
      />,
    );
    expect(screen.getByLabelText(t.selectVehicle)).toHaveValue('vehicle-1');
    expect(within(screen.getByLabelText(t.selectVehicle)).getAllByRole('option')).toHaveLength(1);
  });

  it('saves an invalid date as empty, which the store refuses as invalid dates', async () => {
    const existing = sampleTrip() as unknown as Trip;
    const onSave = vi.fn();
    render(
      <TripForm
        value={existing}
        state={store.document}
        t={t}
        busy={false}
        onSave={onSave}
        onCancel={vi.fn()}
      />,
    );
    fireEvent.change(screen.getByLabelText(t.end), { target: { value: '2026-02-30T10:00' } });
    // Submitted directly: the date input itself may hold a value that no date represents.
    fireEvent.submit(screen.getByLabelText(t.end).closest('form')!);
    const trip = saved<Trip>(onSave);
    expect(trip.endAt).toBe('');
    expect(trip.startAt).not.toBe('');
    expect(await refusal(store.commit({ type: 'trip', value: trip }))).toBe('invalid_dates');
  });
});

describe('FormActions', () => {
  it('shows the saving state and blocks both buttons while busy', () => {
    const onCancel = vi.fn();
    const { rerender } = render(<FormActions t={t} busy={false} onCancel={onCancel} />);
    expect(screen.getByRole('button', { name: t.save })).toBeEnabled();
    fireEvent.click(screen.getByRole('button', { name: t.cancel }));
    expect(onCancel).toHaveBeenCalledTimes(1);

    rerender(<FormActions t={t} busy onCancel={onCancel} />);
    expect(screen.getByRole('button', { name: t.saving })).toBeDisabled();
    expect(screen.getByRole('button', { name: t.cancel })).toBeDisabled();
  });

  it('has no cancel button where the form cannot be left', () => {
    render(<FormActions t={t} busy={false} label={t.companySave} />);
    expect(screen.getAllByRole('button').map((button) => button.textContent)).toEqual([
      t.companySave,
    ]);
  });
});

describe('a form drawn again while it is open', () => {
  const sr = WORKSPACE_TEXTS.sr;
  type Texts = typeof t;
  type Draw = (texts: Texts, busy: boolean, state: WorkspaceDocument) => ReactElement;
  // Each form with one of its text fields; busy and the language change while the form is open.
  it.each<[string, Draw, (texts: Texts) => string]>([
    [
      'company',
      (texts, busy) => <CompanyForm t={texts} busy={busy} onSave={vi.fn()} />,
      (texts) => texts.companyName,
    ],
    [
      'vehicle',
      (texts, busy) => <VehicleForm t={texts} busy={busy} onSave={vi.fn()} onCancel={vi.fn()} />,
      (texts) => texts.vehicleName,
    ],
    [
      'driver',
      (texts, busy) => <DriverForm t={texts} busy={busy} onSave={vi.fn()} onCancel={vi.fn()} />,
      (texts) => texts.driverName,
    ],
    [
      'trip',
      (texts, busy, state) => (
        <TripForm state={state} t={texts} busy={busy} onSave={vi.fn()} onCancel={vi.fn()} />
      ),
      (texts) => texts.cargoDescription,
    ],
  ])(
    'the %s form keeps what was typed through busy and follows the language',
    async (_, draw, label) => {
      const state = await store.commit({ type: 'company', value: sampleCompany() });
      const { rerender } = render(draw(t, false, state));
      await fill(label(t), 'Typed');

      rerender(draw(t, true, state));
      expect(screen.getByRole('button', { name: t.saving })).toBeDisabled();
      expect(screen.getByLabelText(label(t))).toHaveValue('Typed');

      rerender(draw(sr, false, state));
      expect(screen.getByLabelText(label(sr))).toHaveValue('Typed');
      expect(screen.queryByLabelText(label(t))).toBeNull();
    },
  );

  it('offers a vehicle that became available while the trip form is open', async () => {
    await store.commit({ type: 'company', value: sampleCompany() });
    await store.commit({ type: 'driver', value: sampleDriver() });
    const before = await store.commit({
      type: 'vehicle',
      value: sampleVehicle({ status: 'maintenance' }),
    });
    const draw = (state: typeof before) => (
      <TripForm state={state} t={t} busy={false} onSave={vi.fn()} onCancel={vi.fn()} />
    );
    const { rerender } = render(draw(before));
    const vehicle = () => within(screen.getByLabelText(t.selectVehicle)).queryAllByRole('option');
    expect(vehicle()).toHaveLength(0);

    const after = await store.commit({ type: 'vehicle', value: sampleVehicle() });
    rerender(draw(after));
    expect(vehicle()).toHaveLength(1);
  });
});
