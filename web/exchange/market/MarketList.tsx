/**
 * The list view of the local exchange: heading with the add button, the two kind tabs, the
 * filters and the paged board of the tab's drafts.
 */
import { PackageOpen, Plus } from 'lucide-react';
import { useCallback, useMemo, type ReactNode } from 'react';
import {
  cargoFitsVehicle,
  type Listing,
  type ListingKind,
  type WorkspaceDocument,
} from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import { Collection, EmptyState } from '../../shell/ui';
import type { CollectionEntry } from '../../shell/ui/search';
import type { WorkspaceTexts } from '../../i18n/workspace-texts';
import {
  ListingBoard,
  listingRowFields,
  listingSearchText,
  type BoardRow,
  type BoardSort,
} from '../board';
import { ListingPrice } from '../ListingPrice';
import { MarketFilterFields } from './MarketFilters';
import {
  LISTING_PAGE_SIZE,
  activeCounts,
  draftRank,
  selectDrafts,
  type MarketFilterKey,
  type MarketFilters,
} from './market-view';
import type { ExchangeTexts } from './texts';

export interface MarketListProps {
  state: WorkspaceDocument;
  language: UiLanguage;
  m: ExchangeTexts;
  t: WorkspaceTexts;
  busy: boolean;
  tab: ListingKind;
  onTab: (kind: ListingKind) => void;
  filters: MarketFilters;
  onFilter: (key: MarketFilterKey, value: string) => void;
  onArchived: (archived: boolean) => void;
  onResetFilters: () => void;
  filtersOpen: boolean;
  onFiltersOpen: (open: boolean) => void;
  onAdd: (kind: ListingKind) => void;
}

const KINDS: readonly ListingKind[] = ['cargo', 'capacity'];

/**
 * The board row of a draft: the contact is the member, the workspace company its country; the
 * action cell carries the manual-check note of a vehicle match that rests on unknown measures.
 */
function boardRow(
  listing: Listing,
  memberCountry: string,
  language: UiLanguage,
  note: ReactNode,
): BoardRow {
  return {
    ...listingRowFields(listing),
    standing: false,
    member: listing.contactName,
    memberCountry,
    memberType: '',
    status: '',
    price: (
      <ListingPrice value={listing.askingPrice ?? null} kind={listing.kind} language={language} />
    ),
    action: note,
    href: `#/market/${encodeURIComponent(listing.id)}`,
  };
}

export function MarketList(props: MarketListProps) {
  const { state, language, m, t, busy, tab, onTab, filters, onFilter, onFiltersOpen } = props;
  const listings = state.market.listings;
  const counts = useMemo(() => activeCounts(listings), [listings]);
  const anyOfKind = listings.some((listing) => listing.kind === tab);
  const memberCountry = state.company?.country ?? '';

  const drafts = useMemo(
    () => selectDrafts(listings, tab, filters, state.vehicles),
    [listings, tab, filters, state.vehicles],
  );
  const entries = useMemo<CollectionEntry<Listing>[]>(
    () =>
      drafts.map((listing, position) => ({
        item: listing,
        rank: draftRank(listing, position, filters.sort),
        status: '',
        search: () =>
          listingSearchText(
            listing,
            [
              ...listing.categories.map((category) => t[`cargo_${category}`]),
              listing.contactName,
            ].join(' '),
          ),
      })),
    [drafts, filters.sort, t],
  );
  const matched =
    tab === 'cargo' && filters.vehicle !== ''
      ? state.vehicles.find((vehicle) => vehicle.id === filters.vehicle)
      : undefined;
  const renderPage = useCallback(
    (page: Listing[]) => (
      <ListingBoard
        rows={page.map((listing) =>
          boardRow(
            listing,
            memberCountry,
            language,
            matched && cargoFitsVehicle(listing, matched).needsMeasurements ? (
              <span className="tag">{m.needsMeasurements}</span>
            ) : null,
          ),
        )}
        language={language}
        sort={filters.sort}
        onSort={(sort: BoardSort) => onFilter('sort', sort)}
      />
    ),
    [memberCountry, language, matched, m.needsMeasurements, filters.sort, onFilter],
  );

  const addButton = (
    <button
      type="button"
      className="button primary"
      disabled={busy}
      onClick={() => props.onAdd(tab)}
    >
      <Plus aria-hidden="true" size={18} />
      {tab === 'cargo' ? m.addCargo : m.addCapacity}
    </button>
  );

  return (
    <section className="market-page">
      <div className="page-heading">
        <div>
          <p className="market-brand">
            {t.brand} · {t.market}
          </p>
          <h1>{m.title}</h1>
          <p>{m.subtitle}</p>
        </div>
        <div className="page-heading-action">{addButton}</div>
      </div>
      <div className="market-tabs" role="tablist" aria-label={m.title}>
        {KINDS.map((kind) => (
          <button
            key={kind}
            type="button"
            role="tab"
            aria-selected={kind === tab}
            className={kind === tab ? 'market-tab current' : 'market-tab'}
            onClick={() => onTab(kind)}
          >
            {m[kind]} <span className="nav-count">{counts[kind]}</span>
          </button>
        ))}
      </div>
      <details className="market-note">
        <summary>{m.draftLabel}</summary>
        <p>{m.localNote}</p>
      </details>
      <MarketFilterFields
        kind={tab}
        value={filters}
        vehicles={state.vehicles}
        open={props.filtersOpen}
        onOpen={onFiltersOpen}
        onChange={onFilter}
        onArchived={props.onArchived}
        onReset={props.onResetFilters}
        m={m}
        t={t}
        language={language}
      />
      {!anyOfKind && !filters.archived ? (
        <EmptyState
          icon={<PackageOpen size={28} />}
          title={m.empty}
          text={m.emptyText}
          action={addButton}
        />
      ) : (
        <Collection
          entries={entries}
          t={t}
          searchLabel={m.search}
          placeholder={m.search}
          pageSize={LISTING_PAGE_SIZE}
          renderPage={renderPage}
        />
      )}
    </section>
  );
}
