/**
 * The pages' backend client library over a stand-in network: each request the client library
 * makes is recorded (path, query, body, abort signal) and answered by the test, which may hold
 * an answer back. An aborted request fails as a real fetch does. Only tests import this module.
 */
import { createElement, type ReactNode } from 'react';
import { AccountEnvironmentContext, PAGE_ACCOUNT_ENVIRONMENT } from '../../account/environment';
import { createClient } from '@supabase/supabase-js';
import type { BackendClient } from '../../shell/backend';

const KEY = `sb_publishable_${'a1_B'.repeat(7)}xyz`;
const ORIGIN = 'http://127.0.0.1:54321';
let instances = 0;

export interface SentRequest {
  /** The path below /rest/v1/, as `lq_exchange_listings` or `rpc/lq_saved_searches`. */
  path: string;
  params: URLSearchParams;
  body: unknown;
  signal: AbortSignal | null;
}

export type Answer =
  { status?: number; body: unknown } | Promise<{ status?: number; body: unknown }>;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

export const ok = (body: unknown) => ({ status: 200, body });
export const refused = (code: string, message = code) => ({
  status: 400,
  body: { code, message, details: null, hint: null },
});

export class StandInBackend {
  readonly sent: SentRequest[] = [];
  readonly client: BackendClient;

  constructor(public answer: (request: SentRequest) => Answer = () => ok([])) {
    const fetchImpl = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
      const url = new URL(String(input));
      const request: SentRequest = {
        path: url.pathname.replace(/^\/rest\/v1\//, ''),
        params: url.searchParams,
        body: init?.body ? JSON.parse(String(init.body)) : undefined,
        signal: init?.signal ?? null,
      };
      this.sent.push(request);
      const aborted = new Promise<never>((_, fail) => {
        const abort = () => fail(new DOMException('The operation was aborted.', 'AbortError'));
        if (request.signal?.aborted) abort();
        request.signal?.addEventListener('abort', abort);
      });
      const { status = 200, body } = await Promise.race([this.answer(request), aborted]);
      return Response.json(body, { status });
    };
    // The pages' client library; a storage key of its own keeps instances apart.
    this.client = createClient(ORIGIN, KEY, {
      global: { fetch: fetchImpl as typeof fetch },
      auth: { persistSession: false, autoRefreshToken: false, storageKey: `test-${++instances}` },
    });
  }

  /** Requests to `path` (a relation or `rpc/<function>`). */
  to(path: string): SentRequest[] {
    return this.sent.filter((request) => request.path === path);
  }

  /** The bodies of the calls of a database function. */
  calls(name: string): unknown[] {
    return this.to(`rpc/${name}`).map((request) => request.body);
  }

  /** Wraps a rendered tree so that the account environment hands it this client. */
  wrapper = ({ children }: { children: ReactNode }) =>
    createElement(
      AccountEnvironmentContext.Provider,
      {
        value: {
          ...PAGE_ACCOUNT_ENVIRONMENT,
          client: this.client,
          newId: () => `00000000-0000-4000-8000-${String(++this.ids).padStart(12, '0')}`,
        },
      },
      children,
    );

  private ids = 0;
}
