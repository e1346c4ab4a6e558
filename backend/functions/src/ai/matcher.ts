// The load matcher's own judgement, without a model: which published cargo listings an
// organisation's road capacity can take, why, and in which order. The fit of space, equipment
// and temperature is the domain's own rule (web/domain/space), the one the pages apply.
// Everything read here comes from other organisations' listings and is untrusted: a detail that
// is not of the published form counts as unknown, or makes the listing ineligible where the
// rule needs it.
import { isRecord, own } from '../../../../web/domain/validate';
import {
  normalizeLoadSpace,
  normalizeRoadRequirements,
  roadRequirementsMet,
  spaceFits,
  type RoadRequirements,
  type SpaceMeasures,
} from '../../../../web/domain/space';
import { foldSearchText } from '../../../../web/exchange/board/folding';
import { MAX_MATCHES, type MatchReason } from '../../../../web/exchange/ai/match-result';

/** How many cargo listings one ranking reads, newest first. */
export const MATCH_SCAN_LIMIT = 200;
/** How many matches a ranking answers: as many as the page reads from a reply. */
export const MATCH_LIMIT = MAX_MATCHES;

/** A row of the exchange as the matcher reads it (`lq_exchange_listings`). */
export interface ListingRow {
  id: string;
  created_at: string;
  org_id: string;
  kind: string;
  title: string;
  origin_city: string;
  destination_city: string;
  status: string;
  standing: boolean;
  public_details: unknown;
}

/** What the matcher uses of a listing's public details, read defensively. */
export interface Facts {
  mode: string;
  vehicleType: string;
  originCountry: string;
  destinationCountry: string;
  from: string | null;
  until: string | null;
  kg: number | null;
  pallets: number | null;
  space: SpaceMeasures;
  /** null: the details state no requirement (or offer). */
  road: RoadRequirements | null;
  /** false when a detail the matcher needs is malformed. */
  readable: boolean;
}

export interface Match {
  id: string;
  reasons: MatchReason[];
}

export interface Ranking {
  scanned: number;
  /** Every eligible listing, best first. */
  ranked: Match[];
}

const DATE = /^\d{4}-\d{2}-\d{2}$/;

function text(details: Record<string, unknown>, key: string): string {
  const value = own(details, key);
  return typeof value === 'string' ? value : '';
}

function date(details: Record<string, unknown>, key: string): string | null {
  const value = text(details, key);
  return DATE.test(value) && !Number.isNaN(Date.parse(`${value}T00:00:00Z`)) ? value : null;
}

function positive(details: Record<string, unknown>, key: string): number | null | undefined {
  const value = own(details, key);
  if (value === null || value === undefined) return null;
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : undefined;
}

/** The facts of a listing's public details; `readable` false when one of them is malformed. */
export function readFacts(publicDetails: unknown): Facts {
  const details = isRecord(publicDetails) ? publicDetails : {};
  let readable = isRecord(publicDetails);
  const kg = positive(details, 'kg');
  const pallets = positive(details, 'pallets');
  const volumeM3 = positive(details, 'volumeM3');
  if (kg === undefined || pallets === undefined || volumeM3 === undefined) readable = false;
  let space: SpaceMeasures = { floorM2: null, loadingMetres: null, volumeM3: volumeM3 ?? null };
  const rawSpace = own(details, 'space');
  if (rawSpace !== null && rawSpace !== undefined) {
    try {
      const normal = normalizeLoadSpace(rawSpace);
      space = { ...space, floorM2: normal.floorM2, loadingMetres: normal.loadingMetres };
    } catch {
      readable = false;
    }
  }
  let road: RoadRequirements | null = null;
  const rawRoad = own(details, 'roadRequirements');
  if (rawRoad !== null && rawRoad !== undefined) {
    try {
      road = normalizeRoadRequirements(rawRoad);
    } catch {
      readable = false;
    }
  }
  const from = date(details, 'fromDate');
  const until = date(details, 'untilDate') ?? from;
  return {
    mode: text(details, 'mode'),
    vehicleType: text(details, 'vehicleType'),
    originCountry: text(details, 'originCountry'),
    destinationCountry: text(details, 'destinationCountry'),
    from,
    until: until !== null && from !== null && until < from ? null : until,
    kg: kg ?? null,
    pallets: pallets ?? null,
    space,
    road,
    readable,
  };
}

/**
 * Why a capacity cannot be ranked for: `capacity_unavailable` unless it is an open, non-standing
 * road capacity; `capacity_incomplete` without vehicle, countries, dates or payload. null: fine.
 */
