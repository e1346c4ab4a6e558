import { describe, expect, it } from 'vitest';
import { MAX_WORKSPACE_BYTES } from './enums';
import { DomainError } from './errors';
import { HEAVY_TEST_TIMEOUT_MS } from './test-support';
import {
  applyWorkspaceCommand,
  applyWorkspaceCommandText,
  applyWorkspaceCommandToNormal,
  emptyWorkspace,
  normalizeWorkspace,
  parseWorkspaceBackup,
  utf8ByteLength,
  validateWorkspace,
  type WorkspaceDocument,
} from './workspace';
import {
  SAMPLE_PHOTO_DATA,
  generateWorkspace,
  sampleCompany,
  sampleDriver,
  sampleListing,
  sampleLoad,
  sampleOffer,
  sampleStop,
  sampleTrip,
  sampleVehicle,
  sampleWorkspace,
} from './workspace-fixtures';
import {
  legCapacity,
  overlappingTrips,
  plateKey,
  validateCompany,
  validateDriver,
  validateTripLoad,
  validateTripStop,
  validateVehicle,
  type Trip,
} from './workspace-records';
import { instantTimeOf, isDay } from './validate';

// The instant rule as a pattern: the reference that the character reader must agree with.
const INSTANT_PATTERN = /^\d{4}-\d\d-\d\dT.*(?:Z|[+-]\d\d:\d\d)$/;
const matchesInstantRule = (text: string): boolean =>
  INSTANT_PATTERN.test(text) && isDay(text.slice(0, 10)) && !Number.isNaN(Date.parse(text));

const NOW = '2026-03-01T10:00:00Z';

function outcome(run: () => unknown): string {
  try {
    run();
    return 'ok';
  } catch (error) {
    if (error instanceof DomainError) return error.code;
    throw error;
  }
}

type Plain = Record<string, unknown>;

const listing = (file: Plain): Plain => ((file.market as Plain).listings as Plain[])[0] as Plain;
const place = (file: Plain): Plain => listing(file).origin as Plain;

describe('emptyWorkspace', () => {
  it('is a valid document at revision 0 that needs company details before any record', () => {
    const empty = emptyWorkspace(NOW);
    expect(outcome(() => validateWorkspace(empty))).toBe('ok');
    expect(empty).toMatchObject({ schemaVersion: 3, revision: 0, updatedAt: NOW, company: null });
    const vehicle = { type: 'vehicle', value: sampleVehicle() };
    expect(outcome(() => applyWorkspaceCommand(empty, vehicle, NOW))).toBe('missing_company');
    const withCompany = applyWorkspaceCommand(empty, { type: 'company', value: sampleCompany() });
    expect(applyWorkspaceCommand(withCompany, vehicle, NOW).vehicles).toHaveLength(1);
  });
});

describe('validateCompany', () => {
  it.each<[string, Plain, string]>([
    ['blank name', { name: ' ' }, 'required'],
    ['name not a text', { name: 5 }, 'invalid_backup'],
    ['lower-case country', { country: 'rs' }, 'invalid_choice'],
    ['missing country', { country: undefined }, 'invalid_backup'],
    ['missing registration number key', { registrationNumber: undefined }, 'invalid_backup'],
    ['address over 500 characters', { address: 'a'.repeat(501) }, 'invalid_backup'],
    ['e-mail without domain dot', { email: 'office@example' }, 'invalid_email'],
    ['missing e-mail key', { email: undefined }, 'invalid_backup'],
    ['phone with letters', { phone: '+381 ABC 123' }, 'invalid_phone'],
    ['neither e-mail nor phone', { email: '', phone: '' }, 'required'],
  ])('%s fails with %s', (_name, change, code) => {
    expect(outcome(() => validateCompany(sampleCompany(change)))).toBe(code);
  });

  it('counts text limits in characters, not UTF-16 units', () => {
    expect(outcome(() => validateCompany(sampleCompany({ address: '🚚'.repeat(500) })))).toBe('ok');
  });
});

describe('validateVehicle', () => {
  it('keeps only the space measures the record has, and its equipment only when given', () => {
    const bare = sampleVehicle({ extra: 1 });
    delete bare.loadingMetres;
    delete bare.volumeM3;
    const vehicle = validateVehicle({ ...bare, floorM2: null });
    expect(Object.keys(vehicle)).toEqual([
      'id',
      'label',
      'plate',
      'country',
      'type',
      'floorM2',
      'payloadKg',
      'palletSpaces',
      'cargo',
      'customs',
      'status',
    ]);
    expect(vehicle.floorM2).toBeNull();
    const equipped = validateVehicle(sampleVehicle({ roadRequirements: { equipment: ['crane'] } }));
    expect(Object.keys(equipped).indexOf('roadRequirements')).toBe(8);
  });

  it.each<[string, Plain, string]>([
    ['missing palletSpaces key', { palletSpaces: undefined }, 'invalid_number'],
    ['fractional pallet spaces', { palletSpaces: 12.5 }, 'invalid_number'],
    ['zero pallet spaces', { palletSpaces: 0 }, 'invalid_number'],
    ['zero payload', { payloadKg: 0 }, 'invalid_number'],
    ['payload as text', { payloadKg: '24000' }, 'invalid_number'],
    ['payload over 1,000,000', { payloadKg: 1_000_001 }, 'invalid_number'],
    ['NaN floor area', { floorM2: Number.NaN }, 'invalid_number'],
    ['zero volume', { volumeM3: 0 }, 'invalid_number'],
    ['no cargo category', { cargo: [] }, 'required'],
    ['repeated cargo category', { cargo: ['pallets', 'pallets'] }, 'duplicate_id'],
    ['unknown cargo category', { cargo: ['gold'] }, 'invalid_choice'],
    ['cargo not a list', { cargo: 'pallets' }, 'invalid_backup'],
    ['eight cargo entries', { cargo: Array(8).fill('pallets') }, 'invalid_backup'],
    ['repeated customs option', { customs: ['customs', 'customs'] }, 'duplicate_id'],
    ['unknown status', { status: 'broken' }, 'invalid_choice'],
    ['unknown type', { type: 'bike' }, 'invalid_choice'],
    ['blank id', { id: '' }, 'required'],
    ['id with a space', { id: 'v 1' }, 'invalid_backup'],
    ['id of 65 characters', { id: 'v'.repeat(65) }, 'invalid_backup'],
    ['bad country', { country: 'SRB' }, 'invalid_choice'],
    ['bad equipment', { roadRequirements: { equipment: ['wings'] } }, 'invalid_choice'],
  ])('%s fails with %s', (_name, change, code) => {
    expect(outcome(() => validateVehicle(sampleVehicle(change)))).toBe(code);
  });
});

