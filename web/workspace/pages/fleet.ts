/**
 * What the fleet pages derive from the document: whether a trip can be planned, the setup steps,
 * the company draft of the company form and the entries of the vehicle, driver and trip lists.
 */
import type { Company, Driver, Trip, TripStop, Vehicle, WorkspaceDocument } from '../../domain';
import type { WorkspaceContext } from '../data/workspace-context';
import type { CollectionEntry } from '../../shell/ui/search';
import type { WorkspaceTextKey, WorkspaceTexts } from '../../i18n/workspace-texts';

/** A trip needs a company, an available vehicle and an available driver. */
export function canPlanTrip(document: WorkspaceDocument): boolean {
  return (
    document.company !== null &&
    document.vehicles.some((vehicle) => vehicle.status === 'available') &&
    document.drivers.some((driver) => driver.availability === 'available')
  );
}

export interface SetupStep {
  label: WorkspaceTextKey;
  href: string;
  done: boolean;
}

/** The four steps to a first trip, in order: company, vehicle, driver, trip. */
export function setupSteps(document: WorkspaceDocument): SetupStep[] {
  return [
    { label: 'stepCompany', href: '#/company', done: document.company !== null },
    { label: 'stepVehicle', href: '#/vehicles', done: document.vehicles.length > 0 },
    { label: 'stepDriver', href: '#/drivers', done: document.drivers.length > 0 },
    { label: 'stepTrip', href: '#/trips', done: document.trips.length > 0 },
  ];
}

/**
 * The company the company form starts from: the saved one; without one, in an organisation's
 * cloud workspace, what the organisation already tells about itself; otherwise none.
 */
export function companyDraft(
  document: WorkspaceDocument,
  context: Pick<WorkspaceContext, 'mode' | 'name' | 'country' | 'email'>,
): Company | null {
  if (document.company) return document.company;
  if (context.mode !== 'cloud') return null;
  return {
    name: context.name,
    country: context.country || 'RS',
    registrationNumber: '',
    address: '',
    email: context.email,
    phone: '',
  };
}

/** Vehicles in document order, filtered by status, found by label, plate, country and cargo. */
export function vehicleEntries(
  vehicles: readonly Vehicle[],
  t: WorkspaceTexts,
): CollectionEntry<Vehicle>[] {
  return vehicles.map((vehicle, index) => ({
    item: vehicle,
    rank: index,
    status: vehicle.status,
    search: () =>
      [
        vehicle.label,
        vehicle.plate,
        vehicle.country,
        t[`vehicle_${vehicle.type}`],
        ...vehicle.cargo.map((category) => t[`cargo_${category}`]),
      ].join(' '),
  }));
}

/** Drivers in document order, filtered by availability, found by name, e-mail and phone. */
export function driverEntries(drivers: readonly Driver[]): CollectionEntry<Driver>[] {
  return drivers.map((driver, index) => ({
    item: driver,
    rank: index,
    status: driver.availability,
    search: () => [driver.name, driver.email, driver.phone].join(' '),
  }));
}

/** Start of a trip in milliseconds; a trip without a readable start sorts last. */
export function tripStartTime(trip: Trip): number {
  const time = Date.parse(trip.startAt);
  return Number.isNaN(time) ? Number.MAX_SAFE_INTEGER : time;
}

/**
 * Trips ordered by start, found by the vehicle's plate and label, the driver's name, every stop's
 * site, address and reference, and every load's description.
 */
export function tripEntries(document: WorkspaceDocument): CollectionEntry<Trip>[] {
  const vehicles = new Map(document.vehicles.map((vehicle) => [vehicle.id, vehicle]));
  const drivers = new Map(document.drivers.map((driver) => [driver.id, driver]));
  return document.trips.map((trip) => ({
    item: trip,
    rank: tripStartTime(trip),
    status: '',
    search: () => {
      const vehicle = vehicles.get(trip.vehicleId);
      const parts = [
        vehicle?.plate ?? '',
        vehicle?.label ?? '',
        drivers.get(trip.driverId)?.name ?? '',
      ];
      for (const stop of trip.stops) parts.push(stop.site, stop.address, stop.reference);
      for (const load of trip.loads) parts.push(load.description);
      return parts.join(' ');
    },
  }));
}

/** The `count` trips that start first, earliest first. */
export function earliestTrips(trips: readonly Trip[], count: number): Trip[] {
  return [...trips].sort((a, b) => tripStartTime(a) - tripStartTime(b)).slice(0, count);
}

/** A stop as a row names it: its site, or its address when the site is empty. */
export function stopName(stop: TripStop | undefined): string {
  if (!stop) return '';
  return stop.site.trim() === '' ? stop.address : stop.site;
}

/** Initials of a name: the first letters of its first two words. */
export function initials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((word) => Array.from(word)[0] ?? '')
    .join('')
    .toUpperCase();
}
