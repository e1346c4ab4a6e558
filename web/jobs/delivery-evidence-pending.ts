/**
 * The receiver acknowledgement's durable request and its printable page.
 *
 * A save may reach the database without its answer reaching the page, so the exact arguments are
 * written to local storage before the call; until the saved row shows in the list (or the entry
 * expires after 15 minutes) the form stays locked to them and a retry re-sends them unchanged.
 * Every function here catches storage failures and says so in its result.
 */

export const DELIVERY_PENDING_TTL = 900_000;
/** Upper bound of the payload's JSON text, and of the stored entry, in UTF-8 bytes. */
export const DELIVERY_MAX_BYTES = 98_304;
export const MAX_STROKES = 64;
export const MAX_POINTS = 2000;
export const RECEIVER_NAME_MIN = 2;
export const RECEIVER_NAME_MAX = 120;
export const NOTES_MAX = 2000;
export const EXCEPTION_NOTES_MIN = 3;

const KEY_PREFIX = 'lornav-pod-pending:';
const UUID = /^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$/i;
const ARG_KEYS = ['p_id', 'p_job', 'p_stop', 'p_version', 'p_previous', 'p_payload'] as const;
const PAYLOAD_KEYS = ['receiverName', 'condition', 'notes', 'consent', 'strokes'] as const;

export type DeliveryCondition = 'received' | 'exception';
/** A point as fractions of the pad's width and height. */
export type SignaturePoint = [number, number];
export type SignatureStroke = SignaturePoint[];

export interface DeliveryPayload {
  receiverName: string;
  condition: DeliveryCondition;
  notes: string;
  consent: boolean;
  strokes: SignatureStroke[];
}

export interface DeliverySaveArgs {
  p_id: string;
  p_job: string;
  p_stop: string;
  p_version: number;
  p_previous: string | null;
  p_payload: DeliveryPayload;
}

export interface DeliveryPending {
  pending: DeliverySaveArgs | null;
  createdAt: number;
  /** The entry was unreadable, invalid or expired and has been removed. */
  issue: boolean;
}

export interface StopSnapshot {
  jobTitle?: string | null;
  address?: string | null;
  reference?: string | null;
}

/** A row of `lq_job_delivery_evidence`. */
export interface DeliveryEvidenceRow {
  id: string;
  job_id: string;
  stop_id: string;
  author_id: string;
  job_version: number;
  previous_id: string | null;
  version: number;
  payload: DeliveryPayload;
  stop_snapshot: StopSnapshot | null;
  created_at: string;
}

type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem' | 'key' | 'length'>;