describe('drivers, stops and loads', () => {
  it.each<[string, () => unknown, string]>([
    [
      'driver language fr',
      () => validateDriver(sampleDriver({ language: 'fr' })),
      'invalid_choice',
    ],
    [
      'driver on holiday',
      () => validateDriver(sampleDriver({ availability: 'away' })),
      'invalid_choice',
    ],
    ['driver without contact', () => validateDriver(sampleDriver({ phone: '' })), 'required'],
    ['driver as a list', () => validateDriver([sampleDriver()]), 'invalid_backup'],
    ['stop kind via', () => validateTripStop(sampleStop('s', 'via')), 'invalid_choice'],
    [
      'stop without address',
      () => validateTripStop(sampleStop('s', 'pickup', { address: '' })),
      'required',
    ],
    [
      'stop phone too short',
      () => validateTripStop(sampleStop('s', 'pickup', { contactPhone: '12' })),
      'invalid_phone',
    ],
    [
      'load without pallets key',
      () => validateTripLoad(sampleLoad('l', 'a', 'b', { pallets: undefined })),
      'invalid_number',
    ],
    [
      'load of 1.5 pallets',
      () => validateTripLoad(sampleLoad('l', 'a', 'b', { pallets: 1.5 })),
      'invalid_number',
    ],
    [
      'load of no weight',
      () => validateTripLoad(sampleLoad('l', 'a', 'b', { kg: 0 })),
      'invalid_number',
    ],
    [
      'load of unknown category',
      () => validateTripLoad(sampleLoad('l', 'a', 'b', { category: 'x' })),
      'invalid_choice',
    ],
    ['load with a blank pickup id', () => validateTripLoad(sampleLoad('l', ' ', 'b')), 'required'],
  ])('%s fails with %s', (_name, run, code) => {
    expect(outcome(run)).toBe(code);
  });

  // Every set of stated measures, given after the other keys and with an unknown key: the load
  // comes back with its known keys in order and the measures between category and kg.
  it.each([
    {},
    { floorM2: 1 },
    { loadingMetres: null },
    { volumeM3: 3 },
    { floorM2: 1, loadingMetres: 2 },
    { floorM2: null, volumeM3: 3 },
    { loadingMetres: 2, volumeM3: null },
    { volumeM3: 3, loadingMetres: 2, floorM2: 1 },
  ])('a load stating %j keeps those measures in their place', (measures) => {
    const load = validateTripLoad(sampleLoad('l', 'a', 'b', { note: 'x', ...measures }));
    const stated = ['floorM2', 'loadingMetres', 'volumeM3'].filter((key) => key in measures);
    expect(Object.keys(load)).toEqual([
      'id',
      'description',
      'category',
      ...stated,
      'kg',
      'pallets',
      'pickupId',
      'deliveryId',
    ]);
    for (const key of stated)
      expect(load).toHaveProperty(key, measures[key as keyof typeof measures]);
  });
});

