/**
 * The pages' backend client over a stand-in network for the published exchange's tests: table
 * reads, database functions and the cargo bucket are answered per name by the test, and every
 * request is recorded in order. Only tests import this module.
 */
import { createClient } from '@supabase/supabase-js';
import type { BackendClient } from '../../shell/backend';

const KEY = `sb_publishable_${'a1_B'.repeat(7)}xyz`;
const ORIGIN = 'http://127.0.0.1:54321';
let instances = 0;

export interface Exchange {
  /** `table`, `rpc`, `upload` or `download`. */
  kind: string;
  /** Table, function or object path. */
  name: string;
  params: URLSearchParams;
  body: unknown;
}

export interface Reply {
  status?: number;
  body: unknown;
}

type Handler = (exchange: Exchange) => Reply | Promise<Reply>;

export const answer = (body: unknown): Reply => ({ status: 200, body });
export const refusal = (code: string, message = code): Reply => ({
  status: 400,
  body: { code, message, details: null, hint: null },
});
/** What a dropped connection looks like to the client library. */
export const lost = (): never => {
  throw new TypeError('Failed to fetch');
};

export class ExchangeNetwork {
  readonly sent: Exchange[] = [];
  readonly tables = new Map<string, Handler>();
  readonly functions = new Map<string, Handler>();
  upload: Handler = (exchange) => answer({ Key: `lornav-cargo/${exchange.name}` });
  download: Handler = () => ({ status: 200, body: new Uint8Array([0xff, 0xd8, 0xff]) });
  readonly client: BackendClient;

  constructor() {
    const fetchImpl = async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = new URL(String(input));
      const method = (init?.method ?? 'GET').toUpperCase();
      const rest = url.pathname.match(/^\/rest\/v1\/(rpc\/)?(.+)$/);
      const stored = url.pathname.match(/^\/storage\/v1\/object\/lornav-cargo\/(.+)$/);
      let exchange: Exchange;
      let handler: Handler | undefined;
      if (rest) {
        const rpc = rest[1] !== undefined;
        exchange = {
          kind: rpc ? 'rpc' : 'table',
          name: rest[2] ?? '',
          params: url.searchParams,
          body: rpc && init?.body ? JSON.parse(String(init.body)) : undefined,
        };
        handler = (rpc ? this.functions : this.tables).get(exchange.name);
        handler ??= rpc ? () => answer(null) : () => answer([]);
      } else if (stored) {
        const upload = method === 'POST' || method === 'PUT';
        exchange = {
          kind: upload ? 'upload' : 'download',
          name: decodeURIComponent(stored[1] ?? ''),
          params: url.searchParams,
          body: init?.body,
        };
        handler = upload ? this.upload : this.download;
      } else {
        throw new TypeError(`unexpected request ${url.pathname}`);
      }
      this.sent.push(exchange);
      const reply = await handler(exchange);
      const status = reply.status ?? 200;
      if (reply.body instanceof Uint8Array) {
        return new Response(reply.body.slice().buffer, {
          status,
          headers: { 'Content-Type': 'image/jpeg' },
        });
      }
      const headers = new Headers(init?.headers);
      // A single-row read asks for one object; a list answer is unwrapped as the backend does.
      const single = headers.get('Accept')?.includes('vnd.pgrst.object') ?? false;
      const body = single && Array.isArray(reply.body) ? reply.body[0] : reply.body;
      return Response.json(body, { status });
    };
    this.client = createClient(ORIGIN, KEY, {
      global: { fetch: fetchImpl as typeof fetch },
      auth: {
        persistSession: false,
        autoRefreshToken: false,
        storageKey: `exchange-${++instances}`,
      },
    });
  }

  /** The bodies of the calls of a database function, in order. */
  calls(name: string): Array<Record<string, unknown>> {
    return this.sent
      .filter((exchange) => exchange.kind === 'rpc' && exchange.name === name)
      .map((exchange) => exchange.body as Record<string, unknown>);
  }

  /** The names of the requests of one kind, in order. */
  names(kind: string): string[] {
    return this.sent.filter((exchange) => exchange.kind === kind).map((exchange) => exchange.name);
  }
}
