import type { Listing } from '../../domain/listing';
import type { BoardRow } from './types';

/** The cells a board row takes from a listing of the workspace's own form. */
export type ListingRowFields = Pick<
  BoardRow,
  | 'id'
  | 'createdAt'
  | 'title'
  | 'kind'
  | 'origin'
  | 'destination'
  | 'originCountry'
  | 'destinationCountry'
  | 'originPostalCode'
  | 'destinationPostalCode'
  | 'mode'
  | 'service'
  | 'vehicleType'
  | 'categories'
  | 'container'
  | 'forwarding'
  | 'customs'
  | 'kg'
  | 'pallets'
  | 'volumeM3'
  | 'space'
  | 'askingPrice'
  | 'fromDate'
  | 'untilDate'
>;

/**
 * The listing's own cells of its board row; the caller adds who advertises it, its price and
 * action cells and how the row opens.
 */
export function listingRowFields(listing: Listing): ListingRowFields {
  return {
    id: listing.id,
    createdAt: listing.createdAt,
    title: listing.title,
    kind: listing.kind,
    origin: listing.origin.place,
    destination: listing.destination.place,
    originCountry: listing.origin.country,
    destinationCountry: listing.destination.country,
    originPostalCode: listing.origin.postalCode ?? '',
    destinationPostalCode: listing.destination.postalCode ?? '',
    mode: listing.mode,
    service: listing.service,
    vehicleType: listing.vehicleType ?? null,
    categories: listing.categories,
    container: listing.container,
    forwarding: listing.forwarding ?? null,
    customs: listing.customs,
    kg: listing.kg,
    pallets: listing.pallets,
    volumeM3: listing.volumeM3,
    space: listing.space ?? null,
    askingPrice: listing.askingPrice ?? null,
    fromDate: listing.fromDate,
    untilDate: listing.untilDate,
  };
}