describe('trips in a document', () => {
  const withTrip = (change: Plain): Plain => sampleWorkspace({ trips: [sampleTrip(change)] });

  it.each<[string, Plain, string]>([
    ['ending at the minute it starts', { endAt: '2026-03-02T06:00:00Z' }, 'invalid_dates'],
    ['ending before it starts', { endAt: '2026-03-01T06:00:00Z' }, 'invalid_dates'],
    ['unreadable start', { startAt: 'soon' }, 'invalid_dates'],
    ['unreadable creation', { createdAt: 'today' }, 'invalid_dates'],
    ['time zone Mars/Base', { timeZone: 'Mars/Base' }, 'invalid_dates'],
    ['missing start', { startAt: undefined }, 'invalid_backup'],
    ['blank time zone', { timeZone: ' ' }, 'required'],
    ['one stop', { stops: [sampleStop('s1', 'pickup')] }, 'invalid_route'],
    ['no load', { loads: [] }, 'invalid_route'],
    [
      '101 stops',
      { stops: Array.from({ length: 101 }, (_, i) => sampleStop(`s${i}`, 'pickup')) },
      'invalid_backup',
    ],
    ['stops not a list', { stops: {} }, 'invalid_backup'],
    ['unknown vehicle', { vehicleId: 'vehicle-9' }, 'missing_resource'],
    ['unknown driver', { driverId: 'driver-9' }, 'missing_resource'],
    ['delivery before pickup', { loads: [sampleLoad('l1', 's2', 's1')] }, 'invalid_route'],
    [
      'load picked up and delivered at one stop',
      { loads: [sampleLoad('l1', 's1', 's1')] },
      'invalid_route',
    ],
    [
      'load picked up at an unknown stop',
      { loads: [sampleLoad('l1', 'sX', 's2')] },
      'invalid_route',
    ],
    [
      'load collected at a delivery stop',
      { stops: [sampleStop('s1', 'delivery'), sampleStop('s2', 'delivery')] },
      'invalid_route',
    ],
    [
      'repeated stop id',
      { stops: [sampleStop('s1', 'pickup'), sampleStop('s1', 'delivery')] },
      'duplicate_id',
    ],
    [
      'repeated load id',
      { loads: [sampleLoad('l1', 's1', 's2'), sampleLoad('l1', 's1', 's2')] },
      'duplicate_id',
    ],
    [
      'load over the payload',
      { loads: [sampleLoad('l1', 's1', 's2', { kg: 24000.01 })] },
      'over_capacity',
    ],
    [
      '19 pallets on 18 spaces',
      { loads: [sampleLoad('l1', 's1', 's2', { pallets: 19 })] },
      'over_capacity',
    ],
    [
      'load over the floor area',
      { loads: [sampleLoad('l1', 's1', 's2', { floorM2: 15.01 })] },
      'over_capacity',
    ],
    ['notes over 5000', { notes: 'n'.repeat(5001) }, 'invalid_backup'],
  ])('a trip %s fails with %s', (_name, change, code) => {
    expect(outcome(() => validateWorkspace(withTrip(change)))).toBe(code);
  });

  it.each<[string, Plain, string]>([
    ['volume on a vehicle without volume', { volumeM3: null }, 'unsupported_capacity'],
    ['pallets on a vehicle without pallet spaces', { palletSpaces: null }, 'unsupported_capacity'],
  ])('a load stating %s fails with %s', (_name, vehicleChange, code) => {
    const document = sampleWorkspace({
      vehicles: [sampleVehicle(vehicleChange)],
      trips: [sampleTrip({ loads: [sampleLoad('l1', 's1', 's2', { volumeM3: 2 })] })],
    });
    expect(outcome(() => validateWorkspace(document))).toBe(code);
  });
});

describe('legCapacity', () => {
  const stops = ['A', 'B', 'C'].map((id, index) =>
    validateTripStop(sampleStop(id, index < 2 ? 'pickup' : 'delivery')),
  );
  const loads = (secondKg: number) => [
    validateTripLoad(sampleLoad('a-c', 'A', 'C', { kg: 10_000, pallets: null, floorM2: 4 })),
    validateTripLoad(sampleLoad('b-c', 'B', 'C', { kg: secondKg, pallets: 6 })),
  ];
  const vehicle = validateVehicle(sampleVehicle({ volumeM3: null }));

  it('fails on the leg where the loads on board pass the payload', () => {
    expect(outcome(() => legCapacity(stops, loads(15_000), vehicle))).toBe('over_capacity');
  });

  it('reports what is on board and what is free on every leg', () => {
    const legs = legCapacity(stops, loads(14_000), vehicle);
    expect(legs.map((leg) => [leg.from.id, leg.to.id])).toEqual([
      ['A', 'B'],
      ['B', 'C'],
    ]);
    expect(legs.map((leg) => [leg.kg, leg.freeKg, leg.pallets, leg.freePallets])).toEqual([
      [10_000, 14_000, 0, 18],
      [24_000, 0, 6, 12],
    ]);
    // A load on board that states no measure makes that measure of the leg unknown.
    expect(
      legs.map((leg) => [leg.floorM2, leg.freeFloorM2, leg.volumeM3, leg.freeVolumeM3]),
    ).toEqual([
      [4, 11, null, null],
      [null, null, null, null],
    ]);
    expect(Object.keys(legs[0] ?? {})).toEqual([
      'floorM2',
      'freeFloorM2',
      'loadingMetres',
      'freeLoadingMetres',
      'volumeM3',
      'freeVolumeM3',
      'from',
      'to',
      'kg',
      'pallets',
      'freeKg',
      'freePallets',
    ]);
  });

  it('takes a load off board at its delivery stop', () => {
    const route = [
      ['A', 'pickup'],
      ['B', 'delivery'],
      ['C', 'pickup'],
      ['D', 'delivery'],
    ].map(([id, kind]) => validateTripStop(sampleStop(id ?? '', kind ?? '')));
    const heavy = [
      validateTripLoad(sampleLoad('a-b', 'A', 'B', { kg: 20_000, pallets: 10 })),
      validateTripLoad(sampleLoad('c-d', 'C', 'D', { kg: 20_000, pallets: 10 })),
    ];
    const legs = legCapacity(route, heavy, vehicle);
    expect(legs.map((leg) => [leg.kg, leg.pallets])).toEqual([
      [20_000, 10],
      [0, 0],
      [20_000, 10],
    ]);
  });

  it('tolerates rounding in sums of fractional weights', () => {
    const fractional = [0.1, 0.2].map((kg, index) =>
      validateTripLoad(sampleLoad(`l${index}`, 'A', 'C', { kg, pallets: null })),
    );
    const small = validateVehicle(sampleVehicle({ payloadKg: 0.3 }));
    expect(outcome(() => legCapacity(stops, fractional, small))).toBe('ok');
  });

  // Which rule fails first when several are broken: legs are summed in stop order and a weight
  // is refused on the first leg that carries it, after every earlier leg has been checked.
  it.each<[string, Plain[], Plain, string]>([
    [
      'a leg over the payload before the leg of a weight that is not a number',
      [sampleLoad('a-c', 'A', 'C', { kg: 30_000 }), sampleLoad('b-c', 'B', 'C', { kg: 'heavy' })],
      {},
      'over_capacity',
    ],
    [
      'a weight that is not a number on the leg that is also over the payload',
      [sampleLoad('a-c', 'A', 'C', { kg: 30_000 }), sampleLoad('x', 'A', 'C', { kg: 'heavy' })],
      {},
      'invalid_number',
    ],
    [
      'a measure the vehicle lacks on a load listed before a load with a broken route',
      [sampleLoad('a-c', 'A', 'C', { volumeM3: 2 }), sampleLoad('c-a', 'C', 'A')],
      { volumeM3: null },
      'unsupported_capacity',
    ],
    [
      'a broken route on a load listed before a measure the vehicle lacks',
      [sampleLoad('c-a', 'C', 'A'), sampleLoad('a-c', 'A', 'C', { volumeM3: 2 })],
      { volumeM3: null },
      'invalid_route',
    ],
    [
      'pallets on a vehicle without pallet spaces, after its measures are checked',
      [sampleLoad('a-c', 'A', 'C', { pallets: 2, floorM2: 1 })],
      { palletSpaces: null, floorM2: null },
      'unsupported_capacity',
    ],
    [
      'a load measure out of range before repeated load ids',
      [sampleLoad('l', 'A', 'C'), sampleLoad('l', 'A', 'C', { floorM2: -1 })],
      {},
      'invalid_number',
    ],
    [
      'pallets over the spaces on the second leg only',
      [sampleLoad('a-c', 'A', 'C', { pallets: 10 }), sampleLoad('b-c', 'B', 'C', { pallets: 9 })],
      {},
      'over_capacity',
    ],
    [
      'a floor area over the vehicle on the second leg only',
      [
        sampleLoad('a-c', 'A', 'C', { floorM2: 10, pallets: null }),
        sampleLoad('b-c', 'B', 'C', { floorM2: 5.5, pallets: null }),
      ],
      {},
      'over_capacity',
    ],
  ])('%s', (_name, rawLoads, vehicleChanges, code) => {
    // The loads are handed over unchecked, as a caller of legCapacity may.
    const unchecked = rawLoads as never[];
    const truck = validateVehicle(sampleVehicle(vehicleChanges));
    expect(outcome(() => legCapacity(stops, unchecked, truck))).toBe(code);
  });
});

