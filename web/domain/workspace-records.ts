/**
 * Records of the fleet workspace: company details, vehicles, drivers and trips with their stops
 * and loads, and the per-leg capacity of a trip. Each validator accepts any JSON value and returns
 * a fresh record with its keys in a fixed order, or throws a `DomainError`.
 */
import {
  CARGO_CATEGORIES,
  CUSTOMS_OPTIONS,
  VEHICLE_TYPES,
  type CargoCategory,
  type CustomsOption,
  type VehicleType,
} from './enums';
import { fail, type DomainErrorCode } from './errors';
import { isKnownTimeZone } from './format';
import {
  checkSpaceMeasures,
  normalizeRoadRequirements,
  pickSpaceMeasures,
  type RoadRequirements,
  type SpaceMeasure,
  type SpaceMeasures,
} from './space';
import {
  MAX_QUANTITY,
  hasKey,
  hasKeysInOrder,
  readAll,
  instantTimeOf,
  isMissing,
  isPositiveMeasure,
  isRecord,
  own,
  requireChoice,
  requireEmail,
  requireIdentifier,
  requireList,
  requireNumberIn,
  requirePhone,
  requireRecord,
  requireUnique,
  type JsonRecord,
} from './validate';
import { optionalText, requiredText } from './workspace-fields';

export const VEHICLE_STATUSES = ['available', 'maintenance', 'inactive'] as const;
export type VehicleStatus = (typeof VEHICLE_STATUSES)[number];

export const DRIVER_LANGUAGES = ['sr', 'en', 'de'] as const;
export type DriverLanguage = (typeof DRIVER_LANGUAGES)[number];

export const DRIVER_AVAILABILITY = ['available', 'unavailable'] as const;
export type DriverAvailability = (typeof DRIVER_AVAILABILITY)[number];

export const STOP_KINDS = ['pickup', 'delivery'] as const;
export type StopKind = (typeof STOP_KINDS)[number];

/** Most stops, and most loads, of one trip. */
export const MAX_TRIP_STOPS = 100;
export const MAX_TRIP_LOADS = 100;

export interface Company {
  name: string;
  country: string;
  registrationNumber: string;
  address: string;
  email: string;
  phone: string;
}

export interface Vehicle extends SpaceMeasures {
  id: string;
  label: string;
  plate: string;
  country: string;
  type: VehicleType;
  roadRequirements?: RoadRequirements;
  payloadKg: number;
  palletSpaces: number | null;
  cargo: CargoCategory[];
  customs: CustomsOption[];
  status: VehicleStatus;
}

export interface Driver {
  id: string;
  name: string;
  email: string;
  phone: string;
  language: DriverLanguage;
  availability: DriverAvailability;
}

export interface TripStop {
  id: string;
  kind: StopKind;
  site: string;
  address: string;
  contactName: string;
  contactPhone: string;
  reference: string;
  notes: string;
}

export interface TripLoad extends SpaceMeasures {
  id: string;
  description: string;
  category: CargoCategory;
  kg: number;
  pallets: number | null;
  pickupId: string;
  deliveryId: string;
}

export interface Trip {
  id: string;
  vehicleId: string;
  driverId: string;
  startAt: string;
  endAt: string;
  timeZone: string;
  notes: string;
  createdAt: string;
  stops: TripStop[];
  loads: TripLoad[];
}

/** Capacity of one leg of a trip, between two consecutive stops. */
export interface TripLeg {
  floorM2: number | null;
  freeFloorM2: number | null;
  loadingMetres: number | null;
  freeLoadingMetres: number | null;
  volumeM3: number | null;
  freeVolumeM3: number | null;
  from: TripStop;
  to: TripStop;
  kg: number;
  pallets: number;
  freeKg: number;
  freePallets: number | null;
}

/** The vehicles and drivers a trip may name. */
export interface TripResources {
  vehicles: readonly Vehicle[];
  drivers: readonly Driver[];
}

const SHAPE: DomainErrorCode = 'invalid_backup';
const COUNTRY_PATTERN = /^[A-Z]{2}$/;
const TOLERANCE = 0.000001;

