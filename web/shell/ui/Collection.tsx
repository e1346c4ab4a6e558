import { ChevronLeft, ChevronRight, SearchX } from 'lucide-react';
import { useDeferredValue, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  completeSearchKeys,
  pageWindow,
  prepareSearchKeys,
  searchTerms,
  selectEntries,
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
  const selected = useMemo(
    () => selectEntries(entries, texts, terms, status, order),
    [entries, texts, terms, status, order],
  );

  const view = pageWindow(selected.length, pageSize, page);
  if (view.page !== page) setPage(view.page);
  const size = Math.max(1, Math.floor(pageSize) || 1);
  const items = selected.slice(view.offset, view.offset + size).map((entry) => entry.item);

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
          <label className="collection-select">
            <span>{t.status}</span>
            <select
              value={status}
              onChange={(event) => {
                setStatus(event.target.value);
                setPage(0);
              }}
            >
              <option value="">{t.allStatuses}</option>
              {statuses.map((option) => (
                <option key={option.value} value={option.value}>
                  {option.label}
                </option>
              ))}
            </select>
          </label>
        ) : null}
        {sortable ? (
          <label className="collection-select">
            <span>{t.sortBy}</span>
            <select
              value={order}
              onChange={(event) => {
                setOrder(event.target.value === 'desc' ? 'desc' : 'asc');
                setPage(0);
              }}
            >
              <option value="asc">{t.earliestFirst}</option>
              <option value="desc">{t.latestFirst}</option>
            </select>
          </label>
        ) : null}
      </div>
      <div
        ref={resultsRef}
        className={stale ? 'collection-results stale' : 'collection-results'}
        tabIndex={-1}
        aria-busy={stale}
      >
        {items.length > 0 ? (
          renderPage(items)
        ) : (
          <div className="collection-empty">
            <SearchX aria-hidden="true" size={28} />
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
              <ChevronLeft aria-hidden="true" size={18} />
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
              <ChevronRight aria-hidden="true" size={18} />
            </button>
          </nav>
        ) : null}
      </div>
    </div>
  );
}
