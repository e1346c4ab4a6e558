/**
 * The rules of a standing service offer: its rate bases and price kinds, its 30-day validity and
 * whether it is active, and the storage keys of its pending backend calls.
 */
import { useState } from 'react';
import type { PublishedListingRow, ServiceBasis, ServicePricing } from '../published/types';

/** Rate bases in the order the selects offer them. */
export const SERVICE_BASES: readonly ServiceBasis[] = [
  'total',
  'kg',
  'pallet',
  'container',
  'unit',
  'wm',
] as const;

/** Price kinds: a fixed tariff, a price from, or no price shown. */
export const SERVICE_PRICINGS: readonly ServicePricing[] = ['fixed', 'from', 'on_request'] as const;

/** How long a standing offer stays valid after publication or renewal. */
export const SERVICE_VALIDITY_MS = 2_592_000_000;

/** Longest stored pending call, in characters of its JSON text. */
export const MAX_SERVICE_ENTRY_LENGTH = 16_000;

/** The standing fields of a listing row that its state depends on. */
export type ServiceStateRow = Pick<
  PublishedListingRow,
  'standing' | 'service_paused' | 'service_expires_at'
>;

export type ServiceState = 'active' | 'paused' | 'expired';

function instant(now: Date | number): number {
  return typeof now === 'number' ? now : now.getTime();
}

/** The expiry of an offer set up or renewed at `now`, as an ISO instant. */
export function serviceExpiry(now: Date | number = Date.now()): string {
  return new Date(instant(now) + SERVICE_VALIDITY_MS).toISOString();
}

/**
 * Whether the offer's expiry lies at or before `now`. An offer without an expiry (or with one
 * that cannot be read) never counts as expired.
 */
export function isServiceExpired(
  row: Pick<ServiceStateRow, 'service_expires_at'>,
  now: Date | number = Date.now(),
): boolean {
  const expiry = row.service_expires_at ? Date.parse(row.service_expires_at) : Number.NaN;
  return !Number.isNaN(expiry) && expiry <= instant(now);
}

/** The state tag of an offer: paused before expired, else active. */
export function serviceState(row: ServiceStateRow, now: Date | number = Date.now()): ServiceState {
  if (row.service_paused) return 'paused';
  return isServiceExpired(row, now) ? 'expired' : 'active';
}

/** A standing offer that is not paused and not expired. */
export function isServiceActive(row: ServiceStateRow, now: Date | number = Date.now()): boolean {
  return row.standing && serviceState(row, now) === 'active';
}

/** Storage key of the owner's pending command on a listing. */
export function serviceCommandKey(orgId: string, listingId: string): string {
  return `lornav-service-command-v1:${orgId}:${listingId}`;
}

/** Storage key of an organisation's pending enquiry on a listing. */
export function serviceInquiryKey(orgId: string, listingId: string): string {
  return `lornav-service-inquiry-v1:${orgId}:${listingId}`;
}

/** The text key of a basis; an unknown basis reads as per job. */
export function basisKey(basis: unknown): ServiceBasis {
  return (SERVICE_BASES as readonly unknown[]).includes(basis) ? (basis as ServiceBasis) : 'total';
}

/** The time a component first rendered, kept across its later renders. */
export function useMountTime(): number {
  const [now] = useState(() => Date.now());
  return now;
}