function record(value: unknown): JsonRecord {
  return requireRecord(value, SHAPE);
}

function text(input: JsonRecord, key: string, limit = 500): string {
  return requiredText(own(input, key), SHAPE, limit, 'required');
}

function optionalField(input: JsonRecord, key: string, limit = 500): string {
  return optionalText(own(input, key), SHAPE, limit);
}

function identifier(input: JsonRecord, key: string): string {
  return requireIdentifier(own(input, key), SHAPE, 'required');
}

function country(input: JsonRecord): string {
  const value = own(input, 'country');
  if (typeof value !== 'string') fail(SHAPE);
  if (!COUNTRY_PATTERN.test(value)) fail('invalid_choice');
  return value;
}

function amount(value: unknown, min = 0): number {
  return requireNumberIn(value, min, MAX_QUANTITY, 'invalid_number');
}

/** Null, or a whole amount from 1; the key itself must be present. */
function palletCount(input: JsonRecord, key: string): number | null {
  if (!hasKey(input, key)) fail('invalid_number');
  const value = own(input, key);
  if (value === null) return null;
  const count = amount(value, 1);
  if (!Number.isInteger(count)) fail('invalid_number');
  return count;
}

/** A list of at most `max` values, each one of `choices` (repeats are checked by the caller). */
function choiceList<T extends string>(value: unknown, choices: readonly T[], max: number): T[] {
  return requireList(value, max, SHAPE).map((entry) =>
    requireChoice(entry, choices, 'invalid_choice'),
  );
}

function dateTime(input: JsonRecord, key: string): string {
  return text(input, key);
}

/** Plate key: country, a colon and the plate in upper case without white space and hyphens. */
export function plateKey(vehicle: { country: string; plate: string }): string {
  return `${vehicle.country}:${vehicle.plate.toUpperCase().replace(/[\s-]+/g, '')}`;
}

export function validateCompany(value: unknown): Company {
  const input = record(value);
  const company: Company = {
    name: text(input, 'name'),
    country: country(input),
    registrationNumber: optionalField(input, 'registrationNumber'),
    address: text(input, 'address'),
    email: requireEmail(own(input, 'email'), SHAPE, 'invalid_email'),
    phone: requirePhone(own(input, 'phone'), SHAPE, 'invalid_phone'),
  };
  if (company.email === '' && company.phone === '') fail('required');
  return company;
}

export function validateVehicle(value: unknown): Vehicle {
  const input = record(value);
  const id = identifier(input, 'id');
  const label = text(input, 'label');
  const plate = text(input, 'plate');
  const vehicleCountry = country(input);
  const type = requireChoice(own(input, 'type'), VEHICLE_TYPES, 'invalid_choice');
  const measures = pickSpaceMeasures(input);
  const roadRequirements = isMissing(input, 'roadRequirements')
    ? undefined
    : normalizeRoadRequirements(own(input, 'roadRequirements'));
  const payloadKg = amount(own(input, 'payloadKg'), 0.001);
  const palletSpaces = palletCount(input, 'palletSpaces');
  const cargo = choiceList(own(input, 'cargo'), CARGO_CATEGORIES, CARGO_CATEGORIES.length);
  if (cargo.length === 0) fail('required');
  requireUnique(cargo, 'duplicate_id');
  const customs = choiceList(own(input, 'customs'), CUSTOMS_OPTIONS, CUSTOMS_OPTIONS.length);
  requireUnique(customs, 'duplicate_id');
  const status = requireChoice(own(input, 'status'), VEHICLE_STATUSES, 'invalid_choice');
  return {
    id,
    label,
    plate,
    country: vehicleCountry,
    type,
    ...measures,
    ...(roadRequirements === undefined ? {} : { roadRequirements }),
    payloadKg,
    palletSpaces,
    cargo,
    customs,
    status,
  };
}

