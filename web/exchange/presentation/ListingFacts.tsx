import type { Listing, Place } from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import type { WorkspaceTexts } from '../../i18n/workspace-texts';
import { AVAILABILITY_TEXTS } from '../board';
import { ForwardingSummary } from '../forwarding';
import { ListingPrice } from '../ListingPrice';
import { PhotoGallery } from '../photos';
import { LoadSpaceSummary, RoadRequirementsSummary } from '../summaries';
import { RouteLine } from './RouteLine';
import { joinDots, listingDate, quantities, type ExchangeTexts } from './text';
import './presentation.css';

export interface ListingFactsProps {
  value: Listing;
  m: ExchangeTexts;
  t: WorkspaceTexts;
  language: UiLanguage;
  /** Whether the photo strip is shown when the listing has photos. */
  showPhotos?: boolean;
}

function Fact({ label, children }: { label: string; children: string }) {
  return (
    <>
      <dt>{label}</dt>
      <dd className="multiline">{children}</dd>
    </>
  );
}

function Site({ heading, place, m }: { heading: string; place: Place; m: ExchangeTexts }) {
  const contact = joinDots([place.contactName, place.phone]);
  return (
    <section className="listing-site">
      <h4>{heading}</h4>
      <p>
        {m[place.kind]} · {place.place}, {place.country}
      </p>
      {contact !== '' ? <p>{contact}</p> : null}
      {place.reference !== '' ? (
        <p>
          {m.reference}: {place.reference}
        </p>
      ) : null}
      {place.notes !== '' ? <p className="multiline">{place.notes}</p> : null}
    </section>
  );
}

/** Everything a listing states, read-only: route, space, equipment, terms, sites and photos. */
export function ListingFacts({ value, m, t, language, showPhotos = true }: ListingFactsProps) {
  const availability = AVAILABILITY_TEXTS[language];
  const cargo = value.kind === 'cargo';
  const categories = value.categories.map((category) => t[`cargo_${category}`]).join(', ');
  return (
    <div className="listing-facts">
      <RouteLine value={value} />
      <LoadSpaceSummary value={value.space} language={language} kind={value.kind} />
      <RoadRequirementsSummary value={value.roadRequirements} language={language} />
      {value.forwarding ? (
        <ForwardingSummary
          value={value.forwarding}
          language={language}
          currency={value.forwarding.valueCurrency || 'EUR'}
          grossKg={value.kg}
        />
      ) : null}
      <ListingPrice value={value.askingPrice ?? null} kind={value.kind} language={language} />
      <dl className="facts">
        <Fact label={cargo ? availability.cargoWindow : availability.capacityWindow}>
          {`${listingDate(value.fromDate, language)} — ${listingDate(value.untilDate, language)}`}
        </Fact>
        <Fact label={m.mode}>{m[value.mode]}</Fact>
        <Fact label={m.service}>{m[value.service]}</Fact>
        <Fact label={cargo ? m.cargoCategory : m.categories}>{categories}</Fact>
        <Fact label={cargo ? m.kg : m.freeKg}>{quantities(value, m)}</Fact>
        <Fact label={m.customs}>{t[`customs_${value.customs}`]}</Fact>
        <Fact label={m.customsParty}>{m[value.customsParty]}</Fact>
        {value.container !== '' ? <Fact label={m.containerDetails}>{value.container}</Fact> : null}
        <Fact label={m.contact}>
          {joinDots([value.contactName, joinDots([value.contactPhone, value.contactEmail])])}
        </Fact>
      </dl>
      <Site heading={m.from} place={value.origin} m={m} />
      <Site heading={m.to} place={value.destination} m={m} />
      {value.notes !== '' ? (
        <section className="listing-notes">
          <h4>{m.notes}</h4>
          <p className="multiline">{value.notes}</p>
        </section>
      ) : null}
      {showPhotos && value.photos.length > 0 ? (
        <PhotoGallery photos={value.photos} language={language} />
      ) : null}
      <p className="hint">{m.dateHelp}</p>
      <p className="hint">{m.customsNote}</p>
    </div>
  );
}
