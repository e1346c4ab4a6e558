import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  emptyWorkspace,
  type Company,
  type Trip,
  type Vehicle,
  type WorkspaceDocument,
} from '../domain';
import {
  DEMO_REGISTRATION,
  draftFromTrip,
  draftJobFromBooking,
  offeredTrips,
  offeredVehicles,
  templateSource,
  tripLabel,
} from './draft';
import type { DispatchBooking } from './job-data';

function booking(overrides: Partial<DispatchBooking> = {}): DispatchBooking {
  return {
    id: 'agreement-1',
    title: 'Pallets to Novi Sad',
    origin: 'Beograd',
    destination: 'Novi Sad',
    provider_org: 'org-1',
    job_id: null,
    job_status: null,
    public_details: {},
    details: {},
    ...overrides,
  };
}

afterEach(() => vi.useRealTimers());

describe('a job drafted from a booking', () => {
  it('starts at the current hour and ends a day later when the listing has no dates', () => {
    const now = Date.parse('2026-05-04T13:47:12.345Z');
    const draft = draftJobFromBooking(booking(), 'en', now);
    expect(draft.startAt).toBe('2026-05-04T13:00:00.000Z');
    expect(draft.endAt).toBe('2026-05-05T13:00:00.000Z');
    expect(draft.timeZone).toBe('Europe/Belgrade');
  });

  it('runs from 08:00 to 18:00 UTC of the listing dates', () => {
    const draft = draftJobFromBooking(
      booking({ public_details: { fromDate: '2026-06-01', untilDate: '2026-06-03' } }),
    );
    expect([draft.startAt, draft.endAt]).toEqual(['2026-06-01T08:00:00Z', '2026-06-03T18:00:00Z']);
  });

  it.each([
    [
      'en',
      'Chilled yoghurt\nRoad · Full load\nVan\nTail lift\n2 … 6 °C\n900 kg\n4 pallets\n12.5 m³',
    ],
    [
      'de',
      'Chilled yoghurt\nStraße · Komplettladung\nTransporter\nLadebordwand\n2 … 6 °C\n900 kg\n4 Paletten\n12.5 m³',
    ],
  ] as const)('describes the cargo line by line in %s', (language, cargo) => {
    const draft = draftJobFromBooking(
      booking({
        public_details: {
          description: 'Chilled yoghurt',
          mode: 'road',
          service: 'full_load',
          vehicleType: 'van',
          roadRequirements: { equipment: ['tail_lift', 'hovercraft', 'title'], minC: 2, maxC: 6 },
          kg: 900,
          pallets: 4,
          volumeM3: 12.5,
        },
      }),
      language,
    );
    expect(draft.cargo).toBe(cargo);
  });

  it('falls back to the title, raw values and leaves out what is missing or malformed', () => {
    const draft = draftJobFromBooking(
      booking({ public_details: { mode: 'hovercraft', kg: '900', pallets: Number.NaN } }),
      'sr',
    );
    expect(draft.cargo).toBe('Pallets to Novi Sad\nhovercraft');
  });

  it('takes the stops from the private details, then the public ones and the route', () => {
    const draft = draftJobFromBooking(
      booking({
        public_details: {
          originPostalCode: '11000',
          originCountry: 'RS',
          destinationPostalCode: '21000',
          destinationCountry: 'RS',
        },
        details: {
          origin: { place: 'Zemun', phone: '+381 11 222', reference: 'PO-7', notes: 'Gate 3' },
          destination: { postalCode: '21101', contactName: 'Mira' },
          contactName: 'Dragan',
          contactPhone: '+381 60 1',
        },
      }),
    );
    expect(draft.stops).toEqual([
      {
        kind: 'pickup',
        site: '',
        address: '11000 Zemun RS',
        contactName: 'Dragan',
        contactPhone: '+381 11 222',
        reference: 'PO-7',
        notes: 'Gate 3',
      },
      {
        kind: 'delivery',
        site: '',
        address: '21101 Novi Sad RS',
        contactName: 'Mira',
        contactPhone: '+381 60 1',
        reference: '',
        notes: '',
      },
    ]);
  });

  it('treats details that are not objects as empty', () => {
    const draft = draftJobFromBooking(booking({ public_details: [1, 2], details: 'x' }), 'en', 0);
    expect(draft.stops.map((stop) => stop.address)).toEqual(['Beograd', 'Novi Sad']);
    expect(draft.cargo).toBe('Pallets to Novi Sad');
  });
});

