/**
 * The board view of the published exchange, top to bottom: title and refresh, the live status
 * line and preferences, the slot for the read-only note and the publish section, the company
 * areas, the search row, column settings and saved searches, the filter panel, the board and the
 * pager. It stays mounted (hidden) while a listing detail is open, so the search survives.
 */
import { useEffect, useState, type ReactNode } from 'react';
import type { UiLanguage } from '../../i18n/language';
import { PRICE_FIELD_TEXTS } from '../../i18n/exchange-texts';
import { LivePreferencesPanel } from '../../account/LivePreferencesPanel';
import type { CompanyAreas } from '../../account/member-profile';
import { companyAreaTexts, memberTypeTexts } from '../../account/member-texts';
import type { AccountType } from '../../account/organization';
import { useLivePreferences } from '../../account/useLivePreferences';
import {
  BOARD_TEXTS,
  EMPTY_FILTERS,
  FilterPanel,
  ListingBoard,
  withFilter,
  type BoardFilters,
  type BoardRow,
} from '../board';
import { forwardingText } from '../../i18n/forwarding-texts';
import { ListingPrice } from '../ListingPrice';
import { SERVICE_OFFER_TEXTS, ServiceInquiry, ServiceOfferSummary } from '../standing';
import type { ServiceFilter } from './board-query';
import { BoardStatusLine } from './BoardStatusLine';
import { ColumnLayoutPanel } from './ColumnLayoutPanel';
import { SavedSearches } from './SavedSearches';
import type { SavedSearchState } from './saved-search';
import { EXCHANGE_STATUS_TEXTS, PUBLISHED_EXCHANGE_TEXTS } from './texts';
import type { PublishedListingRow } from './types';
import { useColumnLayout } from './useColumnLayout';
import { usePublishedBoard } from './usePublishedBoard';

const MAX_QUERY = 160;

export interface BoardSectionProps {
  /** A listing detail is shown instead: the board keeps its state and does not refresh. */
  hidden: boolean;
  userId: string;
  orgId: string;
  accountType: AccountType;
  language: UiLanguage;
  acting: boolean;
  busy: boolean;
  /** Null while the company areas are not known: nothing is requested then. */
  areas: CompanyAreas | null;
  areasFailed: boolean;
  onRetryAreas: () => void;
  /** The read-only note and the publish section, placed above the company areas. */
  children?: ReactNode;
  /** Hands the parent the board's refresh (after publishing, closing, service changes). */
  onRefreshReady: (refresh: () => void) => void;
  onOpen: (listingId: string) => void;
  /** Opens this organisation's negotiation thread on a listing. */
  onAsk: (listingId: string) => void;
  onThread: (threadId: string) => unknown;
}

export interface BoardRowOptions {
  orgId: string;
  language: UiLanguage;
  acting: boolean;
  busy: boolean;
  onOpen: (listingId: string) => void;
  onAsk: (row: PublishedListingRow) => void;
}

/** One listing row of the backend as the board shows it. */
export function boardRowOf(row: PublishedListingRow, options: BoardRowOptions): BoardRow {
  const { language, acting, busy } = options;
  const t = PUBLISHED_EXCHANGE_TEXTS[language];
  const details = row.public_details;
  const open = row.status === 'open';
  const price = row.standing ? (
    <ServiceOfferSummary row={row} price={details.askingPrice} language={language} compact />
  ) : (
    <ListingPrice value={details.askingPrice} kind={row.kind} language={language} />
  );
  const actionable = acting && open && row.org_id !== options.orgId;
  return {
    ...details,
    id: row.id,
    createdAt: row.created_at,
    title: row.title,
    kind: row.kind,
    origin: row.origin_city,
    destination: row.destination_city,
    forwarding: details.forwarding,
    space: details.space,
    standing: row.standing,
    member: row.advertiser,
    memberCountry: row.advertiser_country,
    memberType: memberTypeTexts[language][row.advertiser_account_type ?? 'business'],
    status: open ? t.active : t.closed,
    price,
    action: actionable ? (
      <button
        type="button"
        disabled={busy}
        onClick={(event) => {
          event.stopPropagation();
          options.onAsk(row);
        }}
      >
        {row.standing ? SERVICE_OFFER_TEXTS[language].newInquiry : t.ask}
      </button>
    ) : undefined,
    disabled: busy,
    onOpen: () => options.onOpen(row.id),
  };
}

