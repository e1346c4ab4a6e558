/**
 * Sample records of the workspace and the local exchange, valid as they stand, for tests and
 * benchmarks. Each builder returns a fresh plain object; callers change fields to break one rule.
 */
import { MAX_WORKSPACE_BYTES } from './enums';

type Plain = Record<string, unknown>;

export const SAMPLE_NOW = '2026-03-01T10:00:00Z';

/** A valid JPEG data address (the bytes need not decode). */
export const SAMPLE_PHOTO_DATA = 'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2w==';

export function samplePlace(overrides: Plain = {}): Plain {
  return {
    place: 'Beograd',
    country: 'RS',
    postalCode: '11000',
    kind: 'address',
    contactName: 'Ana',
    phone: '+381 11 123 4567',
    reference: '',
    notes: '',
    ...overrides,
  };
}

export function sampleListing(overrides: Plain = {}): Plain {
  return {
    id: 'listing-1',
    kind: 'cargo',
    title: 'Pallets to Novi Sad',
    origin: samplePlace(),
    destination: samplePlace({ place: 'Novi Sad', postalCode: '21000' }),
    fromDate: '2026-03-02',
    untilDate: '2026-03-04',
    mode: 'road',
    service: 'groupage',
    categories: ['pallets'],
    askingPrice: { amountMinor: 25000, currency: 'EUR' },
    kg: 1200,
    pallets: 4,
    volumeM3: 8,
    customs: 'non_customs',
    customsParty: 'carrier',
    vehicleId: null,
    contactName: 'Ana Petrović',
    contactPhone: '+381 64 123 4567',
    contactEmail: 'ana@example.rs',
    container: '',
    notes: '',
    photos: [],
    version: 1,
    archived: false,
    createdAt: '2026-02-28T08:00:00Z',
    updatedAt: '2026-02-28T08:00:00Z',
    ...overrides,
  };
}

export function sampleOffer(overrides: Plain = {}): Plain {
  return {
    id: 'offer-1',
    listingId: 'listing-1',
    listingVersion: 1,
    previousId: null,
    direction: 'received',
    counterparty: 'Prevoz d.o.o.',
    amountMinor: 24000,
    currency: 'EUR',
    tax: 'excluded',
    paymentMethod: 'bank',
    paymentTrigger: 'invoice',
    paymentDays: 30,
    payer: 'Shipper d.o.o.',
    payee: 'Prevoz d.o.o.',
    cashDetails: '',
    validUntil: '2026-03-10T18:00:00Z',
    scope: 'Loading, transport and unloading',
    excluded: '',
    notes: '',
    version: 1,
    createdAt: '2026-02-28T09:00:00Z',
    ...overrides,
  };
}

export function sampleCompany(overrides: Plain = {}): Plain {
  return {
    name: 'Lornavi Test d.o.o.',
    country: 'RS',
    registrationNumber: '12345678',
    address: 'Bulevar 1, Beograd',
    email: 'office@example.rs',
    phone: '',
    ...overrides,
  };
}

export function sampleVehicle(overrides: Plain = {}): Plain {
  return {
    id: 'vehicle-1',
    label: 'Truck 1',
    plate: 'BG 123-AB',
    country: 'RS',
    type: 'rigid',
    floorM2: 15,
    loadingMetres: 6,
    volumeM3: 40,
    payloadKg: 24000,
    palletSpaces: 18,
    cargo: ['pallets', 'machines'],
    customs: ['non_customs'],
    status: 'available',
    ...overrides,
  };
}

export function sampleDriver(overrides: Plain = {}): Plain {
  return {
    id: 'driver-1',
    name: 'Marko',
    email: '',
    phone: '+381 63 111 222',
    language: 'sr',
    availability: 'available',
    ...overrides,
  };
}

export function sampleStop(id: string, kind: string, overrides: Plain = {}): Plain {
  return {
    id,
    kind,
    site: '',
    address: `Address of ${id}`,
    contactName: '',
    contactPhone: '',
    reference: '',
    notes: '',
    ...overrides,
  };
}

export function sampleLoad(
  id: string,
  pickupId: string,
  deliveryId: string,
  overrides: Plain = {},
): Plain {
  return {
    id,
    description: `Load ${id}`,
    category: 'pallets',
    kg: 1000,
    pallets: 2,
    pickupId,
    deliveryId,
    ...overrides,
  };
}

export function sampleTrip(overrides: Plain = {}): Plain {
  return {
    id: 'trip-1',
    vehicleId: 'vehicle-1',
    driverId: 'driver-1',
    startAt: '2026-03-02T06:00:00Z',
    endAt: '2026-03-02T18:00:00Z',
    timeZone: 'Europe/Belgrade',
    notes: '',
    createdAt: '2026-03-01T09:00:00Z',
    stops: [sampleStop('s1', 'pickup'), sampleStop('s2', 'delivery')],
    loads: [sampleLoad('l1', 's1', 's2')],
    ...overrides,
  };
}

