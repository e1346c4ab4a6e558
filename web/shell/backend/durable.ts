/**
 * Durable requests: a change that must not be lost is stored with its request id before it is
 * sent, sent again unchanged after a transient failure (the backend treats a repeated request
 * id as the same change), and forgotten on success or on a permanent failure.
 */
import { isPermanentBackendError } from './client';

export interface DurableEntry<A> {
  requestId: string;
  /** Milliseconds since the epoch when the request was first made. */
  at: number;
  args: A;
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
    if (value === null || typeof value !== 'object') return null;
    const { requestId, at, args } = value as Record<string, unknown>;
    if (typeof requestId !== 'string' || !UUID.test(requestId)) return null;
    if (typeof at !== 'number' || !Number.isFinite(at)) return null;
    const age = this.now() - at;
    if (age < 0 || age > this.options.maxAgeMs) return null;
    if (!this.options.accepts(args)) return 'foreign';
    return { requestId, at, args };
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
    const requestId = this.options.newRequestId ? this.options.newRequestId() : crypto.randomUUID();
    const entry: DurableEntry<A> = { requestId, at: this.now(), args };
    try {
      const storage = this.storage();
      if (!storage) throw new Error('no storage');
      storage.setItem(this.key, JSON.stringify(entry));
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
