/**
 * The one error type of the domain rules and the workspace layer. A rule that fails throws a
 * `DomainError` carrying a snake_case code and stops there; nothing is collected. Pages show the
 * text under the key `error_` + code (see labels.ts).
 */

/** Codes raised by the domain rules, in the order of the error text table. */
export const DOMAIN_ERROR_CODES = [
  'invalid_choice',
  'invalid_number',
  'invalid_market',
  'invalid_postal_code',
  'invalid_price',
  'offer_expired',
  'linked_resource',
  'over_capacity',
  'listing_changed',
  'listing_closed',
  'offer_replaced',
  'duplicate_agreement',
  'missing_company',
  'invalid_backup',
  'required',
  'invalid_email',
  'invalid_phone',
  'duplicate_id',
  'invalid_dates',
  'invalid_route',
  'missing_resource',
  'unsupported_capacity',
  'unsupported_backup',
  'duplicate_plate',
  'resource_unavailable',
  'backup_too_large',
] as const;

/** Codes raised by the workspace store and the cloud workspace. */
export const WORKSPACE_ERROR_CODES = [
  'storage_conflict',
  'storage_unavailable',
  'cloud_pending',
  'cloud_profile_required',
  'cloud_readonly',
  'cloud_unavailable',
] as const;

export const ERROR_CODES = [...DOMAIN_ERROR_CODES, ...WORKSPACE_ERROR_CODES] as const;

export type DomainErrorCode = (typeof ERROR_CODES)[number];

/** The text-table key of an error code, as `error_invalid_market`. */
export type ErrorTextKey = `error_${DomainErrorCode}`;

const KNOWN_CODES: ReadonlySet<string> = new Set(ERROR_CODES);

export function isErrorCode(value: unknown): value is DomainErrorCode {
  return typeof value === 'string' && KNOWN_CODES.has(value);
}

export class DomainError extends Error {
  readonly code: DomainErrorCode;

  constructor(code: DomainErrorCode) {
    super(code);
    this.name = 'DomainError';
    this.code = code;
  }
}

/** Throws the `DomainError` of `code`. */
export function fail(code: DomainErrorCode): never {
  throw new DomainError(code);
}

/**
 * True for a `DomainError`, also one that crossed a worker boundary as a plain object with the
 * same name and a known code.
 */
export function isDomainError(value: unknown): value is DomainError {
  if (value instanceof DomainError) return true;
  if (typeof value !== 'object' || value === null) return false;
  const candidate = value as { name?: unknown; code?: unknown };
  return candidate.name === 'DomainError' && isErrorCode(candidate.code);
}

export function errorTextKey(code: DomainErrorCode): ErrorTextKey {
  return `error_${code}`;
}
