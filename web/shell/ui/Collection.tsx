import { ChevronLeft, ChevronRight, SearchX } from 'lucide-react';
import {
  memo,
  useCallback,
  useDeferredValue,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ChangeEvent,
  type ReactNode,
} from 'react';
import {
  completeSearchKeys,
  pageWindow,
  prepareSearchKeys,
  rankOrder,
  searchTerms,
  selectRanked,
  type CollectionEntry,
  type SortOrder,
} from './search';

/** Texts that `Collection` reads from the caller's table. */
export interface CollectionTexts {
  status: string;
  allStatuses: string;
  sortBy: string;
  earliestFirst: string;
  latestFirst: string;
  noResults: string;
  noResultsHelp: string;
  clearFilters: string;
  updatingResults: string;
  ofResults: string;
  pages: string;
  previousPage: string;
  nextPage: string;
}

export interface CollectionStatus {
  value: string;
  label: string;
}

export interface CollectionProps<T> {
  entries: readonly CollectionEntry<T>[];
  t: CollectionTexts;
  searchLabel: string;
  placeholder: string;
  pageSize?: number;
  statuses?: readonly CollectionStatus[];
  sortable?: boolean;
  renderPage: (items: T[]) => ReactNode;
}

export const DEFAULT_PAGE_SIZE = 25;

// Elements that never change are made once: a list renders twice per keystroke (once to mark the
// results stale, once with the results), and an unchanged element is skipped by the renderer.
const NO_RESULTS_ICON = <SearchX aria-hidden="true" size={28} />;
const PREVIOUS_ICON = <ChevronLeft aria-hidden="true" size={18} />;
const NEXT_ICON = <ChevronRight aria-hidden="true" size={18} />;

interface ChoiceProps {
  label: string;
  value: string;
  onChange: (event: ChangeEvent<HTMLSelectElement>) => void;
  options: ReactNode;
}

/** A captioned select of the toolbar; rendered again only when its own properties change. */
const Choice = memo(function Choice({ label, value, onChange, options }: ChoiceProps) {
  return (
    <label className="collection-select">
      <span>{label}</span>
      <select value={value} onChange={onChange}>
        {options}
      </select>
    </label>
  );
});

/**
 * A searchable, filterable, sortable and paged list. Search, filter, order and page survive a
 * change of the entries; the page is then clamped to the last one.
 */
export function Collection<T>({
  entries,
  t,
  searchLabel,
  placeholder,
  pageSize = DEFAULT_PAGE_SIZE,
  statuses,
  sortable = false,
  renderPage,
}: CollectionProps<T>) {
  const [search, setSearch] = useState('');
  const [status, setStatus] = useState('');
  const [order, setOrder] = useState<SortOrder>('asc');
  const [page, setPage] = useState(0);
  const deferredSearch = useDeferredValue(search);
  const stale = search !== deferredSearch;
  const searching = deferredSearch.trim() !== '';
  const resultsRef = useRef<HTMLDivElement>(null);
  const movedPage = useRef(false);

  // The keys of string search texts are ready before the first keystroke; search functions are
  // called only once a search is active, and then once per change of the entries.
  const keys = useMemo(() => prepareSearchKeys(entries), [entries]);
  const texts = useMemo(
    () => (searching ? completeSearchKeys(entries, keys) : null),
    [entries, keys, searching],
  );
  const terms = useMemo(() => searchTerms(deferredSearch), [deferredSearch]);
  // The order by rank changes with the entries or the order only; a keystroke then filters it.
  const ranked = useMemo(() => rankOrder(entries, order), [entries, order]);
  const selected = useMemo(
    () => selectRanked(entries, ranked, texts, terms, status),
    [entries, ranked, texts, terms, status],
  );

  const view = pageWindow(selected.length, pageSize, page);
  if (view.page !== page) setPage(view.page);
  const size = Math.max(1, Math.floor(pageSize) || 1);
  const items = useMemo(
    () => selected.slice(view.offset, view.offset + size).map((entry) => entry.item),
    [selected, view.offset, size],
  );
  // The same page element while the page's items and renderer stay, so that the render of a
  // keystroke, which only marks the list stale, leaves the page's rows alone.
  const pageContent = useMemo(
    () => (items.length > 0 ? renderPage(items) : null),
    [items, renderPage],
  );

  useEffect(() => {
    if (!movedPage.current) return;
    movedPage.current = false;
    const region = resultsRef.current;
    if (!region) return;
    region.focus({ preventScroll: true });
    region.scrollIntoView?.({ block: 'start' });
  }, [view.page]);

  const goTo = (target: number) => {
    movedPage.current = true;
    setPage(target);
  };

  const clearFilters = () => {
    setSearch('');
    setStatus('');
    setPage(0);
  };

  const changeStatus = useCallback((event: ChangeEvent<HTMLSelectElement>) => {
    setStatus(event.target.value);
    setPage(0);
  }, []);
  const changeOrder = useCallback((event: ChangeEvent<HTMLSelectElement>) => {
    setOrder(event.target.value === 'desc' ? 'desc' : 'asc');
    setPage(0);
  }, []);
  const statusOptions = useMemo(
    () => (
      <>
        <option value="">{t.allStatuses}</option>
        {statuses?.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </>
    ),
    [statuses, t.allStatuses],
  );
  const orderOptions = useMemo(
    () => (
      <>
        <option value="asc">{t.earliestFirst}</option>
        <option value="desc">{t.latestFirst}</option>
      </>
    ),
    [t.earliestFirst, t.latestFirst],
  );

  return (
    <div className="collection">
      <div className="collection-toolbar">
        <label className="collection-search">
          <span className="visually-hidden">{searchLabel}</span>
          <input
            type="search"
            value={search}
            placeholder={placeholder}
            onChange={(event) => {
              setSearch(event.target.value);
              setPage(0);
            }}
          />
        </label>
        {statuses ? (
          <Choice label={t.status} value={status} onChange={changeStatus} options={statusOptions} />
        ) : null}
        {sortable ? (
          <Choice label={t.sortBy} value={order} onChange={changeOrder} options={orderOptions} />
        ) : null}
      </div>
      <div
        ref={resultsRef}
        className={stale ? 'collection-results stale' : 'collection-results'}
        tabIndex={-1}
        aria-busy={stale}
      >
        {items.length > 0 ? (
          pageContent
        ) : (
          <div className="collection-empty">
            {NO_RESULTS_ICON}
            <h2>{t.noResults}</h2>
            <p>{t.noResultsHelp}</p>
            <button type="button" className="secondary" onClick={clearFilters}>
              {t.clearFilters}
            </button>
          </div>
        )}
      </div>
      <div className="collection-footer">
        <p className="collection-count" aria-live="polite">
          {stale
            ? t.updatingResults
            : `${view.first}–${view.last} ${t.ofResults} ${selected.length}`}
        </p>
        {view.pageCount > 1 ? (
          <nav className="collection-pages" aria-label={t.pages}>
            <button
              type="button"
              className="icon-button"
              aria-label={t.previousPage}
              title={t.previousPage}
              disabled={view.page === 0 || stale}
              onClick={() => goTo(view.page - 1)}
            >
              {PREVIOUS_ICON}
            </button>
            <span>
              {view.page + 1} / {view.pageCount}
            </span>
            <button
              type="button"
              className="icon-button"
              aria-label={t.nextPage}
              title={t.nextPage}
              disabled={view.page === view.pageCount - 1 || stale}
              onClick={() => goTo(view.page + 1)}
            >
              {NEXT_ICON}
            </button>
          </nav>
        ) : null}
      </div>
    </div>
  );
}
