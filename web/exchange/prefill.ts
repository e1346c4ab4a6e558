/**
 * The listing prefill: the fields the listing assistant suggested, carried into the next new cargo
 * draft of the local exchange. It is held in the page's memory only (never stored), there is at
 * most one, and it is forgotten once the exchange has opened its form and on sign-out.
 */
import { CARGO_CATEGORIES, isOneOf, type CargoCategory } from '../domain/enums';
import type { Listing, ListingPhoto, Place } from '../domain/listing';

/** The assistant's suggestion as far as a listing draft uses it. */
export interface ListingSuggestion {
  origin?: string | null;
  destination?: string | null;
  category?: string | null;
  kg?: number | null;
  pallets?: number | null;
  description?: string | null;
}

/** The listing fields a prefill sets; the form fills in everything else. */
export type ListingPrefill = Pick<
  Listing,
  | 'title'
  | 'origin'
  | 'destination'
  | 'categories'
  | 'kg'
  | 'pallets'
  | 'notes'
  | 'customs'
  | 'customsParty'
  | 'photos'
>;

/** Longest listing title; the description is cut to it. */
const TITLE_LIMIT = 160;

let waiting: ListingPrefill | null = null;

function suggestedPlace(text: string | null | undefined): Place {
  return {
    place: typeof text === 'string' ? text.trim() : '',
    country: '',
    kind: 'address',
    contactName: '',
    phone: '',
    reference: '',
    notes: '',
  };
}

/** A count the form can show: a finite number, else none. */
function suggestedNumber(value: number | null | undefined): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/** Keeps the prefill built from `suggestion` and `photo` until it is read and cleared. */
export function setListingPrefill(
  suggestion: ListingSuggestion,
  photo: ListingPhoto | null = null,
): void {
  const description = typeof suggestion.description === 'string' ? suggestion.description : '';
  const category: CargoCategory = isOneOf(CARGO_CATEGORIES, suggestion.category)
    ? suggestion.category
    : 'other';
  waiting = {
    title: [...description.trim()].slice(0, TITLE_LIMIT).join(''),
    origin: suggestedPlace(suggestion.origin),
    destination: suggestedPlace(suggestion.destination),
    categories: [category],
    kg: suggestedNumber(suggestion.kg),
    pallets: suggestedNumber(suggestion.pallets),
    notes: description,
    customs: 'by_agreement',
    customsParty: 'by_agreement',
    photos: photo ? [photo] : [],
  };
}

/** The waiting prefill, or null. Reading does not forget it. */
export function readListingPrefill(): ListingPrefill | null {
  return waiting;
}

/** Forgets the waiting prefill. */
export function clearListingPrefill(): void {
  waiting = null;
}
