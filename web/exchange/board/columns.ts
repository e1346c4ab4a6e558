/**
 * The board's columns and the column layout a desktop user keeps: order, hidden columns and
 * widths. Every change of a layout goes through `normalizeColumnLayout`, which is also what the
 * stored layout must pass when it is read back.
 */

export const BOARD_COLUMN_KEYS = [
  'availability',
  'origin',
  'originPostal',
  'destination',
  'destinationPostal',
  'cargo',
  'mode',
  'service',
  'vehicle',
  'kg',
  'ldm',
  'pallets',
  'm2',
  'm3',
  'price',
  'payment',
  'member',
  'action',
] as const;
export type ColumnKey = (typeof BOARD_COLUMN_KEYS)[number];

export interface BoardColumn {
  key: ColumnKey;
  /** Default width in px. */
  width: number;
  /** Whether a user may hide it; the columns that identify and act on a listing stay. */
  hideable: boolean;
}

/** The columns in table order (the order of the narrow-screen cards too). */
export const BOARD_COLUMNS: readonly BoardColumn[] = Object.freeze(
  (
    [
      ['availability', 105, false],
      ['origin', 100, true],
      ['originPostal', 120, false],
      ['destination', 100, true],
      ['destinationPostal', 120, false],
      ['cargo', 150, false],
      ['mode', 75, true],
      ['service', 88, true],
      ['vehicle', 80, true],
      ['kg', 60, false],
      ['ldm', 60, true],
      ['pallets', 65, true],
      ['m2', 48, true],
      ['m3', 48, true],
      ['price', 90, false],
      ['payment', 76, true],
      ['member', 110, false],
      ['action', 85, false],
    ] as const
  ).map(([key, width, hideable]) => Object.freeze({ key, width, hideable })),
);

const COLUMN_BY_KEY: ReadonlyMap<string, BoardColumn> = new Map(
  BOARD_COLUMNS.map((column) => [column.key, column]),
);

export const MIN_COLUMN_WIDTH = 44;
export const MAX_COLUMN_WIDTH = 480;
/** Keyboard resize steps in px: arrow keys, and arrow keys with Shift. */
export const COLUMN_WIDTH_STEP = 10;
export const COLUMN_WIDTH_FINE_STEP = 1;

export interface ColumnLayout {
  version: 1;
  /** Every column exactly once. */
  order: ColumnKey[];
  /** Hideable columns, each at most once. */
  hidden: ColumnKey[];
  /** Widths a user set, whole px from 44 to 480; absent (never null) when none was set. */
  widths?: Partial<Record<ColumnKey, number>>;
}

export const DEFAULT_COLUMN_LAYOUT: Readonly<ColumnLayout> = Object.freeze({
  version: 1,
  order: Object.freeze([
    'availability',
    'originPostal',
    'origin',
    'destinationPostal',
    'destination',
    ...BOARD_COLUMN_KEYS.filter(
      (key) =>
        !['availability', 'originPostal', 'origin', 'destinationPostal', 'destination'].includes(
          key,
        ),
    ),
  ]) as ColumnKey[],
  hidden: Object.freeze([]) as unknown as ColumnKey[],
});

export type ColumnErrorCode = 'invalid_column_layout' | 'invalid_column_width';

/** A layout or width the board refuses; nothing is applied. */
export class ColumnLayoutError extends Error {
  readonly code: ColumnErrorCode;

  constructor(code: ColumnErrorCode) {
    super(code);
    this.name = 'ColumnLayoutError';
    this.code = code;
  }
}

function refuse(code: ColumnErrorCode = 'invalid_column_layout'): never {
  throw new ColumnLayoutError(code);
}

export function isColumnKey(value: unknown): value is ColumnKey {
  return typeof value === 'string' && COLUMN_BY_KEY.has(value);
}

export function boardColumn(key: ColumnKey): BoardColumn {
  return COLUMN_BY_KEY.get(key) as BoardColumn;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const prototype = Object.getPrototypeOf(value) as unknown;
  return prototype === Object.prototype || prototype === null;
}

const LAYOUT_KEYS: ReadonlySet<string> = new Set(['version', 'order', 'hidden', 'widths']);

/**
 * A fresh copy of a valid layout; anything else fails with `invalid_column_layout`: unknown keys,
 * another version, an order that does not name every column exactly once, hidden columns that
 * repeat or may not be hidden, widths that are not whole px from 44 to 480 for known columns.
 */