export function validateDriver(value: unknown): Driver {
  const input = record(value);
  const id = identifier(input, 'id');
  const name = text(input, 'name');
  const email = requireEmail(own(input, 'email'), SHAPE, 'invalid_email');
  const phone = requirePhone(own(input, 'phone'), SHAPE, 'invalid_phone');
  if (email === '' && phone === '') fail('required');
  const language = requireChoice(own(input, 'language'), DRIVER_LANGUAGES, 'invalid_choice');
  const availability = requireChoice(
    own(input, 'availability'),
    DRIVER_AVAILABILITY,
    'invalid_choice',
  );
  return { id, name, email, phone, language, availability };
}

const STOP_KEYS = [
  'id',
  'kind',
  'site',
  'address',
  'contactName',
  'contactPhone',
  'reference',
  'notes',
] as const;
const LOAD_KEYS = [
  'id',
  'description',
  'category',
  'floorM2',
  'loadingMetres',
  'volumeM3',
  'kg',
  'pallets',
  'pickupId',
  'deliveryId',
] as const;
/** The space measures of a load may be left out. */
const LOAD_OPTIONAL = 0b111000;
const TRIP_KEYS = [
  'id',
  'vehicleId',
  'driverId',
  'startAt',
  'endAt',
  'timeZone',
  'notes',
  'createdAt',
  'stops',
  'loads',
] as const;

/*
 * Reading a backup text, the store is the only holder of the records that `JSON.parse` has just
 * built. Where such a record already is in normal form (its known keys only, in their order, and
 * values that the rules return unchanged), the rules hand it back as the normalised record instead
 * of building an equal copy: a document of a thousand long trips holds about a hundred thousand
 * stops and loads, and copying them costs more than checking them. `adopt` is set only on that
 * path; every other caller gets fresh records.
 */

function tripStop(value: unknown, adopt: boolean): TripStop {
  const input = record(value);
  const id = identifier(input, 'id');
  const kind = requireChoice(own(input, 'kind'), STOP_KINDS, 'invalid_choice');
  const site = optionalField(input, 'site');
  const address = text(input, 'address');
  const contactName = optionalField(input, 'contactName');
  const contactPhone = requirePhone(own(input, 'contactPhone'), SHAPE, 'invalid_phone');
  const reference = optionalField(input, 'reference');
  const notes = optionalField(input, 'notes', 5000);
  if (adopt && hasKeysInOrder(input, STOP_KEYS)) return input as unknown as TripStop;
  return { id, kind, site, address, contactName, contactPhone, reference, notes };
}

export function validateTripStop(value: unknown): TripStop {
  return tripStop(value, false);
}

/** A stated space measure: undefined when the key is absent, else null or a number in range. */
function statedMeasure(input: JsonRecord, key: SpaceMeasure): number | null | undefined {
  if (!hasKey(input, key)) return undefined;
  const entry = input[key];
  if (entry === null) return null;
  if (!isPositiveMeasure(entry)) fail('invalid_number');
  return entry as number;
}

