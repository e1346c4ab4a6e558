/**
 * The detail view of one local draft: its facts and photos, the current offers with their state
 * and actions, the offer history and the agreement drafts made from it.
 */
import { Archive, ArrowLeft, ArchiveRestore, FileText, Pencil, Plus } from 'lucide-react';
import { useCallback, useMemo, type ReactNode } from 'react';
import {
  formatDateTime,
  type Agreement,
  type Listing,
  type Offer,
  type WorkspaceDocument,
} from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import { Collection } from '../../shell/ui';
import type { CollectionEntry } from '../../shell/ui/search';
import type { WorkspaceTexts } from '../../i18n/workspace-texts';
import { PhotoEditor } from '../photos';
import { ListingFacts, OfferTerms } from '../presentation';
import {
  DETAIL_PAGE_SIZE,
  agreementBlock,
  listingAgreements,
  listingOffers,
  offerTag,
} from './market-view';
import { Collapsible } from './Collapsible';
import type { ExchangeTexts } from './texts';

export interface ListingDetailProps {
  state: WorkspaceDocument;
  listing: Listing | undefined;
  language: UiLanguage;
  m: ExchangeTexts;
  t: WorkspaceTexts;
  busy: boolean;
  /** The page's clock for the offers' expiry, in milliseconds since the epoch. */
  now: number;
  historyOpen: boolean;
  onHistoryOpen: (open: boolean) => void;
  agreementsOpen: boolean;
  onAgreementsOpen: (open: boolean) => void;
  onEdit: (listing: Listing) => void;
  onArchive: (listing: Listing) => void;
  onAddOffer: (listing: Listing) => void;
  onReviseOffer: (listing: Listing, offer: Offer) => void;
  onPrepareAgreement: (offer: Offer) => void;
  onOpenAgreement: (agreement: Agreement) => void;
  /** Saves the draft with a changed photo list; resolves true when it was saved. */
  onPhotos: (listing: Listing) => Promise<boolean>;
}

interface OfferCardProps {
  offer: Offer;
  tag: string;
  m: ExchangeTexts;
  language: UiLanguage;
  actions?: ReactNode;
}

function OfferCard({ offer, tag, m, language, actions }: OfferCardProps) {
  return (
    <li className="market-offer">
      <div className="market-offer-head">
        <p>
          {m[offer.direction]} · {m.version} {offer.version}
        </p>
        <h3>{offer.counterparty}</h3>
        <span className="tag">{tag}</span>
      </div>
      <OfferTerms offer={offer} m={m} language={language} />
      {actions ? <div className="market-offer-actions">{actions}</div> : null}
    </li>
  );
}

function offerEntries(offers: readonly Offer[]): CollectionEntry<Offer>[] {
  // The offers come newest first; the rank keeps that order.
  return offers.map((offer, position) => ({
    item: offer,
    rank: position,
    status: '',
    search: [offer.counterparty, offer.currency, offer.payer, offer.payee].join(' '),
  }));
}

function agreementEntries(agreements: readonly Agreement[]): CollectionEntry<Agreement>[] {
  return agreements.map((agreement, position) => ({
    item: agreement,
    rank: position,
    status: '',
    search: agreement.offer.counterparty,
  }));
}

