/**
 * The exchange board: one row per listing. From a viewport of 761 px the rows form a table whose
 * columns the user can reorder, hide (elsewhere) and resize; below that every row is a card with
 * all cells in table order. Rows appear a few at a time so that a large page never blocks the
 * first paint, and one timer clears the NEW marks when they expire.
 */
import { GripVertical } from 'lucide-react';
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
} from 'react';
import { BOARD_TEXTS, COLUMN_CONTROL_TEXTS, COLUMN_TITLES } from '../../i18n/board-texts';
import type { UiLanguage } from '../../i18n/language';
import { cellContent } from './cells';
import {
  BOARD_COLUMN_KEYS,
  COLUMN_WIDTH_FINE_STEP,
  COLUMN_WIDTH_STEP,
  DEFAULT_COLUMN_LAYOUT,
  MAX_COLUMN_WIDTH,
  MIN_COLUMN_WIDTH,
  clampColumnWidth,
  columnWidth,
  moveColumn,
  normalizeColumnLayout,
  resetColumnWidth,
  resizeColumn,
  shiftColumn,
  visibleColumns,
  type ColumnKey,
  type ColumnLayout,
} from './columns';
import type { BoardSort } from './filters';
import { isNewListing, nextNewMarkChange } from './fresh';
import type { BoardRow } from './types';
import { afterTwoFrames } from '../../shell/ui/next-step';
import './board.css';

/** Narrowest viewport that shows the table instead of cards. */
export const DESKTOP_MIN_WIDTH = 761;
/** Rows shown at first, and added after every second animation frame. */
const FIRST_ROWS = 3;
const MORE_ROWS = 4;
/** The NEW timer fires this long after the moment a mark changes. */
const EXPIRY_SLACK_MS = 5;

function subscribeResize(onChange: () => void): () => void {
  window.addEventListener('resize', onChange);
  return () => window.removeEventListener('resize', onChange);
}

function useDesktop(): boolean {
  return useSyncExternalStore(
    subscribeResize,
    () => window.innerWidth >= DESKTOP_MIN_WIDTH,
    () => true,
  );
}

/** How many rows to render now: grows by 4 every second frame until all are shown. */
function useProgressiveCount(total: number): number {
  const [shown, setShown] = useState(FIRST_ROWS);
  useEffect(() => {
    if (shown >= total) return undefined;
    return afterTwoFrames(() => setShown((count) => count + MORE_ROWS));
  }, [shown, total]);
  return Math.min(shown, total);
}

/**
 * The time the NEW marks are judged at: taken when the rows change and when the next mark changes
 * (one timer for all rows, no polling).
 */
function useNewMarkClock(rows: readonly BoardRow[]): number {
  const [clock, setClock] = useState(() => ({ rows, now: Date.now() }));
  let now = clock.now;
  if (clock.rows !== rows) {
    // eslint-disable-next-line react-hooks/purity -- new rows are judged at the time they arrive
    now = Date.now();
    setClock({ rows, now });
  }
  useEffect(() => {
    const change = nextNewMarkChange(
      rows.map((row) => row.createdAt),
      now,
    );
    if (change === null) return undefined;
    const timer = setTimeout(
      () => setClock({ rows, now: Date.now() }),
      Math.max(0, change - Date.now()) + EXPIRY_SLACK_MS,
    );
    return () => clearTimeout(timer);
  }, [rows, now]);
  return now;
}

function openRow(row: BoardRow): void {
  if (row.disabled) return;
  if (row.href !== undefined) window.location.assign(row.href);
  else row.onOpen?.();
}

/** A click on the row itself, not on one of its controls, opens it. */
function rowClick(row: BoardRow) {
  return (event: MouseEvent<HTMLElement>) => {
    const target = event.target as Element | null;
    if (target?.closest('button, a, input, select, textarea')) return;
    openRow(row);
  };
}

export interface ListingBoardProps {
  rows: readonly BoardRow[];
  language: UiLanguage;
  sort: BoardSort;
  /** Without it the column titles are plain text. */
  onSort?: (sort: BoardSort) => void;
  /** A layout kept by the caller; without it the board keeps its own. */
  columnLayout?: ColumnLayout;
  onColumnLayoutChange?: (layout: ColumnLayout) => void;
}

