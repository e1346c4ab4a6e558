// The database as the caller: each call of a function runs in one transaction under the caller's
// request role with the caller's claims, exactly as the gateway runs a request, so every access
// rule of the database holds for what a function does.
import { readFileSync } from 'node:fs';
import pg from 'pg';

import type { Caller } from './jwt';

export interface DatabaseSettings {
  /** libpq-style `key=value` connection settings (host, port, dbname, user). */
  conninfo: string;
  /** The pgpass file that holds the login's password. */
  passFile: string | undefined;
  poolSize: number;
  statementTimeoutMs: number;
}

/** A failure of the database itself, not of a rule: the caller may try again. */
export class DatabaseUnavailable extends Error {}

/** `key=value key='quoted value'` into a map. */
export function parseConninfo(text: string): Map<string, string> {
  const out = new Map<string, string>();
  const pattern = /([a-z_]+)\s*=\s*(?:'((?:[^'\\]|\\.)*)'|(\S*))/g;
  for (const match of text.matchAll(pattern)) {
    const value = match[2] !== undefined ? match[2].replace(/\\(.)/g, '$1') : (match[3] ?? '');
    out.set(match[1] ?? '', value);
  }
  return out;
}

/** The password of a login from a pgpass file (`host:port:db:user:password`, `*` matches all). */
export function pgpassPassword(
  text: string,
  host: string,
  port: string,
  database: string,
  user: string,
): string | undefined {
  for (const line of text.split('\n')) {
    if (line.startsWith('#') || line.trim() === '') continue;
    const fields = line.replace(/\r$/, '').split(/(?<!\\):/);
    if (fields.length < 5) continue;
    const unescape = (f: string): string => f.replace(/\\(.)/g, '$1');
    const wanted = [host, port, database, user];
    if (wanted.every((want, i) => fields[i] === '*' || unescape(fields[i] ?? '') === want)) {
      return unescape(fields.slice(4).join(':'));
    }
  }
  return undefined;
}

export type Query = (sql: string, params?: unknown[]) => Promise<pg.QueryResult>;

export class Database {
  private readonly pool: pg.Pool;
  private readonly clientConfig: pg.ClientConfig;

  constructor(settings: DatabaseSettings) {
    const info = parseConninfo(settings.conninfo);
    const host = info.get('host') ?? '127.0.0.1';
    const port = info.get('port') ?? '5432';
    const database = info.get('dbname') ?? 'lornavi';
    const user = info.get('user') ?? 'lornavi_functions';
    const passFile = settings.passFile;
    this.clientConfig = {
      host,
      port: Number(port),
      database,
      user,
      password:
        info.get('password') ??
        (() => {
          if (passFile === undefined) return Promise.resolve('');
          const text = readFileSync(passFile, 'utf8');
          return Promise.resolve(pgpassPassword(text, host, port, database, user) ?? '');
        }),
      connectionTimeoutMillis: 3000,
      statement_timeout: settings.statementTimeoutMs,
      application_name: 'lornavi-functions',
    };
    // One connection stays open however long the service is idle: the pool would otherwise close
    // them all after 10 s, and the next alert's claim would wait for a new connection (TCP, the
    // password exchange, a fresh server process with nothing planned yet).
    this.pool = new pg.Pool({ ...this.clientConfig, max: settings.poolSize, min: 1 });
    // An idle connection that the server ended: the pool drops it and makes a new one later.
    this.pool.on('error', () => {});
  }

  /**
   * Runs `work` in one transaction as the caller and commits when it returns; an exception rolls
   * the transaction back and is passed on. A connection or server failure becomes
   * `DatabaseUnavailable`.
   */
  async asCaller<T>(caller: Caller, work: (query: Query) => Promise<T>): Promise<T> {
    // The claims and the role go with the `begin` in one simple query, as quoted literals: a
    // round trip less for every call of a function.
    const opening = callerOpening(caller);
    return this.transaction(
      () => Promise.resolve(),
      work,
      (client) => client.query(opening),
    );
  }

  /**
   * One statement as the caller in a transaction of its own, with the same rules as `asCaller`,
   * sent together with its begin, the claims and the commit in one simple query: one round trip
   * where `asCaller` takes three. The statement takes no parameters: its values are written into
   * it with `sqlLiteral`. Answers the statement's result once the commit is done.
   */
  async asCallerOnce(caller: Caller, statement: string): Promise<pg.QueryResult> {
    return this.onClient(async (client) => {
      const results = (await client.query(
        `${callerOpening(caller)}; ${statement}; commit`,
      )) as unknown as pg.QueryResult[];
      return results[results.length - 2] as pg.QueryResult;
    });
  }

