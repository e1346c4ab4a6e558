/**
 * The pages' backend client over a stand-in network for the AI tools' tests, signed in as one
 * user: table reads, database functions and edge functions are answered per name by the test
 * (an answer may be a raw Response, or held back on a promise), every request is recorded with
 * its abort signal, and the page environments are handed over with a storage of the test's
 * own. Only tests import this module.
 */
import { createClient } from '@supabase/supabase-js';
import { createElement, type ReactNode } from 'react';
import { AccountEnvironmentContext, PAGE_ACCOUNT_ENVIRONMENT } from '../../account/environment';
import type { ListingPhoto } from '../../domain';
import type { BackendClient } from '../../shell/backend';
import { PAGE_PUBLISHED_ENVIRONMENT, PublishedEnvironmentContext } from '../published/environment';

const KEY = `sb_publishable_${'a1_B'.repeat(7)}xyz`;
const ORIGIN = 'http://127.0.0.1:54321';
let instances = 0;

export const USER = '0a0a0a0a-0000-4000-8000-00000000000a';
export const NOW = Date.parse('2026-03-15T12:00:00.000Z');

export interface Exchange {
  /** `table`, `rpc` or `function`. */
  kind: string;
  name: string;
  params: URLSearchParams;
  body: unknown;
  signal: AbortSignal | null;
}

export type Reply = { status?: number; body: unknown } | Response;
type Handler = (exchange: Exchange) => Reply | Promise<Reply>;

export const answer = (body: unknown, status = 200): Reply => ({ status, body });

/** A storage in memory that can be told to refuse writes and removals. */
export class TestStorage implements Storage {
  private items = new Map<string, string>();
  refuse = false;
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string) {
    if (this.refuse) throw new DOMException('refused', 'SecurityError');
    this.items.delete(key);
  }
  setItem(key: string, value: string) {
    if (this.refuse) throw new DOMException('refused', 'QuotaExceededError');
    this.items.set(key, value);
  }
}

export class AiNetwork {
  readonly sent: Exchange[] = [];
  readonly tables = new Map<string, Handler>();
  readonly rpcs = new Map<string, Handler>();
  readonly functions = new Map<string, Handler>();
  readonly storage = new TestStorage();
  readonly client: BackendClient;
  /** The photo every chosen file becomes; null: the preparation fails. */
  photo: ListingPhoto | null = {
    id: 'photo-1',
    dataUrl: 'data:image/jpeg;base64,/9j/AA==',
    width: 40,
    height: 30,
  };
  private ids = 0;

  constructor(userId: string | null = USER) {
    const fetchImpl = async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = new URL(String(input));
      const rest = url.pathname.match(/^\/rest\/v1\/(rpc\/)?(.+)$/);
      const edge = url.pathname.match(/^\/functions\/v1\/(.+)$/);
      const body = init?.body ? (JSON.parse(String(init.body)) as unknown) : undefined;
      let exchange: Exchange;
      let handler: Handler | undefined;
      if (rest) {
        const rpc = rest[1] !== undefined;
        exchange = {
          kind: rpc ? 'rpc' : 'table',
          name: rest[2] ?? '',
          params: url.searchParams,
          body,
          signal: init?.signal ?? null,
        };
        handler = (rpc ? this.rpcs : this.tables).get(exchange.name);
        handler ??= rpc ? () => answer(null) : () => answer([]);
      } else if (edge) {
        exchange = {
          kind: 'function',
          name: edge[1] ?? '',
          params: url.searchParams,
          body,
          signal: init?.signal ?? null,
        };
        handler = this.functions.get(exchange.name) ?? (() => answer({ error: 'missing' }, 404));
      } else {
        throw new TypeError(`unexpected request ${url.pathname}`);
      }
      this.sent.push(exchange);
      const aborted = new Promise<never>((_, fail) => {
        const abort = () => fail(new DOMException('The operation was aborted.', 'AbortError'));
        if (exchange.signal?.aborted) abort();
        exchange.signal?.addEventListener('abort', abort);
      });
      const reply = await Promise.race([handler(exchange), aborted]);
      if (reply instanceof Response) return reply;
      const headers = new Headers(init?.headers);
      const single = headers.get('Accept')?.includes('vnd.pgrst.object') ?? false;
      const value = single && Array.isArray(reply.body) ? reply.body[0] : reply.body;
      return Response.json(value, { status: reply.status ?? 200 });
    };
    const storageKey = `ai-test-${++instances}`;
    const session = new Map<string, string>();
    if (userId) {
      session.set(
        storageKey,
        JSON.stringify({
          access_token: 'token',
          refresh_token: 'refresh',
          token_type: 'bearer',
          expires_in: 3600,
          expires_at: Math.floor(Date.now() / 1000) + 86_400,
          user: { id: userId, aud: 'authenticated', app_metadata: {}, user_metadata: {} },
        }),
      );
    }
    this.client = createClient(ORIGIN, KEY, {
      global: { fetch: fetchImpl as typeof fetch },
      auth: {
        persistSession: true,
        autoRefreshToken: false,
        detectSessionInUrl: false,
        storageKey,
        storage: {
          getItem: (key) => session.get(key) ?? null,
          setItem: (key, value) => void session.set(key, value),
          removeItem: (key) => void session.delete(key),
        },
      },
    });
  }

  /** The requests of one kind and name, in order. */
  to(kind: string, name: string): Exchange[] {
    return this.sent.filter((exchange) => exchange.kind === kind && exchange.name === name);
  }

  /** The bodies sent to an edge function, in order. */
  bodies(name: string): Array<Record<string, unknown>> {
    return this.to('function', name).map((exchange) => exchange.body as Record<string, unknown>);
  }

  /** Wraps a rendered tree so that both page environments use this network and storage. */
  wrapper = ({ children }: { children: ReactNode }) =>
    createElement(
      AccountEnvironmentContext.Provider,
      {
        value: {
          ...PAGE_ACCOUNT_ENVIRONMENT,
          client: this.client,
          now: () => NOW,
          newId: () => `00000000-0000-4000-8000-${String(++this.ids).padStart(12, '0')}`,
        },
      },
      createElement(
        PublishedEnvironmentContext.Provider,
        {
          value: {
            ...PAGE_PUBLISHED_ENVIRONMENT,
            storage: () => this.storage,
            preparePhoto: () => ({
              promise: this.photo
                ? Promise.resolve(this.photo)
                : Promise.reject(new Error('photo_unreadable')),
              cancel: () => undefined,
            }),
          },
        },
        children,
      ),
    );
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((ok) => {
    resolve = ok;
  });
  return { promise, resolve };
}
