// The accounting around one AI request, shared by lornav-assist and lornav-match (see
// backend/migrations/0015_ai.sql for the ledger):
//   1. one transaction as the caller: the seat (app.ai_access), the function's own input checks,
//      then app.ai_begin (the seat again, ledger by organisation and request id, rate, processor,
//      reservation); without checks of its own, app.ai_begin alone;
//   2. the processing, outside any transaction, within AI_PROCESSING_MS; it runs to its end even
//      when the client has gone, so that a repeat finds the outcome;
//   3. one transaction as the caller: app.ai_finish (done, or the reservation given back for an
//      answer that costs nothing) or app.ai_refund.
// A reservation whose step 3 never ran (the service was killed) is refunded by the sweep.
import { createHash } from 'node:crypto';

import { DatabaseUnavailable, sqlLiteral, sqlStateOf, type Database, type Query } from '../db';
import type { Caller } from '../jwt';
import type { FunctionReply } from '../workspace';
import type { Processor } from './settings';

/** How long the processing of one request may take. */
export const AI_PROCESSING_MS = 15_000;
/** Reservations older than this are the sweep's: far beyond any processing. */
export const AI_SWEEP_AFTER_S = 45;
export const AI_SWEEP_PERIOD_MS = 15_000;

export type AiOperation = 'extract_text' | 'extract_photo' | 'rank_loads';

export const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
export const LANGUAGES: readonly string[] = ['sr', 'en', 'de'];

/** Thrown by a check inside the first transaction: ends it and answers the code. */
export class Refused extends Error {
  constructor(readonly code: string) {
    super(code);
  }
}

/** What a processing answers: the result, and whether it costs the reserved credits. */
export interface Processed {
  result: Record<string, unknown>;
  charge: boolean;
}

export interface ChargedRequest {
  orgId: string | null;
  requestId: string | null;
  operation: AiOperation;
  /** SHA-256 (hex) of the request's input, as the ledger binds it to the request id. */
  hash: string;
  processor: Processor;
  /**
   * The function's own input checks, in the first transaction after the seat's; none when the
   * input passed them already, and then the ledger step checks the seat itself.
   */
  check?: (query: Query) => Promise<void>;
  /** The processing; `signal` ends at the time limit. */
  process: (signal: AbortSignal) => Promise<Processed>;
  log: (line: string) => void;
}

/** The hash the ledger keeps of an input: SHA-256 of the JSON of its fields in a fixed order. */
export function inputHash(fields: readonly unknown[]): string {
  return createHash('sha256').update(JSON.stringify(fields)).digest('hex');
}

const STATUS: Record<string, number> = {
  ai_not_enabled: 403,
  ai_pending: 409,
  request_conflict: 409,
  ai_rate_limit: 429,
  ai_unconfigured: 503,
};

const refusal = (error: string): FunctionReply => ({
  status: STATUS[error] ?? 400,
  body: { error },
});

/** A refusal of the SQL steps (P0001 with the code as its message), else the error itself. */
function codeOf(error: unknown): string | null {
  if (error instanceof Refused) return error.code;
  const message = error instanceof Error ? error.message : '';
  if (sqlStateOf(error) === 'P0001' && /^[a-z_]{1,64}$/.test(message)) return message;
  return null;
}

function transient(error: unknown): boolean {
  const state = sqlStateOf(error);
  return (
    error instanceof DatabaseUnavailable ||
    state === '57014' ||
    state === '40001' ||
    state === '40P01' ||
    state === '55P03'
  );
}

/** Runs `work` against the time limit; the signal tells it to stop. */
async function withinLimit<T>(work: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  let timer: NodeJS.Timeout | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new Error('the processing took longer than its time limit'));
    }, AI_PROCESSING_MS);
  });
  try {
    return await Promise.race([work(controller.signal), limit]);
  } finally {
    clearTimeout(timer);
  }
}