export function BoardSection(props: BoardSectionProps) {
  const { userId, orgId, language, acting, busy, areas, hidden } = props;
  const t = PUBLISHED_EXCHANGE_TEXTS[language];
  const areaTexts = companyAreaTexts[language];
  const [query, setQuery] = useState('');
  const [filters, setFilters] = useState<BoardFilters>(EMPTY_FILTERS);
  const [mine, setMine] = useState(false);
  const [serviceFilter, setServiceFilter] = useState<ServiceFilter>('');
  const [myAreas, setMyAreas] = useState(true);
  const [enquiry, setEnquiry] = useState<PublishedListingRow | null>(null);
  const prefs = useLivePreferences(userId);
  const columns = useColumnLayout(userId);
  const board = usePublishedBoard({
    orgId,
    query,
    filters,
    mine,
    serviceFilter,
    areas,
    useAreas: myAreas,
    refreshSeconds: prefs.value.refreshSeconds,
    paused: hidden || busy || enquiry !== null,
  });
  const { onRefreshReady } = props;
  const refresh = board.refresh;
  useEffect(() => onRefreshReady(refresh), [onRefreshReady, refresh]);

  const services = SERVICE_OFFER_TEXTS[language];
  const areaNames = areas
    ? [
        ...areas.modes.map((mode) => forwardingText(mode, language)),
        ...areas.scopes.map((scope) => forwardingText(scope, language, true)),
      ]
    : [];
  const savedState: SavedSearchState = {
    version: 1,
    filters,
    query,
    mine,
    myAreas,
    serviceFilter,
  };
  const rows = board.rows.map((row) =>
    boardRowOf(row, {
      orgId,
      language,
      acting,
      busy,
      onOpen: props.onOpen,
      onAsk: (listing) => (listing.standing ? setEnquiry(listing) : props.onAsk(listing.id)),
    }),
  );

  return (
    <div className="published-board" hidden={hidden}>
      <h2>
        {t.title}{' '}
        <button type="button" onClick={() => board.refresh()}>
          {t.refresh}
        </button>
      </h2>
      <BoardStatusLine
        language={language}
        refreshSeconds={prefs.value.refreshSeconds}
        updatedAt={board.updatedAt}
        stale={board.stale}
      />
      <LivePreferencesPanel language={language} prefs={prefs} />
      {props.children}
      {props.accountType === 'individual' && (
        <p className="hint">{memberTypeTexts[language].hint}</p>
      )}
      {props.areasFailed && (
        <p role="alert">
          {areaTexts.error}{' '}
          <button type="button" onClick={props.onRetryAreas}>
            {areaTexts.retry}
          </button>
        </p>
      )}
      {!props.areasFailed && !areas && <p className="hint">{areaTexts.loading}</p>}
      {areaNames.length > 0 && (
        <p className="company-areas">
          <label>
            <input
              type="checkbox"
              checked={myAreas}
              onChange={(event) => {
                setMyAreas(event.target.checked);
                board.setPage(0);
              }}
            />{' '}
            {forwardingText('myModes', language)}
          </label>{' '}
          {areaNames.join(', ')}
          <small className="hint"> {areaTexts.hint}</small>
        </p>
      )}
      <div className="search-row">
        <label className="field">
          <span>{services.kind}</span>
          <select
            value={serviceFilter}
            onChange={(event) => {
              setServiceFilter(event.target.value as ServiceFilter);
              board.setPage(0);
            }}
          >
            <option value="">{services.all}</option>
            <option value="standing">{services.onlyStanding}</option>
            <option value="spot">{services.onlySpot}</option>
          </select>
        </label>
        <label className="field">
          <span>{t.search}</span>
          <input
            type="search"
            value={query}
            maxLength={MAX_QUERY}
            aria-describedby="published-search-hint"
            onChange={(event) => setQuery(event.target.value)}
          />
          <small id="published-search-hint">{BOARD_TEXTS[language].searchHint}</small>
        </label>
        <label>
          <input
            type="checkbox"
            checked={mine}
            onChange={(event) => {
              setMine(event.target.checked);
              board.setPage(0);
            }}
          />{' '}
          {t.mine}
        </label>
      </div>
      <ColumnLayoutPanel language={language} prefs={columns} />
      <SavedSearches
        userId={userId}
        language={language}
        value={savedState}
        onApply={(state) => {
          setFilters(state.filters);
          setQuery(state.query);
          setMine(state.mine);
          setMyAreas(state.myAreas);
          setServiceFilter(state.serviceFilter);
          board.setPage(0);
        }}
      />
      <p className="hint">{PRICE_FIELD_TEXTS[language].free}</p>
      <FilterPanel
        accountType={props.accountType}
        value={filters}
        language={language}
        onChange={(key, value) => setFilters((current) => withFilter(current, key, value))}
        onReset={() => {
          setFilters(EMPTY_FILTERS);
          setQuery('');
          setServiceFilter('');
          setMine(false);
          board.setPage(0);
        }}
      />
      {board.loading ? (
        <p className="hint">{EXCHANGE_STATUS_TEXTS[language].loading}</p>
      ) : board.failed ? (
        <p role="alert">{t.failure}</p>
      ) : rows.length === 0 ? (
        <p>{t.empty}</p>
      ) : (
        <ListingBoard
          rows={rows}
          language={language}
          sort={filters.sort}
          onSort={(sort) => setFilters((current) => ({ ...current, sort }))}
          columnLayout={columns.value}
          onColumnLayoutChange={(layout) => void columns.persist(layout)}
        />
      )}
      <p className="pager">
        <button
          type="button"
          disabled={board.page === 0 || board.loading}
          onClick={() => board.setPage(board.page - 1)}
        >
          {t.previous}
        </button>{' '}
        {t.page} {board.page + 1}{' '}
        <button
          type="button"
          disabled={!board.hasNext || board.loading}
          onClick={() => board.setPage(board.page + 1)}
        >
          {t.next}
        </button>
      </p>
      {enquiry && (
        <ServiceInquiry
          row={enquiry}
          orgId={orgId}
          language={language}
          onThread={props.onThread}
          onClose={() => setEnquiry(null)}
        />
      )}
    </div>
  );
}