describe('document rules', () => {
  it.each<[string, Plain, string]>([
    ['schema version 4', { schemaVersion: 4 }, 'unsupported_backup'],
    ['schema version as text', { schemaVersion: '3' }, 'unsupported_backup'],
    ['fractional revision', { revision: 1.5 }, 'invalid_backup'],
    ['negative revision', { revision: -1 }, 'invalid_number'],
    ['revision over the limit', { revision: 1_000_001 }, 'invalid_number'],
    ['blank update time', { updatedAt: '' }, 'required'],
    ['unreadable update time', { updatedAt: 'yesterday' }, 'invalid_backup'],
    ['company as a list', { company: [] }, 'invalid_backup'],
    ['vehicles not a list', { vehicles: null }, 'invalid_backup'],
    ['1001 drivers', { drivers: Array(1001).fill(sampleDriver()) }, 'invalid_backup'],
    ['market missing', { market: undefined }, 'invalid_market'],
    [
      'a driver with the id of a vehicle',
      { drivers: [sampleDriver({ id: 'vehicle-1' })] },
      'duplicate_id',
    ],
    ['a trip with the id of a driver', { trips: [sampleTrip({ id: 'driver-1' })] }, 'duplicate_id'],
    [
      'two plates equal up to case, spaces and hyphens',
      {
        trips: [],
        vehicles: [
          sampleVehicle({ plate: 'bg-123 ab' }),
          sampleVehicle({ id: 'v2', plate: 'BG123AB' }),
        ],
      },
      'duplicate_plate',
    ],
    [
      'a listing without company',
      { company: null, vehicles: [], drivers: [], trips: [] },
      'missing_company',
    ],
    [
      'a listing bound to a removed vehicle',
      {
        market: {
          listings: [sampleListing({ kind: 'capacity', vehicleId: 'gone' })],
          offers: [],
          agreements: [],
        },
      },
      'linked_resource',
    ],
  ])('%s fails with %s', (_name, change, code) => {
    expect(outcome(() => validateWorkspace(sampleWorkspace(change)))).toBe(code);
  });

  it('allows the same plate under another country', () => {
    const vehicles = [
      sampleVehicle({ plate: 'BG 123-AB' }),
      sampleVehicle({ id: 'v2', plate: 'BG123AB', country: 'ME' }),
    ];
    expect(outcome(() => validateWorkspace(sampleWorkspace({ vehicles })))).toBe('ok');
    expect(plateKey({ country: 'RS', plate: 'bg 123-ab' })).toBe('RS:BG123AB');
  });
});

