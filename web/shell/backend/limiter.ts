/**
 * The request limiter and the limited, retrying fetch through which every HTTP request of the
 * backend client passes: at most six requests in flight per page, at most 128 waiting, GET and
 * HEAD retried on 429/502/503/504, one time limit over all attempts of a call.
 */

export const REQUEST_QUEUE_FULL = 'request_queue_full';

export interface RequestLimiter {
  run<T>(task: () => Promise<T>, signal?: AbortSignal): Promise<T>;
  stats(): { active: number; pending: number };
}

export function createRequestLimiter(limit = 6, maxPending = 128): RequestLimiter {
  let active = 0;
  const waiters: Array<() => void> = [];

  function release(): void {
    active -= 1;
    waiters.shift()?.();
  }

  function waitForSlot(signal?: AbortSignal): Promise<void> {
    return new Promise((resolve, reject) => {
      const onAbort = () => {
        const index = waiters.indexOf(wake);
        if (index >= 0) waiters.splice(index, 1);
        reject(signal?.reason);
      };
      const wake = () => {
        signal?.removeEventListener('abort', onAbort);
        active += 1;
        resolve();
      };
      waiters.push(wake);
      signal?.addEventListener('abort', onAbort, { once: true });
    });
  }

  return {
    async run<T>(task: () => Promise<T>, signal?: AbortSignal): Promise<T> {
      if (signal?.aborted) throw signal.reason;
      if (active < limit) {
        active += 1;
      } else {
        if (waiters.length >= maxPending) throw new Error(REQUEST_QUEUE_FULL);
        await waitForSlot(signal);
      }
      try {
        if (signal?.aborted) throw signal.reason;
        return await task();
      } finally {
        release();
      }
    },
    stats: () => ({ active, pending: waiters.length }),
  };
}

export interface LimitedFetchOptions {
  concurrency?: number;
  maxPending?: number;
  timeoutMs?: number;
  fetch?: typeof fetch;
  random?: () => number;
}

const RETRY_STATUSES = new Set([429, 502, 503, 504]);
const MAX_ATTEMPTS = 3;
const LONGEST_RETRY_AFTER_MS = 5_000;

/**
 * `Retry-After` in milliseconds: a number of seconds (empty = 0) or an HTTP date relative to
 * `now`; null when absent or unreadable.
 */
export function retryAfterMs(value: string | null, now: number): number | null {
  if (value === null) return null;
  const text = value.trim();
  if (text === '') return 0;
  if (/^-?\d+(\.\d+)?$/.test(text)) return Number(text) * 1000;
  const date = Date.parse(text);
  return Number.isNaN(date) ? null : date - now;
}

/** One signal that aborts when the caller's does or when the time limit runs out. */
function callSignal(caller: AbortSignal | null, timeoutMs: number): AbortSignal {
  const controller = new AbortController();
  const timer = setTimeout(() => {
    controller.abort(new DOMException('The request took too long', 'TimeoutError'));
  }, timeoutMs);
  controller.signal.addEventListener('abort', () => clearTimeout(timer), { once: true });
  if (caller) {
    if (caller.aborted) controller.abort(caller.reason);
    else caller.addEventListener('abort', () => controller.abort(caller.reason), { once: true });
  }
  return controller.signal;
}

function pause(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) {
      reject(signal.reason);
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal.reason);
    };
    const timer = setTimeout(() => {
      signal.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal.addEventListener('abort', onAbort, { once: true });
  });
}

export function createLimitedFetch(options: LimitedFetchOptions = {}): typeof fetch {
  const {
    concurrency = 6,
    maxPending = 128,
    timeoutMs = 20_000,
    fetch: platformFetch = globalThis.fetch.bind(globalThis),
    random = Math.random,
  } = options;
  const limiter = createRequestLimiter(concurrency, maxPending);

  return async function limitedFetch(input: RequestInfo | URL, init?: RequestInit) {
    const request = typeof Request !== 'undefined' && input instanceof Request ? input : null;
    const signal = callSignal(init?.signal ?? request?.signal ?? null, timeoutMs);
    const method = (init?.method ?? request?.method ?? 'GET').toUpperCase();
    const retryable = method === 'GET' || method === 'HEAD';
    for (let attempt = 0; ; attempt += 1) {
      // The slot is held until the response head arrives; reading the body holds none.
      const response = await limiter.run(() => platformFetch(input, { ...init, signal }), signal);
      if (!retryable || attempt === MAX_ATTEMPTS - 1 || !RETRY_STATUSES.has(response.status)) {
        return response;
      }
      const retryAfter = retryAfterMs(response.headers.get('Retry-After'), Date.now());
      if (retryAfter !== null && retryAfter > LONGEST_RETRY_AFTER_MS) return response;
      await response.body?.cancel().catch(() => undefined);
      const base = retryAfter !== null ? Math.max(0, retryAfter) : 250 * 2 ** attempt;
      await pause(Math.max(base, 100) + random() * 250, signal);
    }
  };
}