/** A valid document with one of each record, one listing and one offer on it. */
export function sampleWorkspace(overrides: Plain = {}): Plain {
  return {
    schemaVersion: 3,
    revision: 7,
    updatedAt: '2026-03-01T09:30:00Z',
    market: { listings: [sampleListing()], offers: [sampleOffer()], agreements: [] },
    company: sampleCompany(),
    vehicles: [sampleVehicle()],
    drivers: [sampleDriver()],
    trips: [sampleTrip()],
    ...overrides,
  };
}

function filler(length: number, seed: number): string {
  const words = ['pallets', 'ramp', 'call ahead', 'gate B', 'ADR', 'tail lift', 'dock 4'];
  let text = '';
  for (let index = seed; text.length < length; index += 1) {
    text += `${words[index % words.length]} `;
  }
  return text.slice(0, length).trimEnd().padEnd(length, '.');
}

export interface GeneratedWorkspaceOptions {
  /** Records per list: vehicles, drivers, trips and listings (offers are five per listing). */
  records: number;
  stopsPerTrip: number;
  /** Largest JSON text in UTF-8 bytes; free room is filled with trip and stop notes. */
  targetBytes?: number;
}

/**
 * A large, valid document in the shape a busy company's workspace has: full lists of vehicles,
 * drivers, multi-stop trips, listings with offer chains and agreements, then notes up to
 * `targetBytes`.
 */
export function generateWorkspace(options: GeneratedWorkspaceOptions): Plain {
  const { records, stopsPerTrip } = options;
  const vehicles = Array.from({ length: records }, (_, index) =>
    sampleVehicle({
      id: `v${index}`,
      label: `Truck ${index}`,
      plate: `BG ${1000 + index}-${String.fromCharCode(65 + (index % 26))}Č`,
      floorM2: 80,
      payloadKg: 40000,
      palletSpaces: 60,
      roadRequirements: { equipment: ['tail_lift'], minC: null, maxC: null },
    }),
  );
  const drivers = Array.from({ length: records }, (_, index) =>
    sampleDriver({ id: `d${index}`, name: `Driver ${index} Šarić`, email: `d${index}@example.rs` }),
  );
  const trips = Array.from({ length: records }, (_, index) => {
    const stops = Array.from({ length: stopsPerTrip }, (_, stop) =>
      sampleStop(`t${index}s${stop}`, stop < stopsPerTrip / 2 ? 'pickup' : 'delivery', {
        site: `Site ${stop}`,
        contactPhone: '+381 11 555 0101',
      }),
    );
    const half = Math.floor(stopsPerTrip / 2);
    const loads = Array.from({ length: half }, (_, load) =>
      sampleLoad(`t${index}l${load}`, `t${index}s${load}`, `t${index}s${stopsPerTrip - 1 - load}`, {
        kg: 500,
        pallets: 1,
        floorM2: 0.96,
      }),
    );
    const day = String(1 + (index % 28)).padStart(2, '0');
    return sampleTrip({
      id: `t${index}`,
      vehicleId: `v${index}`,
      driverId: `d${index}`,
      startAt: `2026-04-${day}T06:00:00Z`,
      endAt: `2026-04-${day}T20:00:00Z`,
      stops,
      loads,
    });
  });
  const listings = Array.from({ length: records }, (_, index) =>
    sampleListing({
      id: `L${index}`,
      title: `Load ${index} Beograd – München`,
      version: 2,
      photos: [{ id: `p${index}`, dataUrl: SAMPLE_PHOTO_DATA, width: 800, height: 600 }],
    }),
  );
  const offers: Plain[] = [];
  const agreements: Plain[] = [];
  listings.forEach((listing, index) => {
    let previousId: string | null = null;
    for (let version = 1; version <= 5; version += 1) {
      const offer = sampleOffer({
        id: `O${index}v${version}`,
        listingId: listing.id,
        listingVersion: 2,
        previousId,
        version,
        amountMinor: 30000 - version * 100,
      });
      offers.push(offer);
      previousId = offer.id as string;
      if (version === 5) {
        agreements.push({
          id: `A${index}`,
          listingId: listing.id,
          offerId: offer.id,
          createdAt: '2026-03-01T08:00:00Z',
          listing: structuredClone(listing),
          offer: structuredClone(offer),
        });
      }
    }
  });
  const document: Plain = sampleWorkspace({
    market: { listings, offers, agreements },
    vehicles,
    drivers,
    trips,
  });
  if (options.targetBytes !== undefined) fillNotes(document, trips, options.targetBytes);
  return document;
}

function byteLength(value: unknown): number {
  return new TextEncoder().encode(JSON.stringify(value)).length;
}

/** Spends the room left below `targetBytes` on trip notes, then stop notes (at most 5000 each). */
function fillNotes(document: Plain, trips: Plain[], targetBytes: number): void {
  const limit = Math.min(targetBytes, MAX_WORKSPACE_BYTES);
  const slots: Plain[] = [];
  for (const trip of trips) slots.push(trip);
  for (const trip of trips) slots.push(...(trip.stops as Plain[]));
  let room = limit - byteLength(document) - 64;
  for (let index = 0; index < slots.length && room > 0; index += 1) {
    const length = Math.min(5000, room);
    (slots[index] as Plain).notes = filler(length, index);
    room -= length;
  }
}
