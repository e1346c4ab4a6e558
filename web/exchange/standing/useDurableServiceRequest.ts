import { useCallback, useEffect, useRef, useState } from 'react';
import { callRpc } from '../../shell/backend/client';
import { bareArguments, DurableRequest } from '../../shell/backend/durable';
import { MAX_SERVICE_ENTRY_LENGTH } from './service';

/** The arguments of a standing-service call: always the listing and a request id. */
export type ServiceCallArgs = Record<string, unknown> & { p_listing: string; p_request: string };

export interface DurableServiceRequest {
  /** The stored call that a retry sends unchanged, or null. */
  pending: ServiceCallArgs | null;
  busy: boolean;
  /** The last action failed (or its outcome could not be kept). */
  error: boolean;
  /** Sends the pending call when there is one, else `args`; ignored while a call runs. */
  run: (args: ServiceCallArgs) => Promise<void>;
}

const REQUEST_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// A pending entry lives until the backend answers for good, however long that takes.
const NO_AGE_LIMIT = Number.POSITIVE_INFINITY;

/** The stored entry is written, but only its own listing's call with a real request id is used. */
function acceptsFor(listingId: string) {
  return (args: unknown): args is ServiceCallArgs =>
    args !== null &&
    typeof args === 'object' &&
    !Array.isArray(args) &&
    (args as Record<string, unknown>).p_listing === listingId &&
    typeof (args as Record<string, unknown>).p_request === 'string' &&
    REQUEST_ID.test((args as { p_request: string }).p_request);
}

function storedText(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

// The entry is the call's exact argument object; its request id is the call's own `p_request`.
const SERVICE_ENTRY = bareArguments('p_request');

function durableFor(key: string, listingId: string) {
  return new DurableRequest<ServiceCallArgs>({
    key,
    maxLength: MAX_SERVICE_ENTRY_LENGTH,
    maxAgeMs: NO_AGE_LIMIT,
    accepts: acceptsFor(listingId),
    format: SERVICE_ENTRY,
  });
}

/** The storage refused the entry: the call is not sent, since a retry could not find it. */
class UnstoredRequest extends Error {}

/**
 * A standing-service backend call kept in local storage under `storageKey` until the backend
 * confirms or refuses it for good, so that a reload after a lost answer retries the very same
 * request id instead of applying the change twice. The shell's `DurableRequest` does the
 * keeping; this hook adds the page state and the entry checks of these calls.
 */
export function useDurableServiceRequest<R = unknown>(
  storageKey: string,
  listingId: string,
  callName: string,
  onDone: (result: R) => unknown,
): DurableServiceRequest {
  const readPending = () => durableFor(storageKey, listingId).pending()?.args ?? null;
  const [source, setSource] = useState({ storageKey, listingId });
  const [pending, setPending] = useState<ServiceCallArgs | null>(readPending);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(false);
  // Set before the first await, so a second press during a call is dropped.
  const running = useRef(false);
  const onDoneRef = useRef(onDone);
  useEffect(() => {
    onDoneRef.current = onDone;
  }, [onDone]);

  if (source.storageKey !== storageKey || source.listingId !== listingId) {
    setSource({ storageKey, listingId });
    setPending(readPending());
    setError(false);
  }

  const run = useCallback(
    async (args: ServiceCallArgs) => {
      if (running.current) return;
      running.current = true;
      setBusy(true);
      setError(false);
      const request = durableFor(storageKey, listingId);
      try {
        const stored = request.pending();
        if (!stored) {
          const entry = JSON.stringify(args);
          if (!acceptsFor(listingId)(args) || entry.length > MAX_SERVICE_ENTRY_LENGTH) {
            setError(true);
            return;
          }
        }
        let result: R | undefined;
        let done = false;
        try {
          const outcome = await request.run(args, async (sent, requestId) => {
            if (storedText(storageKey)?.includes(requestId) !== true) {
              throw new UnstoredRequest();
            }
            setPending(sent);
            return callRpc<R>(callName, sent);
          });
          if (outcome.status === 'done') {
            done = true;
            result = outcome.result;
          }
        } catch (failure) {
          if (failure instanceof UnstoredRequest) request.forget();
          setPending(request.pending()?.args ?? null);
          setError(true);
          return;
        }
        if (!done) return;
        setPending(null);
        try {
          await onDoneRef.current(result as R);
        } catch {
          setError(true);
        }
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [storageKey, listingId, callName],
  );

  return { pending, busy, error, run };
}