describe('applyWorkspaceCommand', () => {
  const base = (): WorkspaceDocument => normalizeWorkspace(sampleWorkspace());

  it('gives the next revision with the new time and leaves its input as it was', () => {
    const input = sampleWorkspace();
    const before = JSON.stringify(input);
    const next = applyWorkspaceCommand(
      input,
      { type: 'driver', value: sampleDriver({ id: 'd2' }) },
      NOW,
    );
    expect(JSON.stringify(input)).toBe(before);
    expect(next.revision).toBe(8);
    expect(next.updatedAt).toBe(NOW);
    expect(next.drivers.map((driver) => driver.id)).toEqual(['driver-1', 'd2']);
  });

  it('gives with its result the JSON text of that result, for the store to write', () => {
    const input = base();
    const command = { type: 'vehicle', value: sampleVehicle({ label: 'Renamed' }) };
    const { document, text } = applyWorkspaceCommandText(input, command, NOW);
    expect(document).toEqual(applyWorkspaceCommand(input, command, NOW));
    expect(text).toBe(JSON.stringify(document));
    expect(parseWorkspaceBackup(text)).toEqual(document);
  });

  it('replaces a record with the same id in its place', () => {
    const document = normalizeWorkspace(
      sampleWorkspace({ vehicles: [sampleVehicle(), sampleVehicle({ id: 'v2', plate: 'NS 1' })] }),
    );
    const next = applyWorkspaceCommand(
      document,
      { type: 'vehicle', value: sampleVehicle({ label: 'Renamed' }) },
      NOW,
    );
    expect(next.vehicles.map((vehicle) => [vehicle.id, vehicle.label])).toEqual([
      ['vehicle-1', 'Renamed'],
      ['v2', 'Truck 1'],
    ]);
  });

  it('refuses a change at the revision limit', () => {
    const document = normalizeWorkspace(sampleWorkspace({ revision: 1_000_000 }));
    const command = { type: 'company', value: sampleCompany({ name: 'Renamed' }) };
    expect(outcome(() => applyWorkspaceCommand(document, command, NOW))).toBe('invalid_number');
  });

  it.each<[string, Plain, Plain, string]>([
    [
      'a driver who is unavailable',
      {},
      { drivers: [sampleDriver({ availability: 'unavailable' })] },
      'resource_unavailable',
    ],
    [
      'a vehicle in maintenance',
      {},
      { vehicles: [sampleVehicle({ status: 'maintenance' })] },
      'resource_unavailable',
    ],
    ['a vehicle that does not exist', { vehicleId: 'vehicle-9' }, {}, 'resource_unavailable'],
    ['available resources', { id: 'trip-2' }, {}, 'ok'],
    ['a blank start', { id: 'trip-2', startAt: '' }, {}, 'invalid_dates'],
    ['a blank finish', { id: 'trip-2', endAt: ' ' }, {}, 'invalid_dates'],
  ])('saving a trip with %s gives %s', (_name, tripChange, documentChange, code) => {
    const document = sampleWorkspace(documentChange);
    const command = { type: 'trip', value: sampleTrip(tripChange) };
    expect(outcome(() => applyWorkspaceCommand(document, command, NOW))).toBe(code);
  });

  it.each<[string, Plain, string]>([
    ['a driver used by a trip', { entity: 'drivers', id: 'driver-1' }, 'linked_resource'],
    ['a vehicle used by a trip', { entity: 'vehicles', id: 'vehicle-1' }, 'linked_resource'],
    ['a trip', { entity: 'trips', id: 'trip-1' }, 'ok'],
    ['a company', { entity: 'company', id: 'x' }, 'invalid_choice'],
  ])('removing %s gives %s', (_name, change, code) => {
    const command = { type: 'remove', ...change };
    expect(outcome(() => applyWorkspaceCommand(base(), command, NOW))).toBe(code);
  });

  it('removes a driver once no trip uses it, and refuses to drop a vehicle a listing is bound to', () => {
    let document = applyWorkspaceCommand(
      base(),
      { type: 'remove', entity: 'trips', id: 'trip-1' },
      NOW,
    );
    document = applyWorkspaceCommand(
      document,
      { type: 'remove', entity: 'drivers', id: 'driver-1' },
      NOW,
    );
    expect(document.drivers).toEqual([]);
    expect(document.revision).toBe(9);
    const bound = normalizeWorkspace(
      sampleWorkspace({
        trips: [],
        market: {
          listings: [sampleListing({ kind: 'capacity', vehicleId: 'vehicle-1' })],
          offers: [],
          agreements: [],
        },
      }),
    );
    const remove = { type: 'remove', entity: 'vehicles', id: 'vehicle-1' };
    expect(outcome(() => applyWorkspaceCommand(bound, remove, NOW))).toBe('linked_resource');
  });

  it.each<[string, unknown, string]>([
    ['an unknown type', { type: 'fleet' }, 'invalid_choice'],
    ['no command', null, 'invalid_backup'],
    [
      'a vehicle that breaks a rule',
      { type: 'vehicle', value: sampleVehicle({ cargo: [] }) },
      'required',
    ],
    [
      'a vehicle whose plate is taken',
      { type: 'vehicle', value: sampleVehicle({ id: 'v2' }) },
      'duplicate_plate',
    ],
    [
      'a driver with the id of a vehicle',
      { type: 'driver', value: sampleDriver({ id: 'vehicle-1' }) },
      'duplicate_id',
    ],
  ])('%s fails with %s', (_name, command, code) => {
    expect(outcome(() => applyWorkspaceCommand(base(), command, NOW))).toBe(code);
  });

  // A document of 20 MB takes a few seconds to build and check twice, far more on a busy machine.
  it(
    'refuses a change that would make the document larger than the limit',
    { timeout: HEAVY_TEST_TIMEOUT_MS },
    () => {
      // Few records with long notes reach the limit with the least work.
      const large = normalizeWorkspace(
        generateWorkspace({
          records: 40,
          stopsPerTrip: 100,
          targetBytes: MAX_WORKSPACE_BYTES - 100,
        }),
      );
      expect(utf8ByteLength(JSON.stringify(large))).toBeGreaterThan(MAX_WORKSPACE_BYTES - 200);
      const command = { type: 'company', value: sampleCompany({ address: 'x'.repeat(300) }) };
      expect(outcome(() => applyWorkspaceCommand(large, command, NOW))).toBe('backup_too_large');
      expect(
        outcome(() =>
          applyWorkspaceCommand(large, { type: 'company', value: sampleCompany() }, NOW),
        ),
      ).toBe('ok');
    },
  );
});

