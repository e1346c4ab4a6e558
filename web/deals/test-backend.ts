/**
 * A stand-in for the backend client at the deals area's edge: tables held in memory and read
 * with the filters, orders and limits the area uses (texts compared as texts), database functions
 * answered per name, and the freight bucket. Every call is recorded; a table read or a function
 * may be held back with `hold` until the test lets it go. Only tests import this module.
 */
import type { BackendClient } from '../shell/backend';
import { PAGE_ACCOUNT_ENVIRONMENT, type AccountEnvironment } from '../account/environment';

export type Row = Record<string, unknown>;

export interface Answer {
  data: unknown;
  error: unknown;
}

type Op = 'eq' | 'gt' | 'lt';

export interface TableRead {
  table: string;
  filters: Array<[string, Op, unknown]>;
  order: Array<[string, boolean]>;
  limit: number | null;
  single: boolean;
  /** Exactly one row is asked for: none or several is an error. */
  exact: boolean;
}

function compare(a: unknown, b: unknown): number {
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  const x = String(a);
  const y = String(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

function matches(row: Row, [column, op, value]: [string, Op, unknown]): boolean {
  const order = compare(row[column], value);
  return op === 'eq' ? order === 0 : op === 'gt' ? order > 0 : order < 0;
}

export class DealsBackend {
  readonly calls: Array<{ kind: string; name: string; args: unknown }> = [];
  readonly tables = new Map<string, Row[]>();
  readonly functions = new Map<string, (args: Record<string, unknown>) => Answer>();
  /** Objects in the bucket by path. */
  readonly objects = new Map<string, Blob>();
  /** Answers of the next uploads, taken in order (else the upload stores the object). */
  readonly uploadAnswers: Answer[] = [];
  /** Table reads that fail, by table. */
  readonly failingTables = new Set<string>();
  /** Table reads that fail with this error, by table. */
  readonly tableErrors = new Map<string, unknown>();
  private held: Array<{ name: string; release: () => void }> = [];
  private holding = new Set<string>();

  rows(table: string): Row[] {
    let rows = this.tables.get(table);
    if (!rows) {
      rows = [];
      this.tables.set(table, rows);
    }
    return rows;
  }

  /** From now on, reads of `table` or calls of function `name` wait for `release`. */
  hold(name: string): void {
    this.holding.add(name);
  }

  /** Lets the held calls of `name` go, in order, and stops holding it. */
  release(name: string): void {
    this.holding.delete(name);
    const waiting = this.held.filter((entry) => entry.name === name);
    this.held = this.held.filter((entry) => entry.name !== name);
    for (const entry of waiting) entry.release();
  }

  private async gate(name: string): Promise<void> {
    if (!this.holding.has(name)) return;
    await new Promise<void>((resolve) => this.held.push({ name, release: resolve }));
  }

  reads(table: string): TableRead[] {
    return this.calls
      .filter((call) => call.kind === 'table' && call.name === table)
      .map((call) => call.args as TableRead);
  }

  argsOf(name: string): Array<Record<string, unknown>> {
    return this.calls
      .filter((call) => call.name === name && call.kind !== 'table')
      .map((call) => call.args as Record<string, unknown>);
  }

  private query(table: string): unknown {
    const read: TableRead = {
      table,
      filters: [],
      order: [],
      limit: null,
      single: false,
      exact: false,
    };
    const run = async (): Promise<Answer> => {
      this.calls.push({ kind: 'table', name: table, args: read });
      await this.gate(table);
      if (this.failingTables.has(table)) return { data: null, error: { message: 'offline' } };
      if (this.tableErrors.has(table)) return { data: null, error: this.tableErrors.get(table) };
      let rows = this.rows(table).filter((row) => read.filters.every((f) => matches(row, f)));
      rows = [...rows].sort((a, b) => {
        for (const [column, ascending] of read.order) {
          const order = compare(a[column], b[column]);
          if (order !== 0) return ascending ? order : -order;
        }
        return 0;
      });
      if (read.limit !== null) rows = rows.slice(0, read.limit);
      const copy = rows.map((row) => structuredClone(row));
      if (read.exact && copy.length !== 1) {
        return { data: null, error: { code: 'PGRST116', message: 'no single row' } };
      }
      if (read.exact) return { data: copy[0], error: null };
      return { data: read.single ? (copy[0] ?? null) : copy, error: null };
    };
    const filter = (op: Op) => (column: string, value: unknown) => {
      read.filters.push([column, op, value]);
      return builder;
    };
    const builder = {
      select: () => builder,
      eq: filter('eq'),
      gt: filter('gt'),
      lt: filter('lt'),
      order: (column: string, options: { ascending: boolean }) => {
        read.order.push([column, options.ascending]);
        return builder;
      },
      limit: (count: number) => {
        read.limit = count;
        return builder;
      },
      maybeSingle: () => {
        read.single = true;
        return builder;
      },
      single: () => {
        read.exact = true;
        return builder;
      },
      abortSignal: () => builder,
      then: (resolve: (value: Answer) => unknown, reject: (reason: unknown) => unknown) =>
        run().then(resolve, reject),
    };
    return builder;
  }

  client(): BackendClient {
    const client = {
      from: (table: string) => this.query(table),
      rpc: (name: string, args: Record<string, unknown> = {}) => ({
        then: (resolve: (value: Answer) => unknown, reject: (reason: unknown) => unknown) =>
          (async () => {
            this.calls.push({ kind: 'rpc', name, args });
            await this.gate(name);
            const handler = this.functions.get(name);
            return handler ? handler(args) : { data: null, error: null };
          })().then(resolve, reject),
      }),
      storage: {
        from: (bucket: string) => ({
          upload: async (path: string, file: Blob) => {
            this.calls.push({ kind: 'storage', name: 'upload', args: { bucket, path } });
            const next = this.uploadAnswers.shift();
            if (next) return next;
            if (this.objects.has(path)) {
              return { data: null, error: { statusCode: '409', message: 'exists' } };
            }
            this.objects.set(path, file);
            return { data: { path }, error: null };
          },
          download: async (path: string) => {
            this.calls.push({ kind: 'storage', name: 'download', args: { bucket, path } });
            const object = this.objects.get(path);
            return object
              ? { data: object, error: null }
              : { data: null, error: { message: 'not found' } };
          },
          remove: async (paths: string[]) => {
            this.calls.push({ kind: 'storage', name: 'remove', args: { bucket, paths } });
            for (const path of paths) this.objects.delete(path);
            return { data: [], error: null };
          },
        }),
      },
    };
    return client as unknown as BackendClient;
  }
}

export const TEST_NOW = Date.parse('2026-03-15T12:00:00.000Z');

/** The page's environment with this backend, a fixed clock and counted ids. */
export function dealsEnvironment(
  backend: DealsBackend,
  overrides: Partial<AccountEnvironment> = {},
): AccountEnvironment {
  let id = 0;
  return {
    ...PAGE_ACCOUNT_ENVIRONMENT,
    client: backend.client(),
    desktop: false,
    now: () => TEST_NOW,
    newId: () => {
      id += 1;
      return `00000000-0000-4000-8000-${String(id).padStart(12, '0')}`;
    },
    ...overrides,
  };
}

/** A backend error of a refused call. */
export function refused(code: string, message: string): Answer {
  return { data: null, error: { code, message } };
}
