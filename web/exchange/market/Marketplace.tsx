/**
 * The local exchange of the fleet workspace (`#/market` and `#/market/<draft id>`): the
 * organisation's listing drafts with the offer and agreement drafts recorded against them, all
 * kept in the workspace document and never sent to anyone. The page keeps only view state; every
 * change is a workspace command handed to the application, which writes it through the store and
 * hands back the new document.
 */
import { useCallback, useEffect, useState } from 'react';
import type {
  Agreement,
  Listing,
  ListingKind,
  Offer,
  WorkspaceCommand,
  WorkspaceDocument,
} from '../../domain';
import { EXCHANGE_TEXTS } from '../../i18n/exchange-texts';
import type { UiLanguage } from '../../i18n/language';
import type { WorkspaceTexts } from '../../i18n/workspace-texts';
import { Modal } from '../../shell/ui';
import { ListingForm, OfferForm, type ListingDraft, type OfferDraft } from '../forms';
import { clearListingPrefill, readListingPrefill, type ListingPrefill } from '../prefill';
import { ListingFacts, OfferTerms, agreementText } from '../presentation';
import { downloadText } from './download';
import { ListingDetail } from './ListingDetail';
import { MarketList } from './MarketList';
import {
  EXPIRY_CLOCK_MS,
  INITIAL_MARKET_FILTERS,
  agreementFileName,
  type MarketFilterKey,
  type MarketFilters,
} from './market-view';
import './market.css';

/** What the workspace application hands the page. */
export interface MarketplaceProps {
  state: WorkspaceDocument;
  language: UiLanguage;
  t: WorkspaceTexts;
  /** The listing id of `#/market/…`, or empty. */
  selectedId: string;
  busy: boolean;
  error: string;
  onCommit: (command: WorkspaceCommand) => Promise<boolean>;
  clearError: () => void;
}

/** The one dialog the page may have open. */
type MarketDialog =
  | { type: 'listing'; kind: ListingKind; draft: Listing | null; prefill: ListingPrefill | null }
  | { type: 'offer'; listing: Listing; revised: Offer | null }
  | { type: 'agreement'; agreement: Agreement };

/** The time now, refreshed every `interval` ms while the page is open. */
function useClock(interval: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), interval);
    return () => clearInterval(timer);
  }, [interval]);
  return now;
}

/** A waiting prefill from the listing assistant becomes the page's first dialog. */
function prefillDialog(): MarketDialog | null {
  const prefill = readListingPrefill();
  return prefill ? { type: 'listing', kind: 'cargo', draft: null, prefill } : null;
}

function newId(): string {
  return crypto.randomUUID();
}