describe('applyWorkspaceCommandToNormal', () => {
  // The store's path: the document is the one it holds for the next operation, so a command
  // must neither change it nor give another answer than the checked path.
  const held = (): WorkspaceDocument =>
    normalizeWorkspace(
      sampleWorkspace({
        vehicles: [sampleVehicle(), sampleVehicle({ id: 'v2', plate: 'NS 1' })],
        market: {
          listings: [sampleListing({ kind: 'capacity', vehicleId: 'v2', version: 2 })],
          offers: [],
          agreements: [],
        },
      }),
    );

  it.each<[string, unknown]>([
    ['a vehicle renamed in place', { type: 'vehicle', value: sampleVehicle({ label: 'Renamed' }) }],
    ['a new driver', { type: 'driver', value: sampleDriver({ id: 'd2' }) }],
    ['the company changed', { type: 'company', value: sampleCompany({ name: 'Renamed' }) }],
    ['the company removed', { type: 'company', value: null }],
    ['a trip changed', { type: 'trip', value: sampleTrip({ notes: 'Gate 4' }) }],
    ['a trip removed', { type: 'remove', entity: 'trips', id: 'trip-1' }],
    ['a vehicle a listing is bound to removed', { type: 'remove', entity: 'vehicles', id: 'v2' }],
    ['a vehicle that breaks a rule', { type: 'vehicle', value: sampleVehicle({ cargo: [] }) }],
    ['a plate taken', { type: 'vehicle', value: sampleVehicle({ id: 'v3', plate: 'NS 1' }) }],
    ['an unknown type', { type: 'fleet' }],
    ['no command', null],
    [
      'a listing archived (changed in place by the exchange)',
      { type: 'market_archive', id: 'listing-1', archived: true, expectedVersion: 2 },
    ],
  ])('%s: the checked path’s answer, and the held document as it was', (_name, command) => {
    const document = held();
    const before = JSON.stringify(document);
    let expected: unknown;
    try {
      expected = applyWorkspaceCommandText(held(), command, NOW);
    } catch (error) {
      expected = error;
    }
    let actual: unknown;
    try {
      actual = applyWorkspaceCommandToNormal(document, command, NOW);
    } catch (error) {
      actual = error;
    }
    expect(actual).toEqual(expected);
    expect(JSON.stringify(document)).toBe(before);
  });
});