export function capacityProblem(row: ListingRow | undefined): string | null {
  if (row === undefined || row.kind !== 'capacity' || row.status !== 'open' || row.standing) {
    return 'capacity_unavailable';
  }
  const facts = readFacts(row.public_details);
  if (facts.mode !== 'road') return 'capacity_unavailable';
  if (
    !facts.readable ||
    facts.vehicleType === '' ||
    facts.originCountry === '' ||
    facts.destinationCountry === '' ||
    facts.from === null ||
    facts.until === null ||
    facts.kg === null
  ) {
    return 'capacity_incomplete';
  }
  return null;
}

const DAY_MS = 86_400_000;

function days(value: string): number {
  return Date.parse(`${value}T00:00:00Z`) / DAY_MS;
}

const stated = (measures: SpaceMeasures): number =>
  [measures.floorM2, measures.loadingMetres, measures.volumeM3].filter((v) => typeof v === 'number')
    .length;

/** Whether both sides state one measure at least in common, so that "fits" says something. */
function comparable(need: SpaceMeasures, offer: SpaceMeasures): boolean {
  return (['floorM2', 'loadingMetres', 'volumeM3'] as const).some(
    (key) => typeof need[key] === 'number' && typeof offer[key] === 'number',
  );
}

interface Judged {
  row: ListingRow;
  reasons: MatchReason[];
  sameCities: number;
  dateDistance: number;
}

/**
 * The verdict on one cargo listing for a capacity whose facts passed `capacityProblem`: its
 * reasons when it is eligible, else null. Eligible: a road cargo listing with the same countries,
 * overlapping dates, a weight within the payload, pallets within the stated pallet places, space
 * within the stated space, the capacity's vehicle type when one is asked for, and the equipment
 * and temperature range it needs on offer.
 */
export function judge(
  capacity: ListingRow,
  cap: Facts,
  row: ListingRow,
): Omit<Judged, 'row'> | null {
  const cargo = readFacts(row.public_details);
  if (!cargo.readable || cargo.mode !== 'road') return null;
  if (
    cargo.originCountry === '' ||
    cargo.originCountry !== cap.originCountry ||
    cargo.destinationCountry !== cap.destinationCountry
  ) {
    return null;
  }
  if (cargo.vehicleType !== '' && cargo.vehicleType !== cap.vehicleType) return null;
  if (cargo.from === null || cargo.until === null || cap.from === null || cap.until === null) {
    return null;
  }
  if (cargo.from > cap.until || cap.from > cargo.until) return null;
  if (cargo.kg !== null && (cap.kg === null || cargo.kg > cap.kg)) return null;
  if (cargo.pallets !== null && (cap.pallets === null || cargo.pallets > cap.pallets)) return null;
  if (!spaceFits(cargo.space, cap.space)) return null;
  if (!roadRequirementsMet(cargo.road ?? undefined, cap.road ?? undefined)) return null;

  const sameOrigin =
    foldSearchText(row.origin_city.trim()) === foldSearchText(capacity.origin_city.trim());
  const sameDestination =
    foldSearchText(row.destination_city.trim()) ===
    foldSearchText(capacity.destination_city.trim());
  const reasons: MatchReason[] = [];
  if (sameOrigin && sameDestination) reasons.push('same_route');
  reasons.push('date_overlap');
  if (cargo.kg !== null) reasons.push('weight_fits');
  if (cargo.pallets !== null) reasons.push('pallets_fit');
  if (stated(cargo.space) > 0 && comparable(cargo.space, cap.space)) reasons.push('space_fits');
  if (cargo.road !== null && (cargo.road.equipment.length > 0 || cargo.road.minC !== null)) {
    reasons.push('equipment_fits');
  }
  return {
    reasons,
    sameCities: Number(sameOrigin) + Number(sameDestination),
    dateDistance: Math.abs(days(cargo.from) - days(cap.from)),
  };
}

/**
 * The eligible listings among `rows` (the latest open cargo listings of other organisations,
 * newest first), ranked: more reasons, then more cities in common, then the nearer loading
 * date, then the newer listing, then the id.
 */
export function rankListings(capacity: ListingRow, rows: readonly ListingRow[]): Ranking {
  const cap = readFacts(capacity.public_details);
  const judged: Judged[] = [];
  for (const row of rows) {
    if (row.kind !== 'cargo' || row.standing || row.status !== 'open') continue;
    if (row.org_id === capacity.org_id) continue;
    const verdict = judge(capacity, cap, row);
    if (verdict !== null) judged.push({ row, ...verdict });
  }
  judged.sort(
    (a, b) =>
      b.reasons.length - a.reasons.length ||
      b.sameCities - a.sameCities ||
      a.dateDistance - b.dateDistance ||
      (a.row.created_at < b.row.created_at ? 1 : a.row.created_at > b.row.created_at ? -1 : 0) ||
      (a.row.id < b.row.id ? 1 : a.row.id > b.row.id ? -1 : 0),
  );
  return {
    scanned: rows.length,
    ranked: judged.map(({ row, reasons }) => ({ id: row.id, reasons })),
  };
}
