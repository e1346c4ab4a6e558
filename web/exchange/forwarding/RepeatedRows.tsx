import { useState, type ReactNode } from 'react';

/** One row of a repeated group, keyed by an id that no other row of the group ever had. */
export interface RowEntry<Row> {
  id: number;
  row: Row;
}

/** The rows of a repeated group and the two ways to change them. */
export interface RowList<Row> {
  entries: readonly RowEntry<Row>[];
  max: number;
  add: () => void;
  remove: (id: number) => void;
}

/**
 * The rows of a repeated group, at most `max`: those to start with (read once, on mount) and a
 * `blank` one for each addition. Kept by the section that owns the group, so switching the
 * section off and on again finds the same rows.
 */
export function useRowList<Row>(
  initial: () => readonly Row[],
  blank: () => Row,
  max: number,
): RowList<Row> {
  const [entries, setEntries] = useState<RowEntry<Row>[]>(() =>
    initial().map((row, index) => ({ id: index, row })),
  );
  const [nextId, setNextId] = useState(entries.length);
  return {
    entries,
    max,
    add: () => {
      if (entries.length >= max) return;
      setEntries([...entries, { id: nextId, row: blank() }]);
      setNextId(nextId + 1);
    },
    remove: (id) => setEntries(entries.filter((entry) => entry.id !== id)),
  };
}

export interface RepeatedRowsProps<Row> {
  legend: string;
  rows: RowList<Row>;
  /** The add button's text. */
  addText: string;
  /** The remove buttons' text, followed by the row's number. */
  removeText: string;
  /** The fields of one row; their inputs keep what is typed, the row only fills them first. */
  children: (row: Row) => ReactNode;
}

/**
 * A group of rows of the same fields, each with its numbered remove button, and an add button
 * that is off while the group is full. The forms read the rows back as parallel lists of the
 * fields' values.
 */
export function RepeatedRows<Row>({
  legend,
  rows,
  addText,
  removeText,
  children,
}: RepeatedRowsProps<Row>) {
  return (
    <fieldset className="forwarding-rows">
      <legend>{legend}</legend>
      {rows.entries.map((entry, index) => (
        <div className="forwarding-row" key={entry.id}>
          {children(entry.row)}
          <button type="button" onClick={() => rows.remove(entry.id)}>
            {`${removeText} ${index + 1}`}
          </button>
        </div>
      ))}
      <button type="button" onClick={rows.add} disabled={rows.entries.length >= rows.max}>
        {addText}
      </button>
    </fieldset>
  );
}
