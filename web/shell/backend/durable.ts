/**
 * Durable requests: a change that must not be lost is stored with its request id before it is
 * sent, sent again unchanged after a transient failure (the backend treats a repeated request
 * id as the same change), and forgotten on success or on a permanent failure.
 */
import { isPermanentBackendError } from './client';

export interface DurableEntry<A> {
  requestId: string;
  /**
   * Milliseconds since the epoch when the request was first made; absent when the stored form
   * keeps no time, and such an entry never ages out.
   */
  at?: number;
  args: A;
}

/** How an entry is written to storage and read back (before the checks of the request). */
export interface DurableFormat {
  /** The value stored for an entry, written as JSON text. */
  write(entry: DurableEntry<unknown>): unknown;
  /** The entry a parsed stored value holds, or null when it holds none. */
  read(value: unknown): DurableEntry<unknown> | null;
  /** The request id that the arguments carry themselves, for a form that stores only them. */
  requestIdOf?(args: unknown): string | undefined;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** The default form: `{requestId, at, args}`. */
export const WRAPPED_ENTRY: DurableFormat = {
  write: ({ requestId, at, args }) => ({ requestId, at, args }),
  read(value) {
    if (!isRecord(value)) return null;
    const { requestId, at, args } = value;
    if (typeof requestId !== 'string') return null;
    if (typeof at !== 'number' || !Number.isFinite(at)) return null;
    return { requestId, at, args };
  },
};

/**
 * The form that stores the call's exact argument object, whose field `idKey` is the request id;
 * it keeps no time. An entry that an earlier version of the pages stored in the wrapped form is
 * still taken, with its arguments and its request id (the one they carry), so a request left
 * pending is not lost by an update.
 */
export function bareArguments(idKey: string): DurableFormat {
  const requestIdOf = (args: unknown): string | undefined => {
    const id = isRecord(args) ? args[idKey] : undefined;
    return typeof id === 'string' ? id : undefined;
  };
  return {
    write: ({ args }) => args,
    read(value) {
      const wrapped = WRAPPED_ENTRY.read(value);
      if (wrapped) return requestIdOf(wrapped.args) === wrapped.requestId ? wrapped : null;
      const requestId = requestIdOf(value);
      return requestId === undefined ? null : { requestId, args: value };
    },
    requestIdOf,
  };
}

export interface DurableRequestOptions<A> {
  /** Storage key: a fixed prefix and `:`-separated ids that include the user or organisation. */
  key: string;
  /** Longest stored text accepted back, in string units. */
  maxLength: number;
  /** Oldest entry accepted back, in milliseconds. */
  maxAgeMs: number;
  /** Whether stored arguments are well formed and belong to the item on screen. */
  accepts: (args: unknown) => args is A;
  /** How entries are stored; `WRAPPED_ENTRY` when not given. */
  format?: DurableFormat;
  storage?: () => Storage;
  now?: () => number;
  newRequestId?: () => string;
}

export type DurableOutcome<R> =
  | { status: 'done'; result: R; requestId: string }
  /** Another call under the same key was still running: this one was dropped. */
  | { status: 'ignored' };

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** Keys with a call in flight, shared by every instance on the page. */
const inFlight = new Set<string>();

export class DurableRequest<A> {
  readonly key: string;
  private readonly options: DurableRequestOptions<A>;
  /** Kept when storage refuses the entry, so a retry in this page still reuses the id. */
  private unsaved: DurableEntry<A> | null = null;

  constructor(options: DurableRequestOptions<A>) {
    this.options = options;
    this.key = options.key;
  }

  private storage(): Storage | null {
    try {
      return this.options.storage ? this.options.storage() : window.localStorage;
    } catch {
      return null;
    }
  }

  private now(): number {
    return this.options.now ? this.options.now() : Date.now();
  }

  /** The stored request that a retry would send, or null. Entries that cannot be used go. */
  pending(): DurableEntry<A> | null {
    if (this.unsaved) return this.unsaved;
    const storage = this.storage();
    let text: string | null = null;
    try {
      text = storage?.getItem(this.key) ?? null;
    } catch {
      return null;
    }
    if (text === null) return null;
    const entry = this.readEntry(text);
    if (entry === 'foreign') return null;
    if (entry === null) this.forget();
    return entry;
  }

  private readEntry(text: string): DurableEntry<A> | null | 'foreign' {
    if (text.length > this.options.maxLength) return null;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      return null;
    }
    const entry = this.format.read(value);
    if (entry === null || !UUID.test(entry.requestId)) return null;
    if (entry.at !== undefined) {
      const age = this.now() - entry.at;
      if (age < 0 || age > this.options.maxAgeMs) return null;
    }
    const { args } = entry;
    if (!this.options.accepts(args)) return 'foreign';
    return { ...entry, args };
  }

  private get format(): DurableFormat {
    return this.options.format ?? WRAPPED_ENTRY;
  }

  /** Drops the stored request (after success, a permanent failure, or by the user). */
  forget(): void {
    this.unsaved = null;
    try {
      this.storage()?.removeItem(this.key);
    } catch {
      // Storage gone: nothing is kept either.
    }
  }

  private remember(args: A): DurableEntry<A> {
    const requestId =
      this.format.requestIdOf?.(args) ??
      (this.options.newRequestId ? this.options.newRequestId() : crypto.randomUUID());
    const entry: DurableEntry<A> = { requestId, at: this.now(), args };
    try {
      const storage = this.storage();
      if (!storage) throw new Error('no storage');
      storage.setItem(this.key, JSON.stringify(this.format.write(entry)));
    } catch {
      this.unsaved = entry;
    }
    return entry;
  }

  get running(): boolean {
    return inFlight.has(this.key);
  }

  /**
   * Sends the stored request when there is one, else stores `args` with a fresh request id and
   * sends them. A permanent failure forgets the entry; a transient one keeps it for a retry. The
   * failure is rethrown either way.
   */
  async run<R>(
    args: A,
    send: (args: A, requestId: string) => Promise<R>,
  ): Promise<DurableOutcome<R>> {
    if (inFlight.has(this.key)) return { status: 'ignored' };
    inFlight.add(this.key);
    try {
      const entry = this.pending() ?? this.remember(args);
      try {
        const result = await send(entry.args, entry.requestId);
        this.forget();
        return { status: 'done', result, requestId: entry.requestId };
      } catch (error) {
        if (isPermanentBackendError(error)) this.forget();
        throw error;
      }
    } finally {
      inFlight.delete(this.key);
    }
  }
}
