// Argument checks: the pages' domain rules judging the arguments of a database function before
// the gateway runs it. The database lists each such function with the name of its check
// (`app.argument_checks`); the gateway sends `POST /check/<name>` with the caller's headers and
// {function, arguments}, and runs the function only on an acceptance, with what the check judged
// set for the function's transaction. A check reads what it needs as the caller (never around
// the access rules), judges, and answers:
//   200 {accepted: true, judged: {...}}             the function may run
//   200 {accepted: false, error: <word>, reason}     the rules refuse (the gateway: 22023 <word>)
// Any other answer (a bad token 401, a broken request 400, an unknown check 404, a failure 5xx)
// is no verdict, and the gateway runs nothing.
//
// A new check: a module here and one line in CHECKS, and the function's line in the registry.
import { isDomainError } from '../../../../web/domain/errors';
import { isRecord, own, type JsonRecord } from '../../../../web/domain/validate';
import type { Database } from '../db';
import type { Caller } from '../jwt';
import type { FunctionReply } from '../workspace';
import { bidTerms } from './bid-terms';

export interface ArgumentCheck {
  /** The word a refusal answers with. */
  word: string;
  /**
   * Judges the arguments of a call of a function listed with it as `caller`; a rule that fails throws its `DomainError`. The
   * answer is what was judged against, for the function to hold to what it finds.
   */
  judge: (db: Database, caller: Caller, args: JsonRecord) => Promise<JsonRecord>;
}

export const CHECKS: ReadonlyMap<string, ArgumentCheck> = new Map([['bid_terms', bidTerms]]);

/** A check request is small: the arguments of one database function call. */
export const CHECK_BODY_LIMIT = 2 * 1024 * 1024;

export async function runCheck(
  db: Database,
  caller: Caller,
  name: string,
  body: unknown,
): Promise<FunctionReply> {
  const check = CHECKS.get(name);
  if (check === undefined) return { status: 404, body: { error: 'not_found' } };
  if (!isRecord(body)) return { status: 400, body: { error: 'invalid_input' } };
  const args = own(body, 'arguments');
  if (typeof own(body, 'function') !== 'string' || !isRecord(args)) {
    return { status: 400, body: { error: 'invalid_input' } };
  }
  try {
    const judged = await check.judge(db, caller, args);
    return { status: 200, body: { accepted: true, judged } };
  } catch (error) {
    if (!isDomainError(error)) throw error;
    return { status: 200, body: { accepted: false, error: check.word, reason: error.code } };
  }
}
