/**
 * A stand-in for the backend client at the account area's edge: table reads answered by the
 * test per table, database functions per name, the auth calls and the verification bucket, each
 * call recorded in order. Only tests import this module.
 */
import type { BackendClient } from '../shell/backend';
import { PAGE_ACCOUNT_ENVIRONMENT, type AccountEnvironment } from './environment';

export interface TableQuery {
  table: string;
  columns: string;
  filters: Array<[string, string, unknown]>;
  order: Array<[string, boolean]>;
  limit: number | null;
  single: 'single' | 'maybe' | null;
}

export interface Answer {
  data: unknown;
  error: unknown;
}

export type Reply = Answer | Promise<Answer>;

export interface FakeUser {
  id: string;
  email: string;
  email_confirmed_at?: string | null;
  user_metadata?: Record<string, unknown>;
}

type AuthListener = (event: string, session: { user: FakeUser } | null) => void;

export class FakeBackend {
  readonly calls: Array<{ kind: string; name: string; args: unknown }> = [];
  readonly tables = new Map<string, (query: TableQuery) => Reply>();
  readonly functions = new Map<string, (args: Record<string, unknown>) => Reply>();
  readonly auth: Record<string, (...args: unknown[]) => Promise<Answer>> = {};
  /** Storage answers per bucket; without one an upload succeeds and a download gives a PDF. */
  readonly uploads = new Map<string, (path: string, body: unknown, options: unknown) => Reply>();
  readonly downloads = new Map<string, (path: string) => Reply>();
  user: FakeUser | null = null;
  private listeners: AuthListener[] = [];

  constructor() {
    const ok = async () => ({ data: {}, error: null });
    for (const name of [
      'signUp',
      'signInWithPassword',
      'resetPasswordForEmail',
      'updateUser',
      'resend',
      'signInWithOAuth',
    ]) {
      this.auth[name] = ok;
    }
    this.auth.signOut = async () => {
      this.emit('SIGNED_OUT', null);
      return { data: {}, error: null };
    };
  }

  /** Signs a user in as the auth events would. */
  emit(event: string, user: FakeUser | null): void {
    this.user = user;
    for (const listener of this.listeners) listener(event, user ? { user } : null);
  }

  names(kind: string): string[] {
    return this.calls.filter((call) => call.kind === kind).map((call) => call.name);
  }

  argsOf(name: string): unknown[] {
    return this.calls.filter((call) => call.name === name).map((call) => call.args);
  }

  private query(table: string): unknown {
    const query: TableQuery = {
      table,
      columns: '',
      filters: [],
      order: [],
      limit: null,
      single: null,
    };
    const answer = () => {
      this.calls.push({ kind: 'table', name: table, args: query });
      const handler = this.tables.get(table);
      return Promise.resolve(handler ? handler(query) : { data: null, error: { message: 'no' } });
    };
    const builder = {
      select: (columns: string) => ((query.columns = columns), builder),
      eq: (column: string, value: unknown) => (query.filters.push([column, 'eq', value]), builder),
      is: (column: string, value: unknown) => (query.filters.push([column, 'is', value]), builder),
      order: (column: string, options: { ascending: boolean }) => (
        query.order.push([column, options.ascending]),
        builder
      ),
      limit: (count: number) => ((query.limit = count), builder),
      single: () => ((query.single = 'single'), builder),
      maybeSingle: () => ((query.single = 'maybe'), builder),
      then: (resolve: (value: Answer) => unknown, reject: (reason: unknown) => unknown) =>
        answer().then(resolve, reject),
    };
    return builder;
  }

  client(): BackendClient {
    const authCall =
      (name: string) =>
      (...args: unknown[]) => {
        this.calls.push({ kind: 'auth', name, args: args[0] });
        return (this.auth[name] ?? (async () => ({ data: {}, error: null })))(...args);
      };
    const client = {
      from: (table: string) => this.query(table),
      // Like the real client's queries, a call is sent when it is awaited (or its `then` is
      // called), not when it is built.
      rpc: (name: string, args: Record<string, unknown> = {}) => ({
        then: (resolve: (value: Answer) => unknown, reject: (reason: unknown) => unknown) => {
          this.calls.push({ kind: 'rpc', name, args });
          const handler = this.functions.get(name);
          return Promise.resolve(handler ? handler(args) : { data: null, error: null }).then(
            resolve,
            reject,
          );
        },
      }),
      auth: {
        onAuthStateChange: (listener: AuthListener) => {
          this.listeners.push(listener);
          return {
            data: {
              subscription: {
                unsubscribe: () => {
                  this.listeners = this.listeners.filter((other) => other !== listener);
                },
              },
            },
          };
        },
        getUser: async () => ({ data: { user: this.user }, error: null }),
        signUp: authCall('signUp'),
        signInWithPassword: authCall('signInWithPassword'),
        resetPasswordForEmail: authCall('resetPasswordForEmail'),
        updateUser: authCall('updateUser'),
        resend: authCall('resend'),
        signOut: authCall('signOut'),
        signInWithOAuth: authCall('signInWithOAuth'),
      },
      storage: {
        from: (bucket: string) => ({
          upload: async (path: string, file: unknown, options: unknown) => {
            this.calls.push({ kind: 'storage', name: 'upload', args: { bucket, path, options } });
            const handler = this.uploads.get(bucket);
            return handler ? handler(path, file, options) : { data: { path }, error: null };
          },
          download: async (path: string) => {
            this.calls.push({ kind: 'storage', name: 'download', args: { bucket, path } });
            const handler = this.downloads.get(bucket);
            return handler ? handler(path) : { data: new Blob(['%PDF-']), error: null };
          },
        }),
      },
    };
    return client as unknown as BackendClient;
  }
}

/** The page's environment with this fake backend and nothing reaching outside the test. */
export function testEnvironment(
  backend: FakeBackend,
  overrides: Partial<AccountEnvironment> = {},
): AccountEnvironment {
  return {
    ...PAGE_ACCOUNT_ENVIRONMENT,
    client: backend.client(),
    backendOrigin: 'http://127.0.0.1:54321',
    publishableKey: 'sb_publishable_' + 'k'.repeat(31),
    fetch: () => Promise.reject(new Error('no network in tests')),
    desktop: false,
    navigate: () => undefined,
    preferredOrganization: () => '',
    selectWorkspaceOrganization: () => undefined,
    takePendingInvite: () => '',
    clearPendingInvite: () => undefined,
    now: () => Date.parse('2026-03-15T12:00:00.000Z'),
    ...overrides,
  };
}
