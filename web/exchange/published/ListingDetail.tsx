/**
 * One published listing: its public facts, price or service terms, the advertiser's card and
 * review score, its photos, and what the member may do with it: make a private offer or send an
 * enquiry on another organisation's listing; add and remove photos or close an own open listing.
 */
import { useState, type ReactNode } from 'react';
import type { CargoCategory, CustomsOption, VehicleType } from '../../domain';
import { cargoLabel, customsLabel, vehicleLabel } from '../../i18n/domain-texts';
import { EXCHANGE_TEXTS, PRICE_FIELD_TEXTS, type ExchangeTextKey } from '../../i18n/exchange-texts';
import type { UiLanguage } from '../../i18n/language';
import { MemberProfileCard } from '../../account/MemberProfile';
import { memberTypeTexts } from '../../account/member-texts';
import { Field, Modal } from '../../shell/ui';
import { CountryFlag } from '../../shell/ui/CountryFlag';
import { ListingPrice } from '../ListingPrice';
import { LoadSpaceSummary, RoadRequirementsSummary } from '../summaries';
import { ForwardingSummary } from '../forwarding';
import { PhotoGallery, photoCopy } from '../photos';
import {
  SERVICE_OFFER_TEXTS,
  ServiceInquiry,
  ServiceManagePanel,
  ServiceOfferSummary,
} from '../standing';
import type { OpenedListing } from './detail';
import { EXCHANGE_STATUS_TEXTS, PUBLISHED_EXCHANGE_TEXTS } from './texts';
import type { PublicListingDetails } from './types';
import { MAX_CARGO_PHOTOS } from './upload';

/** Public details shown in their own summaries rather than in the facts list. */
const SUMMARISED = new Set([
  'forwarding',
  'roadRequirements',
  'askingPrice',
  'space',
  'originPostalCode',
  'destinationPostalCode',
]);

type Labelled = { label: string; value: string | ReactNode };

function isBlank(value: unknown): boolean {
  return (
    value === null ||
    value === undefined ||
    value === '' ||
    (Array.isArray(value) && value.length === 0)
  );
}

/** The facts list: every public detail not summarised elsewhere, labelled, in stored order. */
export function listingFacts(details: PublicListingDetails, language: UiLanguage): Labelled[] {
  const ex = EXCHANGE_TEXTS[language];
  const unknown = PUBLISHED_EXCHANGE_TEXTS[language].unknown;
  const word = (value: unknown) =>
    typeof value === 'string' && Object.hasOwn(ex, value)
      ? ex[value as ExchangeTextKey]
      : String(value);
  const facts: Labelled[] = [];
  for (const [key, value] of Object.entries(details as unknown as Record<string, unknown>)) {
    if (SUMMARISED.has(key)) continue;
    let label = key;
    let shown: string | ReactNode = isBlank(value) ? unknown : String(value);
    const present = !isBlank(value);
    switch (key) {
      case 'mode':
      case 'service':
      case 'customsParty':
        label = ex[key];
        if (present) shown = word(value);
        break;
      case 'vehicleType':
        label = memberTypeTexts[language].vehicle;
        if (present) shown = vehicleLabel(value as VehicleType, language);
        break;
      case 'categories':
        label = ex.categories;
        if (present && Array.isArray(value)) {
          shown = value.map((item) => cargoLabel(item as CargoCategory, language)).join(', ');
        }
        break;
      case 'customs':
        label = ex.customs;
        if (present) shown = customsLabel(value as CustomsOption, language);
        break;
      case 'fromDate':
      case 'untilDate':
      case 'kg':
      case 'pallets':
        label = ex[key];
        break;
      case 'volumeM3':
        label = ex.volume;
        break;
      case 'container':
        label = ex.containerDetails;
        break;
      case 'description':
        label = ex.notes;
        break;
      case 'originCountry':
      case 'destinationCountry':
        label = `${ex.country} · ${key === 'originCountry' ? ex.from : ex.to}`;
        if (present) shown = <CountryFlag country={String(value)} language={language} />;
        break;
      default:
        if (present && typeof value === 'object') shown = JSON.stringify(value);
    }
    facts.push({ label, value: shown });
  }
  return facts;
}

export interface ListingDetailProps {
  opened: OpenedListing;
  orgId: string;
  language: UiLanguage;
  acting: boolean;
  busy: boolean;
  onBack: () => void;
  /** Opens this organisation's negotiation thread on the listing. */
  onAsk: () => void;
  onUpload: (file: File) => void;
  onRemovePhoto: (photoId: string) => void;
  /** Closes the listing at the version shown. */
  onCloseListing: () => void;
  /** A standing offer's terms changed: the detail is read again and the board refreshed. */
  onServiceChanged: () => void;
  onThread: (threadId: string) => void;
}