function tripLoad(value: unknown, adopt: boolean): TripLoad {
  const input = record(value);
  const id = identifier(input, 'id');
  const description = text(input, 'description');
  const category = requireChoice(own(input, 'category'), CARGO_CATEGORIES, 'invalid_choice');
  const floorM2 = statedMeasure(input, 'floorM2');
  const loadingMetres = statedMeasure(input, 'loadingMetres');
  const volumeM3 = statedMeasure(input, 'volumeM3');
  const kg = amount(own(input, 'kg'), 0.001);
  const pallets = palletCount(input, 'pallets');
  const pickupId = identifier(input, 'pickupId');
  const deliveryId = identifier(input, 'deliveryId');
  if (adopt && hasKeysInOrder(input, LOAD_KEYS, LOAD_OPTIONAL)) return input as unknown as TripLoad;
  // One literal per set of stated measures: a record built in one step is smaller and quicker to
  // make than one grown key by key, and a document can hold a hundred thousand loads.
  const floor = floorM2 as number | null;
  const metres = loadingMetres as number | null;
  const volume = volumeM3 as number | null;
  switch (
    (floorM2 === undefined ? 0 : 1) |
    (loadingMetres === undefined ? 0 : 2) |
    (volumeM3 === undefined ? 0 : 4)
  ) {
    case 0:
      return { id, description, category, kg, pallets, pickupId, deliveryId };
    case 1:
      return { id, description, category, floorM2: floor, kg, pallets, pickupId, deliveryId };
    case 2:
      return {
        id,
        description,
        category,
        loadingMetres: metres,
        kg,
        pallets,
        pickupId,
        deliveryId,
      };
    case 4:
      return { id, description, category, volumeM3: volume, kg, pallets, pickupId, deliveryId };
    case 7:
      return {
        id,
        description,
        category,
        floorM2: floor,
        loadingMetres: metres,
        volumeM3: volume,
        kg,
        pallets,
        pickupId,
        deliveryId,
      };
    default: {
      // Two of the three measures: rare enough to be built key by key.
      const load = { id, description, category } as TripLoad;
      if (floorM2 !== undefined) load.floorM2 = floorM2;
      if (loadingMetres !== undefined) load.loadingMetres = loadingMetres;
      if (volumeM3 !== undefined) load.volumeM3 = volumeM3;
      return Object.assign(load, { kg, pallets, pickupId, deliveryId });
    }
  }
}

export function validateTripLoad(value: unknown): TripLoad {
  return tripLoad(value, false);
}

const knownZones = new Map<string, boolean>();
const KNOWN_ZONES_LIMIT = 256;

/** Whether the date formatter accepts a zone, remembered for the zones seen most. */
function acceptsTimeZone(zone: string): boolean {
  const cached = knownZones.get(zone);
  if (cached !== undefined) return cached;
  const accepted = isKnownTimeZone(zone);
  if (knownZones.size >= KNOWN_ZONES_LIMIT) knownZones.clear();
  knownZones.set(zone, accepted);
  return accepted;
}

/** The vehicles and drivers of a document by id, for reading many trips of it. */
export interface TripIndex {
  vehicles: ReadonlyMap<string, Vehicle>;
  drivers: ReadonlyMap<string, Driver>;
}

/**
 * A trip checked against the vehicles and drivers of its document: field rules, times, stops and
 * loads, the named vehicle and driver, then the capacity of every leg. `index` stands in for a
 * search of `resources` when the caller has made one (ids are then known to be unique).
 */
export function readTrip(
  value: unknown,
  resources: TripResources,
  index: TripIndex | null,
  adopt: boolean,
): Trip {
  const input = record(value);
  const id = identifier(input, 'id');
  const vehicleId = identifier(input, 'vehicleId');
  const driverId = identifier(input, 'driverId');
  const startAt = dateTime(input, 'startAt');
  const endAt = dateTime(input, 'endAt');
  const timeZone = text(input, 'timeZone');
  const notes = optionalField(input, 'notes', 5000);
  const createdAt = dateTime(input, 'createdAt');
  const start = instantTimeOf(startAt);
  const end = instantTimeOf(endAt);
  if (start === null || end === null || instantTimeOf(createdAt) === null) fail('invalid_dates');
  if (end <= start || !acceptsTimeZone(timeZone)) fail('invalid_dates');
  const rawStops = requireList(own(input, 'stops'), MAX_TRIP_STOPS, SHAPE);
  const rawLoads = requireList(own(input, 'loads'), MAX_TRIP_LOADS, SHAPE);
  if (rawStops.length < 2 || rawLoads.length === 0) fail('invalid_route');
  const stops = readAll(rawStops, tripStop, adopt);
  const loads = readAll(rawLoads, tripLoad, adopt);
  const vehicle =
    index === null
      ? resources.vehicles.find((candidate) => candidate.id === vehicleId)
      : index.vehicles.get(vehicleId);
  const driver =
    index === null
      ? resources.drivers.find((candidate) => candidate.id === driverId)
      : index.drivers.get(driverId);
  if (vehicle === undefined || driver === undefined) fail('missing_resource');
  walkLegs(stops, loads, vehicle, false, true);
  if (adopt && stops === rawStops && loads === rawLoads && hasKeysInOrder(input, TRIP_KEYS)) {
    return input as unknown as Trip;
  }
  return { id, vehicleId, driverId, startAt, endAt, timeZone, notes, createdAt, stops, loads };
}