export function ListingBoard({
  rows,
  language,
  sort,
  onSort,
  columnLayout,
  onColumnLayoutChange,
}: ListingBoardProps) {
  const desktop = useDesktop();
  const shown = useProgressiveCount(rows.length);
  const now = useNewMarkClock(rows);
  const [ownLayout, setOwnLayout] = useState<ColumnLayout>(() =>
    normalizeColumnLayout(DEFAULT_COLUMN_LAYOUT),
  );
  // A given layout that does not normalise is not applied.
  const layout = useMemo(() => {
    if (columnLayout === undefined) return ownLayout;
    try {
      return normalizeColumnLayout(columnLayout);
    } catch {
      return normalizeColumnLayout(DEFAULT_COLUMN_LAYOUT);
    }
  }, [columnLayout, ownLayout]);

  const changeLayout = useCallback(
    (next: ColumnLayout) => {
      const normal = normalizeColumnLayout(next);
      if (columnLayout === undefined) setOwnLayout(normal);
      onColumnLayoutChange?.(normal);
    },
    [columnLayout, onColumnLayoutChange],
  );

  const busy = shown < rows.length;
  const visibleRows = rows.slice(0, shown);

  if (rows.length === 0) {
    return <p className="board-empty">{BOARD_TEXTS[language].empty}</p>;
  }

  if (!desktop) {
    const titles = COLUMN_TITLES[language];
    return (
      <ul className="board-cards" aria-busy={busy} data-drawing="">
        {visibleRows.map((row) => {
          const fresh = isNewListing(row.createdAt, now);
          return (
            <li
              key={row.id}
              className={cardClass(row, fresh)}
              onClick={rowClick(row)}
              aria-disabled={row.disabled || undefined}
            >
              {BOARD_COLUMN_KEYS.map((key) => (
                <div key={key} className={`board-card-cell board-cell-${key}`}>
                  <span className="board-card-label">{titles[key]}</span>
                  <div className="board-card-value">{cellContent(key, row, language, fresh)}</div>
                </div>
              ))}
            </li>
          );
        })}
      </ul>
    );
  }

  return (
    <BoardTable
      rows={visibleRows}
      busy={busy}
      now={now}
      language={language}
      sort={sort}
      onSort={onSort}
      layout={layout}
      onLayoutChange={changeLayout}
    />
  );
}

function cardClass(row: BoardRow, fresh: boolean): string {
  return ['board-card', fresh ? 'board-row-new' : '', row.disabled ? 'board-row-disabled' : '']
    .filter((part) => part !== '')
    .join(' ');
}

interface BoardTableProps {
  rows: readonly BoardRow[];
  busy: boolean;
  now: number;
  language: UiLanguage;
  sort: BoardSort;
  onSort: ((sort: BoardSort) => void) | undefined;
  layout: ColumnLayout;
  onLayoutChange: (layout: ColumnLayout) => void;
}

/** A divider being dragged: the width follows the pointer until release. */
interface Resizing {
  key: ColumnKey;
  pointerId: number;
  startX: number;
  startWidth: number;
}