export function ListingDetail(props: ListingDetailProps) {
  const { state, listing, language, m, t, busy, now } = props;
  const market = state.market;
  const id = listing?.id ?? '';
  const offers = useMemo(() => listingOffers(market, id), [market, id]);
  const agreements = useMemo(() => listingAgreements(market, id), [market, id]);
  const currentOffers = offers.current;
  const currentEntries = useMemo(() => offerEntries(currentOffers), [currentOffers]);
  const agreementList = useMemo(() => agreementEntries(agreements), [agreements]);

  const { onPrepareAgreement, onReviseOffer, onOpenAgreement } = props;
  const renderOffers = useCallback(
    (page: Offer[]) => {
      if (!listing) return null;
      return (
        <ul className="market-offers">
          {page.map((offer) => {
            const tag = offerTag(offer, listing, now);
            const block = agreementBlock(offer, listing, market.agreements, now, busy);
            return (
              <OfferCard
                key={offer.id}
                offer={offer}
                tag={tag === 'draft' ? m.draftLabel : m[tag]}
                m={m}
                language={language}
                actions={
                  <>
                    <button
                      type="button"
                      className="button primary"
                      disabled={block !== null}
                      onClick={() => onPrepareAgreement(offer)}
                    >
                      <FileText aria-hidden="true" size={16} />
                      {block === 'prepared' ? m.alreadyPrepared : m.prepare}
                    </button>
                    <button
                      type="button"
                      className="button"
                      disabled={busy || listing.archived}
                      onClick={() => onReviseOffer(listing, offer)}
                    >
                      {m.revise}
                    </button>
                  </>
                }
              />
            );
          })}
        </ul>
      );
    },
    [listing, now, market.agreements, busy, m, language, onPrepareAgreement, onReviseOffer],
  );
  const renderAgreements = useCallback(
    (page: Agreement[]) => (
      <ul className="market-agreements">
        {page.map((agreement) => (
          <li key={agreement.id}>
            <button
              type="button"
              className="text-button"
              onClick={() => onOpenAgreement(agreement)}
            >
              <strong>{agreement.offer.counterparty}</strong>
              <span>
                {m.version} {agreement.offer.version}
              </span>
              <time dateTime={agreement.createdAt}>
                {formatDateTime(agreement.createdAt, language)}
              </time>
            </button>
          </li>
        ))}
      </ul>
    ),
    [m, language, onOpenAgreement],
  );

  const back = (
    <a className="market-back" href="#/market">
      <ArrowLeft aria-hidden="true" size={16} />
      {m.back}
    </a>
  );
  if (!listing) {
    return (
      <section className="market-page">
        {back}
        <p className="notice">{m.missing}</p>
      </section>
    );
  }

  const vehicle =
    listing.vehicleId === null
      ? undefined
      : state.vehicles.find((entry) => entry.id === listing.vehicleId);
  const archiveLabel = listing.archived ? m.reopen : m.archive;

  return (
    <section className="market-page market-detail">
      {back}
      <div className="page-heading">
        <div>
          <p className="market-brand">
            {m[listing.kind]} · {m.version} {listing.version}
          </p>
          <h1>{listing.title}</h1>
          <span className={listing.archived ? 'tag' : 'tag highlighted'}>
            {listing.archived ? m.archived : m.draftLabel}
          </span>
        </div>
        <div className="page-heading-action">
          <button
            type="button"
            className="button"
            disabled={busy || listing.archived}
            onClick={() => props.onEdit(listing)}
          >
            <Pencil aria-hidden="true" size={16} />
            {m.edit}
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label={archiveLabel}
            title={archiveLabel}
            disabled={busy}
            onClick={() => props.onArchive(listing)}
          >
            {listing.archived ? (
              <ArchiveRestore aria-hidden="true" size={18} />
            ) : (
              <Archive aria-hidden="true" size={18} />
            )}
          </button>
        </div>
      </div>
      <div className="market-detail-grid">
        <div>
          <ListingFacts value={listing} m={m} t={t} language={language} showPhotos={false} />
          {vehicle ? (
            <p className="market-vehicle">
              {m.linkedVehicle}: {vehicle.plate}
            </p>
          ) : null}
        </div>
        <aside className="market-summary">
          <p>
            <strong>{offers.current.length}</strong> {m.offers}
          </p>
          <p>{m.offerNote}</p>
          <button
            type="button"
            className="button primary"
            disabled={busy || listing.archived}
            onClick={() => props.onAddOffer(listing)}
          >
            <Plus aria-hidden="true" size={16} />
            {m.addOffer}
          </button>
          <p className="footnote">{m.noCharges}</p>
        </aside>
      </div>
      <PhotoEditor listing={listing} language={language} busy={busy} onChange={props.onPhotos} />
      <section className="market-section" aria-label={m.offers}>
        <h2>{m.offers}</h2>
        <p className="footnote">{m.currencyNote}</p>
        {offers.current.length === 0 ? (
          <p>{m.noOffers}</p>
        ) : (
          <Collection
            entries={currentEntries}
            t={t}
            searchLabel={m.search}
            placeholder={m.search}
            pageSize={DETAIL_PAGE_SIZE}
            renderPage={renderOffers}
          />
        )}
      </section>
      <Collapsible
        className="market-section"
        open={props.historyOpen}
        onOpen={props.onHistoryOpen}
        summary={`${m.history} (${offers.history.length})`}
      >
        <ul className="market-offers">
          {offers.history.map((offer) => (
            <OfferCard key={offer.id} offer={offer} tag={m.history} m={m} language={language} />
          ))}
        </ul>
      </Collapsible>
      <Collapsible
        className="market-section"
        open={props.agreementsOpen}
        onOpen={props.onAgreementsOpen}
        summary={`${m.agreements} (${agreements.length})`}
      >
        <p className="footnote">{m.agreementNote}</p>
        {agreements.length > 0 ? (
          <Collection
            entries={agreementList}
            t={t}
            searchLabel={m.search}
            placeholder={m.search}
            pageSize={DETAIL_PAGE_SIZE}
            renderPage={renderAgreements}
          />
        ) : null}
      </Collapsible>
    </section>
  );
}