export async function runCharged(
  db: Database,
  caller: Caller,
  request: ChargedRequest,
): Promise<FunctionReply> {
  const { orgId, requestId, operation, hash } = request;
  let begun: { replay?: unknown; reserved?: number };
  try {
    const beginning =
      `select app.ai_begin(${sqlLiteral(orgId)}, ${sqlLiteral(requestId)}, ${sqlLiteral(operation)}, ` +
      `${sqlLiteral(hash)}, ${sqlLiteral(request.processor)})::text as begun`;
    const check = request.check;
    // Without checks of its own the step is one statement: one round trip with its transaction.
    const answer =
      check === undefined
        ? await db.asCallerOnce(caller, beginning)
        : await db.asCaller(caller, async (query) => {
            await query('select app.ai_access($1, $2)', [orgId, operation]);
            await check(query);
            return query(beginning);
          });
    begun = JSON.parse(String(answer.rows[0]?.begun)) as typeof begun;
  } catch (error) {
    const code = codeOf(error);
    if (code !== null) return refusal(code);
    if (sqlStateOf(error) === '42501') return refusal('ai_not_enabled');
    if (transient(error)) return { status: 503, body: { error: 'unavailable' } };
    throw error;
  }
  if (begun.replay !== undefined) return { status: 200, body: { result: begun.replay } };

  let processed: Processed;
  try {
    processed = await withinLimit(request.process);
  } catch (error) {
    request.log(`ai ${operation} ${requestId ?? ''} failed: ${String(error)}`);
    return settle(db, caller, request, null);
  }
  return settle(db, caller, request, processed);
}

/** Step 3: the outcome recorded; a database that is gone leaves it to the sweep. */
async function settle(
  db: Database,
  caller: Caller,
  request: ChargedRequest,
  processed: Processed | null,
): Promise<FunctionReply> {
  const { orgId, requestId } = request;
  try {
    if (processed === null) {
      await db.asCallerOnce(
        caller,
        `select app.ai_refund(${sqlLiteral(orgId)}, ${sqlLiteral(requestId)}, 'processing_failed')`,
      );
      return refusal('ai_refunded');
    }
    await db.asCallerOnce(
      caller,
      `select app.ai_finish(${sqlLiteral(orgId)}, ${sqlLiteral(requestId)}, ` +
        `${sqlLiteral(JSON.stringify(processed.result))}::jsonb, ${sqlLiteral(processed.charge)})`,
    );
    return { status: 200, body: { result: processed.result } };
  } catch (error) {
    const code = codeOf(error);
    if (code !== null) return refusal(code);
    if (transient(error)) return { status: 503, body: { error: 'unavailable' } };
    throw error;
  }
}

/** One pass of the sweep of stale reservations; answers how many were refunded. */
export async function sweepAiReservations(db: Database): Promise<number> {
  return db.asService(async (query) => {
    const answer = await query('select app.ai_sweep(make_interval(secs => $1)) as n', [
      AI_SWEEP_AFTER_S,
    ]);
    return Number((answer.rows[0] as { n: number }).n);
  });
}

/** The sweep at the start and then periodically, and the processors announced; a stop function. */
export function startAiUpkeep(
  db: Database,
  processors: { assist: Processor; photo: Processor; match: Processor },
  log: (line: string) => void,
): () => void {
  void db
    .asService((query) =>
      query('select app.ai_set_processing($1, $2, $3)', [
        processors.assist,
        processors.photo,
        processors.match,
      ]),
    )
    .catch((error: unknown) => log(`cannot record the AI processors: ${String(error)}`));
  const run = (): void => {
    sweepAiReservations(db).then(
      (n) => {
        if (n > 0) log(`refunded ${n} abandoned AI reservation(s)`);
      },
      (error: unknown) => log(`AI sweep failed: ${String(error)}`),
    );
  };
  const first = setTimeout(run, 1_000);
  const timer = setInterval(run, AI_SWEEP_PERIOD_MS);
  first.unref();
  timer.unref();
  return () => {
    clearTimeout(first);
    clearInterval(timer);
  };
}