function BoardTable({
  rows,
  busy,
  now,
  language,
  sort,
  onSort,
  layout,
  onLayoutChange,
}: BoardTableProps) {
  const titles = COLUMN_TITLES[language];
  const controls = COLUMN_CONTROL_TEXTS[language];
  const columns = visibleColumns(layout);
  const [live, setLive] = useState<{ key: ColumnKey; width: number } | null>(null);
  const resizing = useRef<Resizing | null>(null);
  const dragged = useRef<ColumnKey | null>(null);

  const widthOf = (key: ColumnKey) => (live?.key === key ? live.width : columnWidth(layout, key));
  const tableWidth = columns.reduce((total, key) => total + widthOf(key), 0);

  // Leaving the window while resizing puts the old width back.
  useEffect(() => {
    if (live === null) return undefined;
    const cancel = () => {
      resizing.current = null;
      setLive(null);
    };
    window.addEventListener('blur', cancel);
    return () => window.removeEventListener('blur', cancel);
  }, [live]);

  const storeWidth = (key: ColumnKey, width: number) => {
    if (width === columnWidth(layout, key)) return;
    onLayoutChange(resizeColumn(layout, key, width));
  };

  const dividerKey = (key: ColumnKey) => (event: KeyboardEvent<HTMLElement>) => {
    const current = columnWidth(layout, key);
    const step = event.shiftKey ? COLUMN_WIDTH_FINE_STEP : COLUMN_WIDTH_STEP;
    let width: number | null = null;
    if (event.key === 'ArrowLeft') width = current - step;
    else if (event.key === 'ArrowRight') width = current + step;
    else if (event.key === 'Home') width = MIN_COLUMN_WIDTH;
    else if (event.key === 'End') width = MAX_COLUMN_WIDTH;
    else if (event.key === 'Delete') {
      event.preventDefault();
      onLayoutChange(resetColumnWidth(layout, key));
      return;
    }
    if (width === null) return;
    event.preventDefault();
    storeWidth(key, clampColumnWidth(width));
  };

  const dividerDown = (key: ColumnKey) => (event: PointerEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const startWidth = columnWidth(layout, key);
    resizing.current = { key, pointerId: event.pointerId, startX: event.clientX, startWidth };
    setLive({ key, width: startWidth });
  };

  const dividerMove = (event: PointerEvent<HTMLElement>) => {
    const drag = resizing.current;
    if (!drag || drag.pointerId !== event.pointerId) return;
    const width = clampColumnWidth(drag.startWidth + event.clientX - drag.startX);
    setLive((old) =>
      old?.key === drag.key && old.width === width ? old : { key: drag.key, width },
    );
  };

  const dividerUp = (event: PointerEvent<HTMLElement>) => {
    const drag = resizing.current;
    if (!drag || drag.pointerId !== event.pointerId) return;
    resizing.current = null;
    setLive(null);
    storeWidth(drag.key, clampColumnWidth(drag.startWidth + event.clientX - drag.startX));
  };

  const dividerCancel = (event: PointerEvent<HTMLElement>) => {
    const drag = resizing.current;
    if (!drag || drag.pointerId !== event.pointerId) return;
    resizing.current = null;
    setLive(null);
  };

  const sortFor = (key: ColumnKey): 'ascending' | 'descending' | undefined => {
    if (key === 'availability') {
      if (sort === 'pickup') return 'ascending';
      if (sort === 'latest') return 'descending';
    }
    if (key === 'service' && sort === 'service') return 'ascending';
    return undefined;
  };

  const title = (key: ColumnKey) => {
    if (onSort && key === 'availability') {
      return (
        <button
          type="button"
          className="board-sort"
          onClick={() => onSort(sort === 'pickup' ? 'latest' : 'pickup')}
        >
          {titles[key]}
        </button>
      );
    }
    if (onSort && key === 'service') {
      return (
        <button type="button" className="board-sort" onClick={() => onSort('service')}>
          {titles[key]}
        </button>
      );
    }
    return <span>{titles[key]}</span>;
  };

  return (
    <div className="board-scroll">
      <table className="board-table" style={{ width: tableWidth }} aria-busy={busy} data-drawing="">
        <colgroup>
          {columns.map((key) => (
            <col key={key} style={{ width: widthOf(key) }} />
          ))}
        </colgroup>
        <thead>
          <tr>
            {columns.map((key) => (
              <th
                key={key}
                scope="col"
                className={`board-cell-${key}`}
                aria-sort={sortFor(key)}
                data-column={key}
                onDragOver={(event) => {
                  if (dragged.current !== null) event.preventDefault();
                }}
                onDrop={(event) => {
                  event.preventDefault();
                  const source =
                    dragged.current ?? event.dataTransfer?.getData('text/plain') ?? null;
                  dragged.current = null;
                  if (
                    source === null ||
                    source === key ||
                    !layout.order.includes(source as ColumnKey)
                  ) {
                    return;
                  }
                  onLayoutChange(moveColumn(layout, source as ColumnKey, key));
                }}
              >
                <div className="board-head">
                  <button
                    type="button"
                    className="board-grip"
                    draggable
                    aria-label={`${controls.move}: ${titles[key]}`}
                    title={controls.drag}
                    onDragStart={(event) => {
                      dragged.current = key;
                      event.dataTransfer?.setData('text/plain', key);
                    }}
                    onDragEnd={() => {
                      dragged.current = null;
                    }}
                    onKeyDown={(event) => {
                      if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
                      event.preventDefault();
                      onLayoutChange(shiftColumn(layout, key, event.key === 'ArrowLeft' ? -1 : 1));
                    }}
                  >
                    <GripVertical size={14} aria-hidden="true" />
                  </button>
                  {title(key)}
                </div>
                <span
                  className="board-divider"
                  role="separator"
                  aria-orientation="vertical"
                  aria-label={`${controls.resize}: ${titles[key]}`}
                  aria-valuemin={MIN_COLUMN_WIDTH}
                  aria-valuemax={MAX_COLUMN_WIDTH}
                  aria-valuenow={widthOf(key)}
                  title={controls.size}
                  tabIndex={0}
                  onKeyDown={dividerKey(key)}
                  onDoubleClick={() => onLayoutChange(resetColumnWidth(layout, key))}
                  onPointerDown={dividerDown(key)}
                  onPointerMove={dividerMove}
                  onPointerUp={dividerUp}
                  onPointerCancel={dividerCancel}
                  onLostPointerCapture={dividerCancel}
                />
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => {
            const fresh = isNewListing(row.createdAt, now);
            return (
              <tr
                key={row.id}
                className={
                  [fresh ? 'board-row-new' : '', row.disabled ? 'board-row-disabled' : '']
                    .filter((part) => part !== '')
                    .join(' ') || undefined
                }
                onClick={rowClick(row)}
                aria-disabled={row.disabled || undefined}
              >
                {columns.map((key) => (
                  <td key={key} className={`board-cell-${key}`}>
                    {cellContent(key, row, language, fresh)}
                  </td>
                ))}
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
