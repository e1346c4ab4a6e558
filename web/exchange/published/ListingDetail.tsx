/**
 * One published listing: its public facts, price or service terms, the advertiser's card and
 * review score, its photos, and what the member may do with it: make a private offer or send an
 * enquiry on another organisation's listing; add and remove photos or close an own open listing.
 */
import { useState, type ReactNode } from 'react';
import type { CargoCategory, CustomsOption, VehicleType } from '../../domain';
import { BOARD_TEXTS } from '../../i18n/board-texts';
import { cargoLabel, customsLabel, vehicleLabel } from '../../i18n/domain-texts';
import { EXCHANGE_TEXTS, PRICE_FIELD_TEXTS, type ExchangeTextKey } from '../../i18n/exchange-texts';
import type { UiLanguage } from '../../i18n/language';
import { MemberProfileCard } from '../../account/MemberProfile';
import { Field, Modal } from '../../shell/ui';
import { CountryFlag } from '../../shell/ui/CountryFlag';
import { ListingPrice } from '../ListingPrice';
import { LoadSpaceSummary, RoadRequirementsSummary } from '../summaries';
import { ForwardingSummary } from '../forwarding';
import { PhotoGallery, photoCopy } from '../photos';
import { listingDate } from '../presentation';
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

/** The order of the facts list; details not named here follow in stored order. */
const FACT_ORDER = [
  'mode',
  'vehicleType',
  'service',
  'categories',
  'customs',
  'customsParty',
  'fromDate',
  'untilDate',
  'kg',
  'pallets',
  'volumeM3',
  'container',
  'description',
  'originCountry',
  'destinationCountry',
];

/** Facts whose value is running text, shown across the whole sheet. */
const WIDE = new Set(['description']);

export interface ListingFact {
  key: string;
  label: string;
  value: string | ReactNode;
  wide: boolean;
}

function isBlank(value: unknown): boolean {
  return (
    value === null ||
    value === undefined ||
    value === '' ||
    (Array.isArray(value) && value.length === 0)
  );
}

function factRank(key: string): number {
  const rank = FACT_ORDER.indexOf(key);
  return rank < 0 ? FACT_ORDER.length : rank;
}

/**
 * The facts list: every public detail not summarised elsewhere, labelled as a read-only sheet
 * labels it, in a fixed order.
 */
export function listingFacts(details: PublicListingDetails, language: UiLanguage): ListingFact[] {
  const ex = EXCHANGE_TEXTS[language];
  const unknown = PUBLISHED_EXCHANGE_TEXTS[language].unknown;
  const word = (value: unknown) =>
    typeof value === 'string' && Object.hasOwn(ex, value)
      ? ex[value as ExchangeTextKey]
      : String(value);
  const entries = Object.entries(details as unknown as Record<string, unknown>)
    .filter(([key]) => !SUMMARISED.has(key))
    // A stable sort: details outside the fixed order keep their stored order.
    .sort(([a], [b]) => factRank(a) - factRank(b));
  const facts: ListingFact[] = [];
  for (const [key, value] of entries) {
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
        label = BOARD_TEXTS[language].vehicle;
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
        label = ex[key];
        if (present) shown = listingDate(String(value), language);
        break;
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
        label = key === 'originCountry' ? ex.from : ex.to;
        if (present) shown = <CountryFlag country={String(value)} language={language} />;
        break;
      default:
        if (present && typeof value === 'object') shown = JSON.stringify(value);
    }
    facts.push({ key, label, value: shown, wide: WIDE.has(key) });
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
      {postal && <strong className="route-postal">{postal}</strong>}
      <span className="route-place">{city}</span>
    </span>
  );

  return (
    <article className="listing-detail">
      <p className="listing-detail-back">
        <button type="button" onClick={props.onBack}>
          {t.back}
        </button>
      </p>
      <header className="listing-detail-head">
        <div>
          <h3>{row.title}</h3>
          <p className="listing-detail-advertiser">{row.advertiser}</p>
        </div>
        <span className={open ? 'status-tag' : 'status-tag closed'}>
          {open ? t.active : t.closed}
        </span>
      </header>
      <div className="listing-detail-summary">
        <p className="listing-detail-route">
          {place(row.origin_city, details.originPostalCode, details.originCountry)}
          <span className="route-arrow" aria-hidden="true">
            →
          </span>
          {place(row.destination_city, details.destinationPostalCode, details.destinationCountry)}
        </p>
        <div className="listing-detail-price">
          {row.standing ? (
            <ServiceOfferSummary row={row} price={details.askingPrice} language={language} />
          ) : (
            <ListingPrice value={details.askingPrice} kind={row.kind} language={language} />
          )}
        </div>
      </div>
      {acting && own && open && row.standing && (
        <ServiceManagePanel
          key={`${row.id}:${row.version}`}
          row={row}
          orgId={orgId}
          language={language}
          onChanged={props.onServiceChanged}
        />
      )}
      <div className="listing-detail-body">
        <div className="listing-detail-main">
          <dl className="listing-detail-facts">
            {listingFacts(details, language).map((fact) => (
              <div key={fact.key} className={fact.wide ? 'wide' : undefined}>
                <dt>{fact.label}</dt>
                <dd>{fact.value}</dd>
              </div>
            ))}
          </dl>
          <LoadSpaceSummary value={details.space} language={language} kind={row.kind} />
          <RoadRequirementsSummary value={details.roadRequirements} language={language} />
          <ForwardingSummary value={details.forwarding} language={language} grossKg={details.kg} />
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
        </div>
        <aside className="listing-detail-side">
          {opened.score !== null && (
            <p className="verification-score">
              {t.verification}: {opened.score}%
            </p>
          )}
          <MemberProfileCard orgId={row.org_id} language={language} name={row.advertiser} />
        </aside>
      </div>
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