  /**
   * Runs `work` in one transaction as the service's own login, for the service's own jobs (the
   * push sender, the verification sweep), with the same failure rules as `asCaller`; the login
   * may only run what was granted to it by name.
   */
  async asService<T>(work: (query: Query) => Promise<T>): Promise<T> {
    return this.transaction(() => Promise.resolve(), work);
  }

  /**
   * `asService` whose first statement (one without parameters) travels with the `begin` in a
   * single round trip; `work` gets its result. For the push sender's claim, which sits between
   * an alert's insert and its delivery. `whileWaiting` runs as soon as the statement is on its
   * way, before its answer can be read.
   */
  async asServiceOpening<T>(
    opening: string,
    work: (first: pg.QueryResult, query: Query) => Promise<T>,
    whileWaiting: () => void = () => undefined,
  ): Promise<T> {
    let first: pg.QueryResult | undefined;
    return this.transaction(
      () => Promise.resolve(),
      (query) => work(first as pg.QueryResult, query),
      async (client) => {
        const answer = client.query(`begin; ${opening}`);
        whileWaiting();
        const results = (await answer) as unknown as pg.QueryResult[];
        first = results[results.length - 1];
      },
    );
  }

  /** A connection of its own, outside the pool (LISTEN needs one that stays open). */
  newClient(): pg.Client {
    return new pg.Client(this.clientConfig);
  }

  private async transaction<T>(
    setup: (query: Query) => Promise<unknown>,
    work: (query: Query) => Promise<T>,
    begin: (client: pg.PoolClient) => Promise<unknown> = (client) => client.query('begin'),
  ): Promise<T> {
    return this.onClient(async (client) => {
      const query: Query = (sql, params) => client.query(sql, params);
      await begin(client);
      await setup(query);
      const result = await work(query);
      await client.query('commit');
      return result;
    });
  }

  /**
   * Runs `run` on a pooled connection. A lost connection is `DatabaseUnavailable` and is not
   * given back to the pool; any other failure rolls back what `run` left open (a failed
   * statement leaves its transaction aborted, its commit skipped) and is thrown as it is.
   */
  private async onClient<T>(run: (client: pg.PoolClient) => Promise<T>): Promise<T> {
    let client: pg.PoolClient;
    try {
      client = await this.pool.connect();
    } catch (error) {
      throw new DatabaseUnavailable(String(error));
    }
    let broken = false;
    try {
      return await run(client);
    } catch (error) {
      if (isConnectionFailure(error)) {
        broken = true;
        throw new DatabaseUnavailable(String(error));
      }
      await client.query('rollback').catch(() => {
        broken = true;
      });
      throw error;
    } finally {
      client.release(broken);
    }
  }

  async close(): Promise<void> {
    await this.pool.end();
  }
}

/** The begin of a caller's transaction with its claims and role, as one simple query. */
function callerOpening(caller: Caller): string {
  return (
    `begin; select set_config('request.jwt.claims', ${pg.escapeLiteral(JSON.stringify(caller.claims))}, true), ` +
    `set_config('role', ${pg.escapeLiteral(caller.role)}, true)`
  );
}

/** A value written into a statement: a quoted literal, `null`, or a boolean's keyword. */
export function sqlLiteral(value: string | boolean | null): string {
  if (value === null) return 'null';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  return pg.escapeLiteral(value);
}

/** The SQLSTATE of a database error, or undefined for anything else. */
export function sqlStateOf(error: unknown): string | undefined {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === 'string' && /^[0-9A-Z]{5}$/.test(code) ? code : undefined;
}

export function isConnectionFailure(error: unknown): boolean {
  if (error instanceof pg.DatabaseError) {
    const state = error.code ?? '';
    return state.startsWith('08') || state.startsWith('57P');
  }
  // The driver's own failures: a refused or reset socket, a connection that ended mid-way.
  const code = (error as { code?: unknown } | null)?.code;
  if (typeof code === 'string' && /^E[A-Z]+$/.test(code)) return true;
  return /Connection terminated|not queryable|timeout exceeded when trying to connect/i.test(
    String(error),
  );
}