function stop(id: string, address: string, site = '') {
  return {
    id,
    kind: 'pickup' as const,
    site,
    address,
    contactName: '',
    contactPhone: '',
    reference: '',
    notes: '',
  };
}

function fleet(company: Partial<Company> = {}): WorkspaceDocument {
  const document = emptyWorkspace('2026-01-01T00:00:00.000Z');
  const vehicle = (id: string, label: string, status: string) =>
    ({ id, label, plate: `BG-${id}`, status }) as unknown as Vehicle;
  const trip = (id: string, stops: number): Trip =>
    ({
      id,
      vehicleId: 'v1',
      driverId: 'd1',
      startAt: '2026-07-01T06:00:00.000Z',
      endAt: '2026-07-01T16:00:00.000Z',
      timeZone: 'Europe/Belgrade',
      notes: 'Call ahead',
      createdAt: '2026-01-01T00:00:00.000Z',
      stops: Array.from({ length: stops }, (_, index) =>
        stop(
          `${id}-s${index}`,
          index === 0 ? 'Beograd Luka' : `Novi Sad ${index}`,
          index === 0 ? 'Port' : '',
        ),
      ),
      loads: [
        { id: 'l1', description: 'Tiles', kg: 800, pallets: 2 },
        { id: 'l2', description: 'Boxes', kg: 50, pallets: null },
      ],
    }) as unknown as Trip;
  return {
    ...document,
    company: { registrationNumber: '12345678', ...company } as Company,
    vehicles: [vehicle('v1', 'Actros', 'available'), vehicle('v2', 'Sprinter', 'maintenance')],
    drivers: [{ id: 'd1', email: 'Ana@Example.com' } as WorkspaceDocument['drivers'][number]],
    trips: [trip('t1', 3), trip('t51', 51)],
  };
}

describe('local fleet templates', () => {
  it('offers nothing from the demo data set', () => {
    expect(templateSource(fleet({ registrationNumber: DEMO_REGISTRATION }))).toBeNull();
    expect(templateSource(fleet())).not.toBeNull();
  });

  it('never offers a trip of more than 50 stops, and searches its first and last address', () => {
    const document = fleet();
    expect(offeredTrips(document, '').map((trip) => trip.id)).toEqual(['t1']);
    expect(offeredTrips(document, 'luka NOVI sad 2').map((trip) => trip.id)).toEqual(['t1']);
    expect(offeredTrips(document, 'Niš')).toEqual([]);
    expect(tripLabel(offeredTrips(document, '')[0]!)).toBe('Port → Novi Sad 2');
  });

  it('offers only available vehicles matching label and plate', () => {
    expect(offeredVehicles(fleet(), 'actros bg-v1').map((vehicle) => vehicle.id)).toEqual(['v1']);
    expect(offeredVehicles(fleet(), 'sprinter')).toEqual([]);
  });

  it('replaces the draft from a trip and picks the driver with its e-mail in any case', () => {
    const document = fleet();
    const trip = document.trips[0]!;
    const drivers = [
      { user_id: 'u-other', email: 'other@example.com' },
      { user_id: 'u-ana', email: 'ana@example.COM' },
    ];
    const { draft, driverId } = draftFromTrip(trip, document, drivers, 'Europe/Berlin');
    expect(driverId).toBe('u-ana');
    expect(draft.vehicle).toEqual({ label: 'Actros', plate: 'BG-v1' });
    expect(draft.cargo).toBe('Tiles; 800 kg; 2 pal.\nBoxes; 50 kg');
    expect([draft.startAt, draft.endAt, draft.notes]).toEqual([
      trip.startAt,
      trip.endAt,
      'Call ahead',
    ]);
    expect(draft.stops).toHaveLength(3);
    expect(draft.stops[0]).not.toHaveProperty('id');
    expect(draftFromTrip(trip, document, drivers.slice(0, 1), 'UTC').driverId).toBeNull();
  });
});
