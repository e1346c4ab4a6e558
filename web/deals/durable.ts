/**
 * The deals area's durable calls (a document's record, a progress action): the call's exact
 * arguments are stored under the area's key before anything is sent, with the call's own id as
 * the request id, and sent again unchanged on a retry. When the storage refuses the entry the
 * attempt fails before any request, since a retry after a reload could not find it.
 */
import { bareArguments, DurableRequest } from '../shell/backend';

// An entry lives until the backend answers for good, however long that takes.
const NO_AGE_LIMIT = Number.POSITIVE_INFINITY;

export class UnstoredRequest extends Error {
  constructor() {
    super('storage_unavailable');
  }
}

export function durableCall<A>(
  key: string,
  idKey: string,
  maxLength: number,
  accepts: (value: unknown) => value is A,
): DurableRequest<A> {
  return new DurableRequest<A>({
    key,
    maxLength,
    maxAgeMs: NO_AGE_LIMIT,
    accepts,
    format: bareArguments(idKey),
  });
}

/** Throws `UnstoredRequest` unless the storage holds the entry with this request id. */
export function requireStored(key: string, requestId: string): void {
  let text: string | null = null;
  try {
    text = window.localStorage.getItem(key);
  } catch {
    text = null;
  }
  if (text?.includes(requestId) !== true) throw new UnstoredRequest();
}