export function normalizeColumnLayout(value: unknown): ColumnLayout {
  if (!isPlainObject(value)) refuse();
  for (const key of Object.keys(value)) if (!LAYOUT_KEYS.has(key)) refuse();
  if (value.version !== 1) refuse();

  const order = value.order;
  if (!Array.isArray(order) || order.length !== BOARD_COLUMN_KEYS.length) refuse();
  const seen = new Set<string>();
  for (const key of order) {
    if (!isColumnKey(key) || seen.has(key)) refuse();
    seen.add(key);
  }

  const hidden = value.hidden;
  if (!Array.isArray(hidden)) refuse();
  const hiddenSeen = new Set<string>();
  for (const key of hidden) {
    if (!isColumnKey(key) || !boardColumn(key).hideable || hiddenSeen.has(key)) refuse();
    hiddenSeen.add(key);
  }

  const layout: ColumnLayout = {
    version: 1,
    order: [...(order as ColumnKey[])],
    hidden: [...(hidden as ColumnKey[])],
  };
  if (Object.hasOwn(value, 'widths')) {
    const widths = value.widths;
    if (!isPlainObject(widths)) refuse();
    const copy: Partial<Record<ColumnKey, number>> = {};
    for (const [key, width] of Object.entries(widths)) {
      if (!isColumnKey(key)) refuse();
      if (
        typeof width !== 'number' ||
        !Number.isInteger(width) ||
        width < MIN_COLUMN_WIDTH ||
        width > MAX_COLUMN_WIDTH
      ) {
        refuse();
      }
      copy[key] = width;
    }
    layout.widths = copy;
  }
  return layout;
}

/** The width a column is shown at: the layout's own, else the column's default. */
export function columnWidth(layout: ColumnLayout, key: ColumnKey): number {
  return layout.widths?.[key] ?? boardColumn(key).width;
}

/** The columns shown on a desktop, in the layout's order. */
export function visibleColumns(layout: ColumnLayout): ColumnKey[] {
  const hidden = new Set(layout.hidden);
  return layout.order.filter((key) => !hidden.has(key));
}

/**
 * A typed or dragged width as stored: rounded and kept within 44 to 480. A value that is not a
 * finite number fails with `invalid_column_width`.
 */
export function clampColumnWidth(width: number): number {
  if (typeof width !== 'number' || !Number.isFinite(width)) refuse('invalid_column_width');
  return Math.min(MAX_COLUMN_WIDTH, Math.max(MIN_COLUMN_WIDTH, Math.round(width)));
}

/**
 * The dragged column taken out of the order and put in at the position the target had in the
 * old order: dragging `m3` onto `kg` puts `m3` where `kg` was and `kg` right after it.
 */
export function moveColumn(
  layout: ColumnLayout,
  dragged: ColumnKey,
  target: ColumnKey,
): ColumnLayout {
  const position = layout.order.indexOf(target);
  if (dragged === target || position < 0 || !layout.order.includes(dragged)) return layout;
  const order = layout.order.filter((key) => key !== dragged);
  order.splice(position, 0, dragged);
  return normalizeColumnLayout({ ...layout, order });
}

/**
 * The column swapped with its nearest visible neighbour on one side (-1 left, 1 right); hidden
 * columns in between keep their places. Unchanged at the edge.
 */
export function shiftColumn(layout: ColumnLayout, key: ColumnKey, side: -1 | 1): ColumnLayout {
  const hidden = new Set(layout.hidden);
  const from = layout.order.indexOf(key);
  if (from < 0) return layout;
  let to = from + side;
  while (to >= 0 && to < layout.order.length && hidden.has(layout.order[to] as ColumnKey)) {
    to += side;
  }
  if (to < 0 || to >= layout.order.length) return layout;
  const order = [...layout.order];
  order[from] = order[to] as ColumnKey;
  order[to] = key;
  return normalizeColumnLayout({ ...layout, order });
}

/** The layout with a column's width set (clamped, see `clampColumnWidth`). */
export function resizeColumn(layout: ColumnLayout, key: ColumnKey, width: number): ColumnLayout {
  const stored = clampColumnWidth(width);
  return normalizeColumnLayout({ ...layout, widths: { ...layout.widths, [key]: stored } });
}

/** The layout with a column back at its default width; widths is left out once none remains. */
export function resetColumnWidth(layout: ColumnLayout, key: ColumnKey): ColumnLayout {
  if (layout.widths?.[key] === undefined) return layout;
  const widths = Object.fromEntries(
    Object.entries(layout.widths).filter(([column]) => column !== key),
  );
  const { widths: _old, ...rest } = layout;
  return normalizeColumnLayout(Object.keys(widths).length > 0 ? { ...rest, widths } : rest);
}
