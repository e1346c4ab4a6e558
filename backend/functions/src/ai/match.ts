// lornav-match: the cargo listings one of the organisation's published road capacities can take,
// at most 12, with their reasons (1 credit; nothing when none is eligible). Eligibility and the
// order are the matcher's (matcher.ts); with the `model` processor the operator's model may only
// reorder the eligible listings it is shown.
import { isRecord, own } from '../../../../web/domain/validate';
import type { Database, Query } from '../db';
import type { Caller } from '../jwt';
import type { FunctionReply } from '../workspace';
import { LANGUAGES, Refused, UUID, inputHash, runCharged, type Processed } from './charged';
import {
  MATCH_LIMIT,
  MATCH_SCAN_LIMIT,
  capacityProblem,
  rankListings,
  type ListingRow,
} from './matcher';
import { modelRank } from './model';
import type { AiSettings } from './settings';

export const MATCH_BODY_LIMIT = 4096;

const COLUMNS =
  'id, created_at, org_id, kind, title, origin_city, destination_city, status, standing, ' +
  'public_details';

/**
 * The latest open, non-standing cargo listings of other organisations, as the caller reads them.
 * The details come as text and are parsed here, which bench/ai measured at well under the time
 * node-postgres took to turn each jsonb value into an object itself.
 */
export const SCAN_SQL =
  `select ${COLUMNS.replace('public_details', 'public_details::text as public_details')}` +
  ` from public.lq_exchange_listings` +
  ` where status = 'open' and service_source_id is null and kind = 'cargo' and not standing` +
  ` and org_id <> $1 order by created_at desc, id limit ${MATCH_SCAN_LIMIT}`;

function asRow(row: Record<string, unknown>): ListingRow {
  const created = row.created_at;
  let details = row.public_details;
  if (typeof details === 'string') {
    try {
      details = JSON.parse(details) as unknown;
    } catch {
      details = null;
    }
  }
  return {
    ...(row as unknown as ListingRow),
    created_at: created instanceof Date ? created.toISOString() : String(created),
    public_details: details,
  };
}

interface MatchInput {
  orgId: string | null;
  requestId: string | null;
  capacityId: string;
  language: string;
  invalid: boolean;
}

export function readMatchBody(body: unknown): MatchInput {
  const record = isRecord(body) ? body : {};
  const orgId = own(record, 'orgId');
  const requestId = own(record, 'requestId');
  const capacityId = own(record, 'capacityId');
  const language = own(record, 'language');
  const valid = (value: unknown): value is string => typeof value === 'string' && UUID.test(value);
  return {
    orgId: valid(orgId) ? orgId.toLowerCase() : null,
    requestId: valid(requestId) ? requestId.toLowerCase() : null,
    capacityId: valid(capacityId) ? capacityId.toLowerCase() : '',
    language: typeof language === 'string' ? language : '',
    invalid:
      !isRecord(body) ||
      !valid(requestId) ||
      !valid(capacityId) ||
      typeof language !== 'string' ||
      !LANGUAGES.includes(language),
  };
}

/** The scanned rows as the matcher reads them. */
export function scannedRows(rows: readonly unknown[]): ListingRow[] {
  return rows.map((row) => asRow(row as Record<string, unknown>));
}

/** What the model is shown of a listing: its public row, nothing private. */
const shown = (row: ListingRow) => ({
  id: row.id,
  title: row.title,
  origin_city: row.origin_city,
  destination_city: row.destination_city,
  public_details: row.public_details,
});

export function lornavMatch(settings: AiSettings, log: (line: string) => void) {
  return (db: Database, caller: Caller, body: unknown): Promise<FunctionReply> => {
    const input = readMatchBody(body);
    let capacity: ListingRow | undefined;
    const processor = settings.match;
    return runCharged(db, caller, {
      orgId: input.orgId,
      requestId: input.requestId,
      operation: 'rank_loads',
      hash: inputHash(['rank_loads', input.capacityId, input.language]),
      processor,
      log,
      check: async (query: Query): Promise<void> => {
        if (input.invalid) throw new Refused('invalid_input');
        // The organisation's own listing of any status: a closed one is refused, not ranked for.
        const found = await query(
          `select ${COLUMNS} from public.lq_exchange_rows where id = $1 and org_id = $2`,
          [input.capacityId, input.orgId],
        );
        const row = found.rows[0] as Record<string, unknown> | undefined;
        capacity = row === undefined ? undefined : asRow(row);
        const problem = capacityProblem(capacity);
        if (problem !== null) throw new Refused(problem);
      },
      process: async (signal): Promise<Processed> => {
        const own = capacity as ListingRow;
        const scanned = await db.asCaller(caller, (query) => query(SCAN_SQL, [input.orgId]));
        const rows = scannedRows(scanned.rows);
        const ranking = rankListings(own, rows);
        let matches = ranking.ranked.slice(0, MATCH_LIMIT);
        if (processor === 'model' && settings.endpoint !== null && matches.length > 1) {
          const byId = new Map(rows.map((row) => [row.id, row]));
          const order = await modelRank(
            { endpoint: settings.endpoint, signal },
            shown(own),
            matches.map((match) => shown(byId.get(match.id) as ListingRow)),
            input.language,
          );
          const reasons = new Map(matches.map((match) => [match.id, match.reasons]));
          matches = order.map((id) => ({ id, reasons: reasons.get(id) ?? [] }));
        }
        return {
          result: {
            capacityId: own.id,
            scanned: ranking.scanned,
            eligible: ranking.ranked.length,
            matches,
          },
          // "No credit spent" when nothing is eligible: the reservation goes back.
          charge: ranking.ranked.length > 0,
        };
      },
    });
  };
}
