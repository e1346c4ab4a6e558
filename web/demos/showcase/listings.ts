/**
 * The showcase's listings and its fixed counterparty. The listings are the demo data set's,
 * built in the page from the same commands as the demo workspace, so every one passes the local
 * exchange's rules; only the listings are kept.
 */
import type { Listing, Place } from '../../domain/listing';
import { applyWorkspaceCommand, emptyWorkspace } from '../../domain/workspace';
import type { UiLanguage } from '../../i18n/language';
import { SHOWCASE_TEXTS } from '../../i18n/showcase-texts';
import type { MemberProfileData } from '../../account/member-profile';
import { demoListingCreatedAt, demoWorkspaceCommands } from '../../workspace/data/demo-data';

/** The party that posted every demo listing. */
export const DEMO_PARTY = Object.freeze({
  name: 'DEMO Cargo Europe',
  country: 'DE',
  memberType: 'DEMO',
});

/** The demo data set's eighteen listings in `language`, as of `now`. */
export function buildShowcaseListings(language: UiLanguage, now: Date = new Date()): Listing[] {
  const iso = now.toISOString();
  let document = emptyWorkspace(iso);
  for (const command of demoWorkspaceCommands(language, now)) {
    document = applyWorkspaceCommand(document, command, iso);
  }
  return document.market.listings.map((listing, index) => ({
    ...listing,
    createdAt: demoListingCreatedAt(now, index),
  }));
}

const built = new Map<UiLanguage, readonly Listing[]>();
let builtAt: Date | null = null;

/**
 * The demo listings in `language` for this page: built on the first request for the language,
 * as of the page's first visit to the showcase, then kept (listings are never changed in place),
 * so that a return to the showcase or to a language shown before does not build them again.
 */
export function showcaseListings(language: UiLanguage): readonly Listing[] {
  let listings = built.get(language);
  if (listings === undefined) {
    builtAt ??= new Date();
    listings = buildShowcaseListings(language, builtAt);
    built.set(language, listings);
  }
  return listings;
}

/** The profile card of the fixed party: a business without picture, reviews or checks. */
export function demoPartyProfile(language: UiLanguage): MemberProfileData {
  return {
    name: DEMO_PARTY.name,
    avatar: '',
    bio: SHOWCASE_TEXTS[language].partyBio,
    accountType: 'business',
    country: DEMO_PARTY.country,
    kind: 'customer',
    completion: 80,
    services: [],
    verification: { verified: false, identity: false, company: false, vehicle: false },
    reputation: { count: 0, average: 0, reviews: [] },
    version: 0,
  };
}

/** Postal code, place and country, whichever are present, joined by blanks. */
export function placeLine(place: Pick<Place, 'postalCode' | 'place' | 'country'>): string {
  return [place.postalCode ?? '', place.place, place.country]
    .map((part) => part.trim())
    .filter((part) => part !== '')
    .join(' ');
}

export { directionsUrl } from '../../shell/ui/maps';

/** The download page for the language: the English page for English, German's own section. */
export function downloadPageUrl(language: UiLanguage): string {
  if (language === 'en') return '/download-en.html';
  return language === 'de' ? '/download.html#de' : '/download.html';
}