function pageStorage(): KeyValueStorage {
  return window.localStorage;
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function hasExactly(value: Record<string, unknown>, keys: readonly string[]): boolean {
  const own = Object.keys(value);
  return own.length === keys.length && keys.every((key) => Object.hasOwn(value, key));
}

export function isUuid(value: unknown): value is string {
  return typeof value === 'string' && UUID.test(value);
}

function isFraction(value: unknown): boolean {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 && value <= 1;
}

function validStrokes(value: unknown): value is SignatureStroke[] {
  if (!Array.isArray(value) || value.length < 1 || value.length > MAX_STROKES) return false;
  let points = 0;
  for (const stroke of value) {
    if (!Array.isArray(stroke) || stroke.length < 2) return false;
    points += stroke.length;
    if (points > MAX_POINTS) return false;
    for (const point of stroke) {
      if (!Array.isArray(point) || point.length !== 2) return false;
      if (!isFraction(point[0]) || !isFraction(point[1])) return false;
    }
  }
  return true;
}

/** The payload's rules, its exact keys and the size of its JSON text. */
export function isValidDeliveryPayload(payload: unknown): payload is DeliveryPayload {
  if (!isRecord(payload) || !hasExactly(payload, PAYLOAD_KEYS)) return false;
  const { receiverName, condition, notes, consent, strokes } = payload;
  if (typeof receiverName !== 'string' || typeof notes !== 'string') return false;
  const name = receiverName.trim().length;
  if (name < RECEIVER_NAME_MIN || receiverName.length > RECEIVER_NAME_MAX) return false;
  if (condition !== 'received' && condition !== 'exception') return false;
  if (notes.length > NOTES_MAX) return false;
  if (condition === 'exception' && notes.trim().length < EXCEPTION_NOTES_MIN) return false;
  if (consent !== true || !validStrokes(strokes)) return false;
  return utf8Length(JSON.stringify(payload)) <= DELIVERY_MAX_BYTES;
}

export function deliveryPendingKey(userId: string, jobId: string): string {
  return `${KEY_PREFIX}${userId}:${jobId}`;
}

function isSaveArgsFor(value: unknown, jobId: string): value is DeliverySaveArgs {
  if (!isRecord(value) || !hasExactly(value, ARG_KEYS)) return false;
  const version = value.p_version;
  return (
    isUuid(value.p_id) &&
    isUuid(value.p_job) &&
    value.p_job === jobId &&
    isUuid(value.p_stop) &&
    typeof version === 'number' &&
    Number.isSafeInteger(version) &&
    version >= 1 &&
    (value.p_previous === null || isUuid(value.p_previous)) &&
    isValidDeliveryPayload(value.p_payload)
  );
}

/**
 * Stores the request before it is sent: true only when the entry fits, was written and reads
 * back identical.
 */
export function writeDeliveryPending(
  userId: string,
  jobId: string,
  args: DeliverySaveArgs,
  now: number = Date.now(),
  storage: KeyValueStorage = pageStorage(),
): boolean {
  try {
    const text = JSON.stringify({ schema: 1, userId, jobId, createdAt: now, args });
    if (utf8Length(text) > DELIVERY_MAX_BYTES) return false;
    const key = deliveryPendingKey(userId, jobId);
    storage.setItem(key, text);
    return storage.getItem(key) === text;
  } catch {
    return false;
  }
}

const NOTHING: DeliveryPending = { pending: null, createdAt: 0, issue: false };
const ISSUE: DeliveryPending = { pending: null, createdAt: 0, issue: true };

/**
 * The stored request of this user and job. An entry that is not exactly a request of theirs that
 * is still young enough is removed and reported as an issue: the user checks the list and
 * discards it explicitly. A storage that cannot be read is reported the same way.
 */
export function readDeliveryPending(
  userId: string,
  jobId: string,
  now: number = Date.now(),
  storage: KeyValueStorage = pageStorage(),
): DeliveryPending {
  const key = deliveryPendingKey(userId, jobId);
  let text: string | null;
  try {
    text = storage.getItem(key);
  } catch {
    return ISSUE;
  }
  if (text === null) return NOTHING;
  const entry = parseEntry(text);
  if (
    entry &&
    entry.schema === 1 &&
    entry.userId === userId &&
    entry.jobId === jobId &&
    typeof entry.createdAt === 'number' &&
    Number.isSafeInteger(entry.createdAt) &&
    entry.createdAt <= now &&
    now - entry.createdAt < DELIVERY_PENDING_TTL &&
    isSaveArgsFor(entry.args, jobId)
  ) {
    return { pending: entry.args, createdAt: entry.createdAt, issue: false };
  }
  try {
    storage.removeItem(key);
  } catch {
    // Reported as an issue all the same; the user discards it once the storage works.
  }
  return ISSUE;
}

function parseEntry(text: string): Record<string, unknown> | null {
  if (utf8Length(text) > DELIVERY_MAX_BYTES) return null;
  try {
    const value: unknown = JSON.parse(text);
    return isRecord(value) ? value : null;
  } catch {
    return null;
  }
}

/** True when the entry is gone (or was never there), false when the storage refused. */
export function clearDeliveryPending(
  userId: string,
  jobId: string,
  storage: KeyValueStorage = pageStorage(),
): boolean {
  try {
    storage.removeItem(deliveryPendingKey(userId, jobId));
    return true;
  } catch {
    return false;
  }
}

/** Sign-out: removes every stored acknowledgement request of the user. */
export function clearDeliveryEvidencePending(
  userId: string,
  storage: KeyValueStorage = pageStorage(),
): boolean {
  try {
    const prefix = `${KEY_PREFIX}${userId}:`;
    const keys: string[] = [];
    for (let index = 0; index < storage.length; index += 1) {
      const key = storage.key(index);
      if (key?.startsWith(prefix)) keys.push(key);
    }
    for (const key of keys) storage.removeItem(key);
    return true;
  } catch {
    return false;
  }
}

function sameId(a: unknown, b: unknown): boolean {
  if (a === null || a === undefined) return b === null || b === undefined;
  return typeof a === 'string' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();
}

/** The listed row is exactly the stored request (saved although its answer was lost). */
export function matchesDeliveryReceipt(
  row: DeliveryEvidenceRow,
  args: DeliverySaveArgs,
  userId: string,
): boolean {
  const saved = row.payload as Partial<DeliveryPayload> | null;
  const sent = args.p_payload;
  return (
    sameId(row.id, args.p_id) &&
    sameId(row.job_id, args.p_job) &&
    sameId(row.stop_id, args.p_stop) &&
    sameId(row.author_id, userId) &&
    row.job_version === args.p_version &&
    sameId(row.previous_id, args.p_previous) &&
    isRecord(saved) &&
    saved.receiverName === sent.receiverName &&
    saved.condition === sent.condition &&
    saved.notes === sent.notes &&
    saved.consent === sent.consent &&
    JSON.stringify(saved.strokes) === JSON.stringify(sent.strokes)
  );
}

/** The strokes of a stored payload that can be drawn; anything else is left out. */
export function drawableStrokes(payload: unknown): SignatureStroke[] {
  const strokes = isRecord(payload) ? payload.strokes : null;
  if (!Array.isArray(strokes)) return [];
  return strokes.filter(
    (stroke): stroke is SignatureStroke =>
      Array.isArray(stroke) &&
      stroke.every(
        (point) =>
          Array.isArray(point) && typeof point[0] === 'number' && typeof point[1] === 'number',
      ),
  );
}

/** SVG path data of a stroke on the 600 × 180 pad. */
export function signaturePath(stroke: SignatureStroke): string {
  return stroke
    .map(
      ([x, y], index) =>
        `${index === 0 ? 'M' : 'L'}${(x * 600).toFixed(2)} ${(y * 180).toFixed(2)}`,
    )
    .join(' ');
}

const ESCAPES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

function escapeHtml(value: unknown): string {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (character) => ESCAPES[character] ?? character);
}