describe('parseWorkspaceBackup', () => {
  it('returns a normalised document with known fields only, in order, keeping revision and time', () => {
    const file = sampleWorkspace({ revision: 41, extra: { nested: true } });
    (file.company as Plain).vat = 'x';
    const trip = (file.trips as Plain[])[0] as Plain;
    (trip.stops as Plain[])[0] = { ...sampleStop('s1', 'pickup'), gps: [1, 2] };
    const document = parseWorkspaceBackup(JSON.stringify(file));
    expect(Object.keys(document)).toEqual([
      'schemaVersion',
      'revision',
      'updatedAt',
      'market',
      'company',
      'vehicles',
      'drivers',
      'trips',
    ]);
    expect(document.revision).toBe(41);
    expect(document.updatedAt).toBe('2026-03-01T09:30:00Z');
    expect(Object.keys(document.company ?? {})).not.toContain('vat');
    expect(Object.keys(document.trips[0]?.stops[0] ?? {})).toHaveLength(8);
    expect(parseWorkspaceBackup(JSON.stringify(document))).toEqual(document);
  });

  // Records already in normal form come back as read; these differ from it only in a value the
  // rules spell differently, and must come back as a separate reading of the same value does.
  it.each<[string, (file: Plain) => void]>([
    [
      'a postal code in lower case with spaces',
      (file) => {
        place(file).postalCode = ' rs-11000 ';
      },
    ],
    [
      'an empty postal code',
      (file) => {
        place(file).postalCode = '';
      },
    ],
    [
      'a payment term given as null',
      (file) => {
        listing(file).askingPrice = { amountMinor: 100, currency: 'EUR', paymentDays: null };
      },
    ],
    [
      'an empty vehicle type',
      (file) => {
        listing(file).vehicleType = '';
      },
    ],
    [
      'no photo list',
      (file) => {
        Reflect.deleteProperty(listing(file), 'photos');
      },
    ],
    [
      'a forwarding quote given as null',
      (file) => {
        ((file.market as Plain).offers as Plain[])[0]!.forwardingQuote = null;
      },
    ],
    [
      'road equipment given as null',
      (file) => {
        (file.vehicles as Plain[])[0]!.roadRequirements = null;
      },
    ],
    [
      'a load measure after the other keys',
      (file) => {
        ((file.trips as Plain[])[0]!.loads as Plain[])[0]!.volumeM3 = 2;
      },
    ],
  ])('reads %s into its normal form', (_name, change) => {
    const file = sampleWorkspace({
      market: {
        listings: [
          sampleListing({ photos: [{ id: 'p', dataUrl: SAMPLE_PHOTO_DATA, width: 8, height: 6 }] }),
        ],
        offers: [sampleOffer()],
        agreements: [],
      },
    });
    change(file);
    const text = JSON.stringify(file);
    const document = parseWorkspaceBackup(text);
    const separate = normalizeWorkspace(JSON.parse(text));
    expect(JSON.stringify(document)).toBe(JSON.stringify(separate));
    expect(document).toStrictEqual(separate);
    expect(JSON.stringify(document)).not.toBe(text);
  });

  it('restores schema version 1 with an empty market and version 2 with its market', () => {
    const v1 = sampleWorkspace({ schemaVersion: 1, market: { listings: 'dropped anyway' } });
    const restored = parseWorkspaceBackup(JSON.stringify(v1));
    expect(restored.schemaVersion).toBe(3);
    expect(restored.market).toEqual({ listings: [], offers: [], agreements: [] });
    expect(restored.vehicles).toHaveLength(1);
    expect(restored.company?.name).toBe('Lornavi Test d.o.o.');

    const v1WithoutMarket = sampleWorkspace({ schemaVersion: 1 });
    delete v1WithoutMarket.market;
    expect(outcome(() => parseWorkspaceBackup(JSON.stringify(v1WithoutMarket)))).toBe('ok');

    const v2 = parseWorkspaceBackup(JSON.stringify(sampleWorkspace({ schemaVersion: 2 })));
    expect(v2.schemaVersion).toBe(3);
    expect(v2.market.listings).toHaveLength(1);
  });

  it.each<[string, unknown, string]>([
    ['version 4', JSON.stringify(sampleWorkspace({ schemaVersion: 4 })), 'unsupported_backup'],
    ['version 0', JSON.stringify(sampleWorkspace({ schemaVersion: 0 })), 'unsupported_backup'],
    [
      'no version',
      JSON.stringify(sampleWorkspace({ schemaVersion: undefined })),
      'unsupported_backup',
    ],
    ['an array', '[]', 'invalid_backup'],
    ['null', 'null', 'invalid_backup'],
    ['a number', '3', 'invalid_backup'],
    ['text that is not JSON', '{"schemaVersion": 3,', 'invalid_backup'],
    ['an empty text', '', 'invalid_backup'],
    ['something that is not a text', { schemaVersion: 3 }, 'invalid_backup'],
    [
      'a version 2 file with a broken market',
      JSON.stringify(sampleWorkspace({ schemaVersion: 2, market: {} })),
      'invalid_market',
    ],
  ])('refuses %s with %s', (_name, text, code) => {
    expect(outcome(() => parseWorkspaceBackup(text))).toBe(code);
  });

  it('measures the limit in UTF-8 bytes, before reading the JSON', () => {
    // 10,000,001 two-byte characters: half the limit in UTF-16 units, over it in bytes.
    const wide = `"${'é'.repeat(10_000_000)}"`;
    expect(wide.length).toBeLessThan(MAX_WORKSPACE_BYTES);
    expect(outcome(() => parseWorkspaceBackup(wide))).toBe('backup_too_large');
    expect(outcome(() => parseWorkspaceBackup(' '.repeat(MAX_WORKSPACE_BYTES + 1)))).toBe(
      'backup_too_large',
    );
  });

  it('reads a __proto__ key as an unknown field without touching any prototype', () => {
    const text = JSON.stringify(sampleWorkspace()).replace(
      '"schemaVersion":3',
      '"__proto__":{"polluted":true,"schemaVersion":4},"schemaVersion":3',
    );
    const document = parseWorkspaceBackup(text);
    expect(Object.prototype.hasOwnProperty.call(document, '__proto__')).toBe(false);
    expect(Object.getPrototypeOf(document)).toBe(Object.prototype);
    expect(({} as Plain).polluted).toBeUndefined();
  });

  it('survives deeply nested unknown content', () => {
    const nested = '['.repeat(100_000) + ']'.repeat(100_000);
    const text = JSON.stringify(sampleWorkspace()).replace('{', `{"deep":${nested},`);
    expect(outcome(() => parseWorkspaceBackup(text))).toBe('ok');
  });

  it('reads a large generated workspace', () => {
    const document = generateWorkspace({ records: 50, stopsPerTrip: 12, targetBytes: 2_000_000 });
    const text = JSON.stringify(document);
    expect(utf8ByteLength(text)).toBeGreaterThan(1_900_000);
    expect(parseWorkspaceBackup(text)).toEqual(document);
  });
});

describe('overlappingTrips', () => {
  const trip = (id: string, startAt: string, endAt: string, change: Partial<Trip> = {}): Trip =>
    ({ ...sampleTrip({ id, startAt, endAt }), ...change }) as unknown as Trip;
  const current = trip('t0', '2026-03-02T08:00:00Z', '2026-03-02T12:00:00Z');

  it.each<[string, Trip, boolean]>([
    ['ending when it starts', trip('t1', '2026-03-02T06:00:00Z', '2026-03-02T08:00:00Z'), false],
    ['starting when it ends', trip('t1', '2026-03-02T12:00:00Z', '2026-03-02T14:00:00Z'), false],
    ['overlapping its end', trip('t1', '2026-03-02T11:59:00Z', '2026-03-02T14:00:00Z'), true],
    [
      'inside it, another zone',
      trip('t1', '2026-03-02T10:00:00+01:00', '2026-03-02T10:30:00+01:00'),
      true,
    ],
    [
      'overlapping with only the driver shared',
      trip('t1', '2026-03-02T09:00:00Z', '2026-03-02T10:00:00Z', { vehicleId: 'other' }),
      true,
    ],
    [
      'overlapping with nothing shared',
      trip('t1', '2026-03-02T09:00:00Z', '2026-03-02T10:00:00Z', { vehicleId: 'x', driverId: 'y' }),
      false,
    ],
    ['the same trip', trip('t0', '2026-03-02T09:00:00Z', '2026-03-02T10:00:00Z'), false],
  ])('another trip %s overlaps: %s', (_name, other, expected) => {
    expect(overlappingTrips(current, [other])).toEqual(expected ? [other] : []);
  });
});