export default function Marketplace(props: MarketplaceProps) {
  const { state, language, t, selectedId, busy, error, onCommit, clearError } = props;
  const m = EXCHANGE_TEXTS[language];
  const [tab, setTab] = useState<ListingKind>('cargo');
  const [filters, setFilters] = useState<MarketFilters>(INITIAL_MARKET_FILTERS);
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [agreementsOpen, setAgreementsOpen] = useState(false);
  const [dialog, setDialog] = useState<MarketDialog | null>(prefillDialog);
  const [localError, setLocalError] = useState('');
  const now = useClock(EXPIRY_CLOCK_MS);

  // The prefill is taken once: as soon as its dialog is open it is forgotten, so leaving and
  // coming back to the page does not open it again.
  const openedPrefill = dialog?.type === 'listing' && dialog.prefill !== null;
  useEffect(() => {
    if (openedPrefill) clearListingPrefill();
  }, [openedPrefill]);

  const openDialog = useCallback(
    (next: MarketDialog) => {
      clearError();
      setLocalError('');
      setDialog(next);
    },
    [clearError],
  );
  const closeDialog = useCallback(() => {
    if (busy) return;
    clearError();
    setLocalError('');
    setDialog(null);
  }, [busy, clearError]);

  const changeFilter = useCallback((key: MarketFilterKey, value: string) => {
    setFilters((current) => ({ ...current, [key]: value }));
  }, []);
  const changeArchived = useCallback((archived: boolean) => {
    setFilters((current) => ({ ...current, archived }));
  }, []);
  const resetFilters = useCallback(() => setFilters(INITIAL_MARKET_FILTERS), []);

  const saveListing = async (listing: ListingDraft, draft: Listing | null) => {
    const saved = await onCommit({
      type: 'market_listing',
      value: listing,
      expectedVersion: draft === null ? null : draft.version,
    });
    if (!saved) return;
    setDialog(null);
    window.location.hash = `/market/${encodeURIComponent(listing.id)}`;
  };

  const saveOffer = async (offer: OfferDraft) => {
    const saved = await onCommit({ type: 'market_offer', value: offer });
    if (saved) setDialog(null);
  };

  const archive = (listing: Listing) => {
    setLocalError('');
    void onCommit({
      type: 'market_archive',
      id: listing.id,
      archived: !listing.archived,
      expectedVersion: listing.version,
    });
  };

  const prepareAgreement = useCallback(
    async (offer: Offer) => {
      setLocalError('');
      const saved = await onCommit({ type: 'market_agreement', id: newId(), offerId: offer.id });
      if (saved) setAgreementsOpen(true);
    },
    [onCommit],
  );

  // The photo editor hands back the draft it worked on with a changed photo list; its version is
  // the one the change was made against, so a draft edited meanwhile is refused, not overwritten.
  const savePhotos = useCallback(
    (listing: Listing) =>
      onCommit({ type: 'market_listing', value: listing, expectedVersion: listing.version }),
    [onCommit],
  );

  const download = (agreement: Agreement) => {
    setLocalError('');
    try {
      downloadText(agreementFileName(agreement), agreementText(agreement, m, t, language));
    } catch {
      setLocalError(t.error_storage_unavailable);
    }
  };

  const messages = [error, localError].filter((text) => text !== '');
  const errorLines =
    messages.length > 0 ? (
      <div className="workspace-error" role="alert">
        {messages.map((text) => (
          <p key={text}>{text}</p>
        ))}
      </div>
    ) : null;

  const onReviseOffer = useCallback(
    (listing: Listing, offer: Offer) => openDialog({ type: 'offer', listing, revised: offer }),
    [openDialog],
  );
  const onOpenAgreement = useCallback(
    (agreement: Agreement) => openDialog({ type: 'agreement', agreement }),
    [openDialog],
  );

  let view;
  if (selectedId === '') {
    view = (
      <MarketList
        state={state}
        language={language}
        m={m}
        t={t}
        busy={busy}
        tab={tab}
        onTab={setTab}
        filters={filters}
        onFilter={changeFilter}
        onArchived={changeArchived}
        onResetFilters={resetFilters}
        filtersOpen={filtersOpen}
        onFiltersOpen={setFiltersOpen}
        onAdd={(kind) => openDialog({ type: 'listing', kind, draft: null, prefill: null })}
      />
    );
  } else {
    view = (
      <ListingDetail
        state={state}
        listing={state.market.listings.find((listing) => listing.id === selectedId)}
        language={language}
        m={m}
        t={t}
        busy={busy}
        now={now}
        historyOpen={historyOpen}
        onHistoryOpen={setHistoryOpen}
        agreementsOpen={agreementsOpen}
        onAgreementsOpen={setAgreementsOpen}
        onEdit={(listing) =>
          openDialog({ type: 'listing', kind: listing.kind, draft: listing, prefill: null })
        }
        onArchive={archive}
        onAddOffer={(listing) => openDialog({ type: 'offer', listing, revised: null })}
        onReviseOffer={onReviseOffer}
        onPrepareAgreement={(offer) => void prepareAgreement(offer)}
        onOpenAgreement={onOpenAgreement}
        onPhotos={savePhotos}
      />
    );
  }

  let dialogView = null;
  if (dialog?.type === 'listing') {
    const { draft, kind, prefill } = dialog;
    dialogView = (
      <Modal
        title={draft ? m.edit : kind === 'cargo' ? m.addCargo : m.addCapacity}
        closeLabel={t.close}
        onClose={closeDialog}
      >
        {errorLines}
        <ListingForm
          kind={kind}
          value={draft}
          initial={prefill}
          state={state}
          m={m}
          t={t}
          language={language}
          busy={busy}
          onSave={(listing) => void saveListing(listing, draft)}
          onCancel={closeDialog}
        />
      </Modal>
    );
  } else if (dialog?.type === 'offer') {
    // The form works on the listing as stored now, so an offer is made on its current version.
    const listing =
      state.market.listings.find((entry) => entry.id === dialog.listing.id) ?? dialog.listing;
    dialogView = (
      <Modal
        title={dialog.revised ? m.revise : m.addOffer}
        closeLabel={t.close}
        onClose={closeDialog}
      >
        {errorLines}
        <OfferForm
          language={language}
          listing={listing}
          value={dialog.revised}
          m={m}
          t={t}
          busy={busy}
          onSave={(offer) => void saveOffer(offer)}
          onCancel={closeDialog}
        />
      </Modal>
    );
  } else if (dialog?.type === 'agreement') {
    const { agreement } = dialog;
    dialogView = (
      <Modal title={m.agreement} closeLabel={t.close} onClose={closeDialog}>
        {errorLines}
        <div className="market-agreement">
          <h3>{agreement.listing.title}</h3>
          <p className="notice warning">{m.agreementNote}</p>
          <ListingFacts value={agreement.listing} m={m} t={t} language={language} />
          <p>
            {m.counterparty}: <strong>{agreement.offer.counterparty}</strong> · {m.version}{' '}
            {agreement.offer.version}
          </p>
          <OfferTerms offer={agreement.offer} m={m} language={language} />
          <p className="footnote">{m.noCharges}</p>
          <button type="button" className="button primary" onClick={() => download(agreement)}>
            {m.download}
          </button>
        </div>
      </Modal>
    );
  }

  return (
    <>
      {dialogView ? null : errorLines}
      {view}
      {dialogView}
    </>
  );
}
