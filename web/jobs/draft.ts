/**
 * The dispatch form's drafts: a job drafted from an accepted booking (its public listing details
 * and the agreement's private pickup and delivery details), and the local fleet's trips and
 * vehicles offered as templates.
 */
import { ROAD_EQUIPMENT, type RoadEquipment } from '../domain/space';
import type { Trip, Vehicle, WorkspaceDocument } from '../domain';
import { EXCHANGE_TEXTS } from '../i18n/exchange-texts';
import type { UiLanguage } from '../i18n/language';
import { ROAD_EQUIPMENT_TEXTS } from '../i18n/road-equipment-texts';
import { WORKSPACE_TEXTS } from '../i18n/workspace-texts';
import type { DispatchBooking, DispatchPayload, DispatchStop, DriverOption } from './job-data';

const DAY_MS = 86_400_000;
export const DEMO_REGISTRATION = 'DEMO-ONLY';
export const TEMPLATE_LIMIT = 50;
export const TEMPLATE_MAX_STOPS = 50;
const PALLET_WORD: Record<UiLanguage, string> = { sr: 'paleta', de: 'Paletten', en: 'pallets' };

type Source = Record<string, unknown>;

function record(value: unknown): Source {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    ? (value as Source)
    : {};
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function finite(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function tableText(table: Readonly<Record<string, string>>, key: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

function cargoLines(booking: DispatchBooking, language: UiLanguage): string {
  const details = record(booking.public_details);
  const exchange = EXCHANGE_TEXTS[language] as Readonly<Record<string, string>>;
  const equipmentTexts = ROAD_EQUIPMENT_TEXTS[language];
  const workspace = WORKSPACE_TEXTS[language] as Readonly<Record<string, string>>;
  const lines: string[] = [];
  lines.push(text(details.description) || text(booking.title));
  lines.push(
    [text(details.mode), text(details.service)]
      .filter((value) => value !== '')
      .map((value) => tableText(exchange, value) ?? value)
      .join(' · '),
  );
  const type = text(details.vehicleType);
  lines.push(type === '' ? '' : (tableText(workspace, `vehicle_${type}`) ?? type));
  const requirements = record(details.roadRequirements);
  const equipment = Array.isArray(requirements.equipment) ? requirements.equipment : [];
  for (const value of equipment) {
    const known = (ROAD_EQUIPMENT as readonly unknown[]).includes(value);
    if (known) lines.push(equipmentTexts[value as RoadEquipment]);
  }
  const minC = finite(requirements.minC);
  const maxC = finite(requirements.maxC);
  if (minC !== null && maxC !== null) lines.push(`${minC} … ${maxC} °C`);
  const kg = finite(details.kg);
  if (kg !== null) lines.push(`${kg} kg`);
  const pallets = finite(details.pallets);
  if (pallets !== null) lines.push(`${pallets} ${PALLET_WORD[language]}`);
  const volume = finite(details.volumeM3);
  if (volume !== null) lines.push(`${volume} m³`);
  return lines.filter((line) => line !== '').join('\n');
}

function stopFrom(
  kind: DispatchStop['kind'],
  own: Source,
  shared: Source,
  details: Source,
  place: string,
): DispatchStop {
  const side = kind === 'pickup' ? 'origin' : 'destination';
  const address = [
    text(own.postalCode) || text(details[`${side}PostalCode`]),
    text(own.place) || place,
    text(own.country) || text(details[`${side}Country`]),
  ]
    .filter((part) => part !== '')
    .join(' ');
  return {
    kind,
    site: '',
    address,
    contactName: text(own.contactName) || text(shared.contactName),
    contactPhone: text(own.phone) || text(shared.contactPhone),
    reference: text(own.reference),
    notes: text(own.notes),
  };
}

/** A job drafted from `booking`; `now` gives the start when the listing has no dates. */
export function draftJobFromBooking(
  booking: DispatchBooking,
  language: UiLanguage = 'sr',
  now: number = Date.now(),
): DispatchPayload {
  const details = record(booking.public_details);
  const shared = record(booking.details);
  const fromDate = text(details.fromDate);
  const untilDate = text(details.untilDate);
  const hour = new Date(now);
  hour.setUTCMinutes(0, 0, 0);
  const startAt = fromDate !== '' ? `${fromDate}T08:00:00Z` : hour.toISOString();
  const endAt =
    untilDate !== ''
      ? `${untilDate}T18:00:00Z`
      : new Date(Date.parse(startAt) + DAY_MS).toISOString();
  return {
    vehicle: { label: '', plate: '' },
    cargo: cargoLines(booking, language),
    notes: '',
    startAt,
    endAt,
    timeZone: 'Europe/Belgrade',
    stops: [
      stopFrom('pickup', record(shared.origin), shared, details, text(booking.origin)),
      stopFrom('delivery', record(shared.destination), shared, details, text(booking.destination)),
    ],
  };
}

/** The workspace as a source of templates: none for the demo data set. */
export function templateSource(document: WorkspaceDocument | null): WorkspaceDocument | null {
  if (!document || document.company?.registrationNumber === DEMO_REGISTRATION) return null;
  return document;
}

function contains(haystack: string, query: string): boolean {
  return haystack.toLowerCase().includes(query.trim().toLowerCase());
}

/** Trips offered as route templates for the search text. */
export function offeredTrips(document: WorkspaceDocument | null, query: string): Trip[] {
  if (!document) return [];
  return document.trips
    .filter((trip) => trip.stops.length > 0 && trip.stops.length <= TEMPLATE_MAX_STOPS)
    .filter((trip) =>
      contains(`${trip.stops[0]?.address ?? ''} ${trip.stops.at(-1)?.address ?? ''}`, query),
    )
    .slice(0, TEMPLATE_LIMIT);
}

/** Available vehicles offered for the search text. */
export function offeredVehicles(document: WorkspaceDocument | null, query: string): Vehicle[] {
  if (!document) return [];
  return document.vehicles
    .filter((vehicle) => vehicle.status === 'available')
    .filter((vehicle) => contains(`${vehicle.label} ${vehicle.plate}`, query))
    .slice(0, TEMPLATE_LIMIT);
}

export function tripLabel(trip: Trip): string {
  const first = trip.stops[0];
  const last = trip.stops.at(-1);
  return `${first?.site || first?.address || ''} → ${last?.site || last?.address || ''}`;
}

/**
 * The draft a trip template gives, and the offered driver whose e-mail is the trip driver's
 * (null when none matches, which leaves the choice as it is).
 */
export function draftFromTrip(
  trip: Trip,
  document: WorkspaceDocument,
  drivers: readonly DriverOption[],
  timeZone: string,
): { draft: DispatchPayload; driverId: string | null } {
  const vehicle = document.vehicles.find((item) => item.id === trip.vehicleId);
  const cargo = trip.loads
    .map((load) => {
      const base = `${load.description}; ${load.kg} kg`;
      return load.pallets === null || load.pallets === undefined
        ? base
        : `${base}; ${load.pallets} pal.`;
    })
    .join('\n');
  const email = document.drivers.find((item) => item.id === trip.driverId)?.email ?? '';
  const match =
    email === ''
      ? undefined
      : drivers.find((driver) => driver.email.toLowerCase() === email.toLowerCase());
  return {
    draft: {
      vehicle: { label: vehicle?.label ?? '', plate: vehicle?.plate ?? '' },
      cargo,
      notes: trip.notes,
      startAt: trip.startAt,
      endAt: trip.endAt,
      timeZone,
      stops: trip.stops.map((stop) => ({
        kind: stop.kind,
        site: stop.site,
        address: stop.address,
        contactName: stop.contactName,
        contactPhone: stop.contactPhone,
        reference: stop.reference,
        notes: stop.notes,
      })),
    },
    driverId: match?.user_id ?? null,
  };
}

/** The browser's IANA time zone. */
export function browserTimeZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}