describe('trip times and the update time', () => {
  // Date.parse alone takes all of these: a bare number, a month name, a day that rolls over.
  const unreadable = ['1', 'March 7', '2026-02-30T10:00', '2026-03-02T10:00:00'];
  const fields: Array<[string, (value: string) => Plain, string]> = [
    [
      'startAt',
      (startAt) => sampleWorkspace({ trips: [sampleTrip({ startAt })] }),
      'invalid_dates',
    ],
    ['endAt', (endAt) => sampleWorkspace({ trips: [sampleTrip({ endAt })] }), 'invalid_dates'],
    [
      'createdAt',
      (createdAt) => sampleWorkspace({ trips: [sampleTrip({ createdAt })] }),
      'invalid_dates',
    ],
    ['updatedAt', (updatedAt) => sampleWorkspace({ updatedAt }), 'invalid_backup'],
  ];
  const cases = fields.flatMap(([field, build, code]) => [
    ...unreadable.map((value) => [field, value, build, code] as const),
    [field, '', build, 'required'] as const,
  ]);

  it.each(cases)('%s %j is refused', (_field, value, build, code) => {
    expect(outcome(() => normalizeWorkspace(build(value)))).toBe(code);
    expect(outcome(() => parseWorkspaceBackup(JSON.stringify(build(value))))).toBe(code);
  });

  it('keeps readable instants as written, zone and fraction included', () => {
    const trip = {
      startAt: '2026-03-02T07:00:00+01:00',
      endAt: '2026-03-02T20:00:00.500+02:00',
      createdAt: '2026-03-01T09:00:00.250Z',
    };
    const updatedAt = '2026-03-01T10:30:00-01:00';
    const document = normalizeWorkspace(sampleWorkspace({ updatedAt, trips: [sampleTrip(trip)] }));
    expect(document.updatedAt).toBe(updatedAt);
    expect(document.trips[0]).toMatchObject(trip);
  });
});

describe('utf8ByteLength', () => {
  // Texts are encoded in slices of 65,536 units; the long cases straddle a slice boundary.
  const boundary = 'a'.repeat((1 << 16) - 1);
  it.each([
    ['ASCII', 'plain'],
    ['Latin letters with diacritics', 'Šarić čžđ'],
    ['a surrogate pair and BMP symbols', '🚚 → €'],
    ['a lone high surrogate', '\ud800 lone'],
    ['a lone low surrogate at the end', 'end \udc00'],
    ['the empty text', ''],
    ['a pair across a slice boundary', `${boundary}🚚 after`],
    ['a lone high surrogate at a slice end', `${boundary}\ud800x`],
    ['several slices of mixed text', `${boundary}${boundary}é`.repeat(3)],
  ])('counts %s as the encoder does', (_name, text) => {
    expect(utf8ByteLength(text)).toBe(new TextEncoder().encode(text).length);
  });
});

describe('instantTimeOf', () => {
  it.each([
    ['2026-03-01T10:00:00Z', Date.UTC(2026, 2, 1, 10)],
    ['2026-03-01T10:00:00.250+01:00', Date.UTC(2026, 2, 1, 9, 0, 0, 250)],
    ['2026-03-01T10:00-05:30', Date.UTC(2026, 2, 1, 15, 30)],
  ])('reads %s', (text, time) => {
    expect(instantTimeOf(text)).toBe(time);
  });

  it.each([
    ['no zone', '2026-03-01T10:00:00'],
    ['a space for the T', '2026-03-01 10:00:00Z'],
    ['a one-digit month', '2026-3-01T10:00:00Z'],
    ['a line break inside', '2026-03-01T10:00\n:00Z'],
    ['a zone without colon', '2026-03-01T10:00:00+0100'],
    ['a date only', '2026-03-01'],
    ['a day the month does not have', '2026-02-30T10:00:00Z'],
    ['the 31st of April', '2026-04-31T10:00:00+02:00'],
    ['month 13', '2026-13-01T10:00:00Z'],
    ['day 00', '2026-03-00T10:00:00Z'],
    ['a sign in the year', '+026-03-01T10:00:00Z'],
    ['a letter in the zone', '2026-03-01T10:00:00+0a:00'],
    ['not a text', 20260301],
  ])('refuses %s', (_name, value) => {
    expect(instantTimeOf(value)).toBeNull();
  });

  it('agrees with the instant pattern on texts near the form', () => {
    const pieces = [
      '2026',
      '-',
      '03',
      '01',
      'T',
      '10:00',
      ':00',
      '.5',
      'Z',
      '+01:00',
      '-1',
      '\n',
      'x',
      ' ',
    ];
    const starts = [
      '2026-03-01T',
      '',
      '2026-02-30T',
      '2024-02-29T',
      '2023-02-29T',
      '2026-04-31T',
      '2026-13-01T',
      '2026-00-10T',
    ];
    let state = 17;
    const next = (): number => {
      state = (state * 1103515245 + 12345) % 2147483648;
      return state / 2147483648;
    };
    for (let run = 0; run < 5000; run += 1) {
      let text = starts[run % starts.length] as string;
      const count = Math.floor(next() * 6);
      for (let piece = 0; piece < count; piece += 1) {
        text += pieces[Math.floor(next() * pieces.length)];
      }
      expect(instantTimeOf(text) !== null, text).toBe(matchesInstantRule(text));
    }
  });
});