const RECEIPT_STYLE =
  'body{font:16px system-ui;max-width:850px;margin:32px auto;padding:16px}' +
  'svg{width:100%;border:1px solid #aaa}' +
  'dd{white-space:pre-wrap;margin-bottom:12px}' +
  'small{overflow-wrap:anywhere}';

const RECEIPT_NOTICE =
  'Receiver consent recorded. This is a receiver acknowledgement; it does not certify identity, ' +
  'provide a qualified electronic signature, replace mandatory transport documents or ' +
  'automatically confirm job completion.';

/**
 * The printable acknowledgement: one self-contained page. Every text from the row is escaped;
 * the two version numbers are written as numbers.
 */
export function deliveryReceiptHtml(row: DeliveryEvidenceRow): string {
  const payload: Record<string, unknown> = isRecord(row.payload) ? row.payload : {};
  const snapshot: Record<string, unknown> = isRecord(row.stop_snapshot) ? row.stop_snapshot : {};
  const entry = (term: string, value: string) => `<dt>${term}</dt><dd>${value}</dd>`;
  const paths = drawableStrokes(payload)
    .map(
      (stroke) =>
        `<path d="${escapeHtml(signaturePath(stroke))}" fill="none" stroke="#142c46" ` +
        'stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>',
    )
    .join('');
  return (
    '<!doctype html>\n<html lang="en"><head><meta charset="utf-8">' +
    `<title>Delivery acknowledgement ${escapeHtml(row.id)}</title>` +
    `<style>${RECEIPT_STYLE}</style></head><body>` +
    '<h1>Delivery acknowledgement / Potvrda primaoca / Empfangsbestätigung</h1><dl>' +
    entry('Job / Tura / Tour', escapeHtml(snapshot.jobTitle)) +
    entry(
      'Delivery / Isporuka / Lieferung',
      `${escapeHtml(snapshot.address)}<br>${escapeHtml(snapshot.reference)}`,
    ) +
    entry('Receiver / Primalac / Empfänger', escapeHtml(payload.receiverName)) +
    entry('Condition / Stanje / Zustand', escapeHtml(payload.condition)) +
    entry('Notes / Napomena / Hinweise', escapeHtml(payload.notes)) +
    entry('Recorded / Sačuvano / Gespeichert (UTC)', escapeHtml(row.created_at)) +
    '</dl><svg viewBox="0 0 600 180" role="img" aria-label="Receiver signature">' +
    `${paths}</svg><p>${RECEIPT_NOTICE}</p>` +
    `<small>ID: ${escapeHtml(row.id)} · Version: ${Number(row.version)}` +
    ` · Job version: ${Number(row.job_version)} · Author: ${escapeHtml(row.author_id)}` +
    ` · Previous: ${escapeHtml(row.previous_id)}</small></body></html>\n`
  );
}

export function deliveryReceiptFileName(row: Pick<DeliveryEvidenceRow, 'id' | 'version'>): string {
  return `delivery-${row.id}-v${Number(row.version)}.html`;
}