/**
 * A trip checked against the vehicles and drivers of its document: field rules, times, stops and
 * loads, the named vehicle and driver, then the capacity of every leg.
 */
export function validateTrip(value: unknown, resources: TripResources): Trip {
  return readTrip(value, resources, null, false);
}

function numberOf(value: unknown, code: DomainErrorCode): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) fail(code);
  return value;
}

/** A measure as a number, or null for anything else (absent, null). */
function measureValue(value: unknown): number | null {
  return typeof value === 'number' ? value : null;
}

/** Null or absent as null; otherwise a finite number, else `invalid_number`. */
function optionalNumber(value: unknown): number | null {
  return value === null || value === undefined ? null : numberOf(value, 'invalid_number');
}

/** A measure stated by the vehicle minus what is on board, at least 0; null when either is unknown. */
function freeOf(capacity: number | null, used: number | null): number | null {
  return capacity === null || used === null ? null : Math.max(0, capacity - used);
}

/** A measure on board during a leg: null when a load on board does not state it. */
function usedOf(sum: number, known: boolean, capacity: number | null): number | null {
  if (capacity !== null && sum > capacity + TOLERANCE) fail('over_capacity');
  return known ? sum : null;
}

/**
 * The checks of `legCapacity`; the legs themselves are built only when `collect` is set, so that
 * validating a document does not build what it throws away. `loadsChecked` says that the loads
 * are records whose measures the load rules have already passed.
 */