export function ListingDetail(props: ListingDetailProps) {
  const { opened, language, acting, busy, orgId } = props;
  const { row } = opened;
  const t = PUBLISHED_EXCHANGE_TEXTS[language];
  const photoTexts = EXCHANGE_STATUS_TEXTS[language];
  const details = row.public_details;
  const open = row.status === 'open';
  const own = row.org_id === orgId;
  const [confirming, setConfirming] = useState(false);
  const [enquiring, setEnquiring] = useState(false);
  const canChangePhotos = acting && own && open;

  const place = (city: string, postal: string, country: string) => (
    <span className="route-end">
      <CountryFlag country={country} language={language} compact />
      {postal && <strong> {postal}</strong>} {city}
    </span>
  );

  return (
    <article className="listing-detail">
      <button type="button" onClick={props.onBack}>
        {t.back}
      </button>
      <h3>
        {row.title} <span className="status-tag">{open ? t.active : t.closed}</span>
      </h3>
      <p className="advertiser">{row.advertiser}</p>
      <p className="route">
        {place(row.origin_city, details.originPostalCode, details.originCountry)} →{' '}
        {place(row.destination_city, details.destinationPostalCode, details.destinationCountry)}
      </p>
      {row.standing ? (
        <ServiceOfferSummary row={row} price={details.askingPrice} language={language} />
      ) : (
        <ListingPrice value={details.askingPrice} kind={row.kind} language={language} />
      )}
      {acting && own && open && row.standing && (
        <ServiceManagePanel
          key={`${row.id}:${row.version}`}
          row={row}
          orgId={orgId}
          language={language}
          onChanged={props.onServiceChanged}
        />
      )}
      {opened.score !== null && (
        <p className="verification-score">
          {t.verification}: {opened.score}%
        </p>
      )}
      <MemberProfileCard orgId={row.org_id} language={language} name={row.advertiser} />
      <LoadSpaceSummary value={details.space} language={language} kind={row.kind} />
      <RoadRequirementsSummary value={details.roadRequirements} language={language} />
      <ForwardingSummary value={details.forwarding} language={language} grossKg={details.kg} />
      <dl className="listing-facts">
        {listingFacts(details, language).map((fact) => (
          <div key={fact.label}>
            <dt>{fact.label}</dt>
            <dd>{fact.value}</dd>
          </div>
        ))}
      </dl>
      {opened.photos.length > 0 && (
        <PhotoGallery
          photos={opened.photos}
          language={language}
          disabled={busy}
          {...(canChangePhotos ? { onRemove: props.onRemovePhoto } : {})}
        />
      )}
      {opened.photosLoading && <p className="hint">{photoTexts.photosLoading}</p>}
      {opened.photosFailed && <p className="hint warning">{photoTexts.photosFailed}</p>}
      <p className="hint">{t.private}</p>
      {acting && !own && open && (
        <p className="detail-actions">
          {row.standing ? (
            <button type="button" disabled={busy} onClick={() => setEnquiring(true)}>
              {SERVICE_OFFER_TEXTS[language].newInquiry}
            </button>
          ) : (
            <button type="button" disabled={busy} onClick={props.onAsk}>
              {PRICE_FIELD_TEXTS[language].bid}
            </button>
          )}
        </p>
      )}
      {acting && own && (
        <section className="owner-controls">
          <p className="hint">{t.ownerTalk}</p>
          {open && (
            <>
              <Field label={t.upload} help={`${photoCopy[language].help} ${t.photosLimit}`}>
                <input
                  type="file"
                  accept="image/jpeg,image/png,image/webp"
                  disabled={
                    busy || opened.photosLoading || (opened.photoCount ?? 0) >= MAX_CARGO_PHOTOS
                  }
                  onChange={(event) => {
                    const file = event.target.files?.[0];
                    event.target.value = '';
                    if (file) props.onUpload(file);
                  }}
                />
              </Field>
              <button type="button" disabled={busy} onClick={() => setConfirming(true)}>
                {t.close}
              </button>
            </>
          )}
        </section>
      )}
      {confirming && (
        <Modal title={t.close} closeLabel={t.cancel} onClose={() => !busy && setConfirming(false)}>
          <p>{t.closeConfirm}</p>
          <p className="modal-actions">
            <button type="button" disabled={busy} onClick={() => setConfirming(false)}>
              {t.cancel}
            </button>
            <button
              type="button"
              disabled={busy}
              onClick={() => {
                setConfirming(false);
                props.onCloseListing();
              }}
            >
              {t.confirm}
            </button>
          </p>
        </Modal>
      )}
      {enquiring && (
        <ServiceInquiry
          row={row}
          orgId={orgId}
          language={language}
          onThread={props.onThread}
          onClose={() => setEnquiring(false)}
        />
      )}
    </article>
  );
}