function walkLegs(
  stops: readonly TripStop[],
  loads: readonly TripLoad[],
  vehicle: Vehicle,
  collect: boolean,
  loadsChecked: boolean,
): TripLeg[] {
  if (!Array.isArray(stops) || !Array.isArray(loads) || !isRecord(vehicle)) fail(SHAPE);
  checkSpaceMeasures(vehicle);
  if (!loadsChecked) for (const load of loads) checkSpaceMeasures(requireRecord(load, SHAPE));
  const position = new Map<unknown, number>();
  for (const stop of stops) {
    const id = requireRecord(stop, SHAPE).id;
    if (position.has(id)) fail('duplicate_id');
    position.set(id, position.size);
  }
  requireUnique(loads, 'duplicate_id', (load) => load.id);
  const payloadKg = numberOf(vehicle.payloadKg, 'invalid_number');
  const palletSpaces = optionalNumber(vehicle.palletSpaces);
  const floorCapacity = measureValue(vehicle.floorM2);
  const metresCapacity = measureValue(vehicle.loadingMetres);
  const volumeCapacity = measureValue(vehicle.volumeM3);

  // What each load brings on board, read once: a document of a thousand long trips holds
  // millions of load-and-leg pairs. A weight that is not a number is kept as NaN and refused
  // when the load is first summed, as a valid weight is never NaN.
  const count = loads.length;
  const boardAt = new Int32Array(count);
  const leaveAt = new Int32Array(count);
  const kgs = new Float64Array(count);
  const palletCounts = new Float64Array(count);
  const floors: (number | null)[] = new Array<number | null>(count);
  const metresList: (number | null)[] = new Array<number | null>(count);
  const volumes: (number | null)[] = new Array<number | null>(count);
  for (let index = 0; index < count; index += 1) {
    const load = loads[index] as TripLoad;
    const from = position.get(load.pickupId);
    const to = position.get(load.deliveryId);
    if (from === undefined || to === undefined || from >= to) fail('invalid_route');
    if (stops[from]?.kind !== 'pickup' || stops[to]?.kind !== 'delivery') fail('invalid_route');
    const floor = measureValue(load.floorM2);
    const metres = measureValue(load.loadingMetres);
    const volume = measureValue(load.volumeM3);
    if (floor !== null && floorCapacity === null) fail('unsupported_capacity');
    if (metres !== null && metresCapacity === null) fail('unsupported_capacity');
    if (volume !== null && volumeCapacity === null) fail('unsupported_capacity');
    const loadPallets = optionalNumber(load.pallets);
    if (loadPallets !== null && palletSpaces === null) fail('unsupported_capacity');
    boardAt[index] = from;
    leaveAt[index] = to;
    const kg = load.kg;
    kgs[index] = typeof kg === 'number' && Number.isFinite(kg) ? kg : Number.NaN;
    palletCounts[index] = loadPallets ?? 0;
    floors[index] = floor;
    metresList[index] = metres;
    volumes[index] = volume;
  }

  const legs: TripLeg[] = [];
  for (let leg = 0; leg + 1 < stops.length; leg += 1) {
    // Each sum adds the loads on board in their list order.
    let kg = 0;
    let pallets = 0;
    let floor = 0;
    let metres = 0;
    let volume = 0;
    let floorKnown = true;
    let metresKnown = true;
    let volumeKnown = true;
    for (let index = 0; index < count; index += 1) {
      if ((boardAt[index] as number) > leg || (leaveAt[index] as number) <= leg) continue;
      const loadKg = kgs[index] as number;
      if (Number.isNaN(loadKg)) fail('invalid_number');
      kg += loadKg;
      pallets += palletCounts[index] as number;
      const loadFloor = floors[index] as number | null;
      if (loadFloor === null) floorKnown = false;
      else floor += loadFloor;
      const loadMetres = metresList[index] as number | null;
      if (loadMetres === null) metresKnown = false;
      else metres += loadMetres;
      const loadVolume = volumes[index] as number | null;
      if (loadVolume === null) volumeKnown = false;
      else volume += loadVolume;
    }
    if (kg > payloadKg + TOLERANCE) fail('over_capacity');
    if (palletSpaces !== null && pallets > palletSpaces) fail('over_capacity');
    const floorM2 = usedOf(floor, floorKnown, floorCapacity);
    const loadingMetres = usedOf(metres, metresKnown, metresCapacity);
    const volumeM3 = usedOf(volume, volumeKnown, volumeCapacity);
    if (!collect) continue;
    legs.push({
      floorM2,
      freeFloorM2: freeOf(floorCapacity, floorM2),
      loadingMetres,
      freeLoadingMetres: freeOf(metresCapacity, loadingMetres),
      volumeM3,
      freeVolumeM3: freeOf(volumeCapacity, volumeM3),
      from: stops[leg] as TripStop,
      to: stops[leg + 1] as TripStop,
      kg,
      pallets,
      freeKg: Math.max(0, payloadKg - kg),
      freePallets: palletSpaces === null ? null : palletSpaces - pallets,
    });
  }
  return legs;
}

/**
 * The load on board and the space left on each leg of a trip (from each stop to the next).
 * Every load must be collected at a pickup stop before its delivery stop; a leg over the
 * vehicle's payload, pallet spaces or stated space fails with `over_capacity`.
 */
export function legCapacity(
  stops: readonly TripStop[],
  loads: readonly TripLoad[],
  vehicle: Vehicle,
): TripLeg[] {
  return walkLegs(stops, loads, vehicle, true, false);
}

/**
 * The other trips that share the trip's vehicle or driver and overlap it in time; intervals are
 * half-open, so a trip ending when another starts does not overlap it.
 */
export function overlappingTrips(trip: Trip, trips: readonly Trip[]): Trip[] {
  const start = instantTimeOf(trip.startAt);
  const end = instantTimeOf(trip.endAt);
  if (start === null || end === null) return [];
  return trips.filter((other) => {
    if (other.id === trip.id) return false;
    if (other.vehicleId !== trip.vehicleId && other.driverId !== trip.driverId) return false;
    const otherStart = instantTimeOf(other.startAt);
    const otherEnd = instantTimeOf(other.endAt);
    return otherStart !== null && otherEnd !== null && otherStart < end && start < otherEnd;
  });
}
