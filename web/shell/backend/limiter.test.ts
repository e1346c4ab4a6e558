import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createLimitedFetch, createRequestLimiter, retryAfterMs } from './limiter';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('request limiter', () => {
  it('runs six at once, serves waiters in order and refuses the 129th waiter', async () => {
    const limiter = createRequestLimiter();
    const gates = Array.from({ length: 135 }, () => deferred<undefined>());
    const started: number[] = [];
    const runs = gates.slice(0, 134).map((gate, index) =>
      limiter.run(async () => {
        started.push(index);
        await gate.promise;
        return index;
      }),
    );
    await Promise.resolve();
    expect(limiter.stats()).toEqual({ active: 6, pending: 128 });
    expect(started).toEqual([0, 1, 2, 3, 4, 5]);
    await expect(limiter.run(async () => 'late')).rejects.toThrow('request_queue_full');

    gates[0]!.resolve(undefined);
    await expect(runs[0]).resolves.toBe(0);
    await vi.waitFor(() => expect(started).toContain(6));
    expect(started.slice(6)).toEqual([6]);
    for (const gate of gates) gate.resolve(undefined);
    await Promise.all(runs);
    expect(limiter.stats()).toEqual({ active: 0, pending: 0 });
  });

  it('takes an aborted waiter out of the queue without a slot', async () => {
    const limiter = createRequestLimiter(1, 5);
    const gate = deferred<undefined>();
    const first = limiter.run(() => gate.promise);
    const controller = new AbortController();
    const aborted = limiter.run(async () => 'never', controller.signal);
    const next = limiter.run(async () => 'next');
    expect(limiter.stats()).toEqual({ active: 1, pending: 2 });
    const reason = new Error('caller gave up');
    controller.abort(reason);
    await expect(aborted).rejects.toBe(reason);
    expect(limiter.stats()).toEqual({ active: 1, pending: 1 });
    gate.resolve(undefined);
    await first;
    await expect(next).resolves.toBe('next');
    expect(limiter.stats()).toEqual({ active: 0, pending: 0 });
  });

  it('refuses a task whose signal has already aborted, and releases after a failing task', async () => {
    const limiter = createRequestLimiter(1, 1);
    const reason = new Error('gone');
    await expect(limiter.run(async () => 1, AbortSignal.abort(reason))).rejects.toBe(reason);
    await expect(
      limiter.run(async () => {
        throw new Error('task failed');
      }),
    ).rejects.toThrow('task failed');
    await expect(limiter.run(async () => 2)).resolves.toBe(2);
  });
});

describe('retryAfterMs', () => {
  const now = Date.parse('2026-01-01T00:00:00Z');
  it.each([
    [null, null],
    ['', 0],
    ['  ', 0],
    ['2', 2000],
    ['1.5', 1500],
    ['-3', -3000],
    ['Thu, 01 Jan 2026 00:00:01 GMT', 1000],
    ['Wed, 31 Dec 2025 23:59:00 GMT', -60_000],
    ['soon', null],
    ['0x10', null],
  ])('%j → %j', (value, expected) => {
    expect(retryAfterMs(value, now)).toBe(expected);
  });
});

describe('limited fetch', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(Date.parse('2026-01-01T00:00:00Z'));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  /** A fake platform fetch that answers each call from a list and records when it was called. */
  function scriptedFetch(answers: Array<() => Response>) {
    const calls: Array<{ at: number; init: RequestInit | undefined }> = [];
    const fake = vi.fn(async (_input: RequestInfo | URL, init?: RequestInit) => {
      calls.push({ at: Date.now(), init });
      const answer = answers[Math.min(calls.length - 1, answers.length - 1)]!;
      return answer();
    });
    return { fake, calls };
  }
  const status =
    (code: number, headers: Record<string, string> = {}) =>
    () =>
      new Response(`status ${code}`, { status: code, headers });

  it('retries a GET answered 503 after 250–500 ms, then 500–750 ms, and returns the third answer', async () => {
    const { fake, calls } = scriptedFetch([status(503), status(503), status(503)]);
    const limitedFetch = createLimitedFetch({ fetch: fake, random: () => 0.5 });
    const result = limitedFetch('https://x.supabase.co/rest/v1/t');
    await vi.runAllTimersAsync();
    expect((await result).status).toBe(503);
    expect(calls.map((c) => c.at - calls[0]!.at)).toEqual([0, 375, 375 + 625]);
  });

  it.each([
    ['10 seconds', { 'Retry-After': '10' }, null],
    ['2 seconds', { 'Retry-After': '2' }, 2000],
    ['an empty value', { 'Retry-After': '' }, 100],
    ['a date one second ahead', { 'Retry-After': 'Thu, 01 Jan 2026 00:00:01 GMT' }, 1000],
    ['a date in the past', { 'Retry-After': 'Thu, 01 Jan 2025 00:00:00 GMT' }, 100],
    ['garbage', { 'Retry-After': 'later' }, 250],
  ])('a 429 whose Retry-After is %s', async (_name, headers, firstWait) => {
    const { fake, calls } = scriptedFetch([status(429, headers), status(200)]);
    const limitedFetch = createLimitedFetch({ fetch: fake, random: () => 0 });
    const result = limitedFetch('https://x.supabase.co/rest/v1/t', { method: 'get' });
    await vi.runAllTimersAsync();
    const response = await result;
    if (firstWait === null) {
      expect(response.status).toBe(429);
      expect(calls).toHaveLength(1);
    } else {
      expect(response.status).toBe(200);
      expect(calls[1]!.at - calls[0]!.at).toBe(firstWait);
    }
  });

  it.each([
    ['a POST answered 503', 'POST', 503],
    ['a GET answered 500', 'GET', 500],
    ['a GET answered 404', 'GET', 404],
  ])('returns %s at once', async (_name, method, code) => {
    const { fake, calls } = scriptedFetch([status(code), status(200)]);
    const response = await createLimitedFetch({ fetch: fake })('https://x/', { method });
    expect(response.status).toBe(code);
    expect(calls).toHaveLength(1);
  });

  it('takes the method and the signal from a request object', async () => {
    const { fake, calls } = scriptedFetch([status(503), status(200)]);
    const controller = new AbortController();
    const request = new Request('https://x/', { method: 'HEAD', signal: controller.signal });
    const result = createLimitedFetch({ fetch: fake, random: () => 0 })(request);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(1);
    controller.abort(new Error('left the page'));
    await expect(result).rejects.toThrow('left the page');
    expect(calls).toHaveLength(1);
  });

  it('ends slow attempts 20 s after the first began, during the third', async () => {
    const calls: number[] = [];
    const slow = vi.fn((_input: RequestInfo | URL, init?: RequestInit) => {
      calls.push(Date.now());
      return new Promise<Response>((resolve, reject) => {
        const timer = setTimeout(() => resolve(new Response('', { status: 503 })), 8000);
        init?.signal?.addEventListener('abort', () => {
          clearTimeout(timer);
          reject(init.signal!.reason);
        });
      });
    });
    const result = createLimitedFetch({ fetch: slow, random: () => 0 })('https://x/');
    const outcome = result.catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(20_000);
    const error = (await outcome) as DOMException;
    expect(error.name).toBe('TimeoutError');
    expect(calls.map((at) => at - calls[0]!)).toEqual([0, 8250, 16_750]);
  });

  it('aborts a wait between attempts when the caller aborts', async () => {
    const { fake, calls } = scriptedFetch([status(503), status(200)]);
    const controller = new AbortController();
    const result = createLimitedFetch({ fetch: fake })('https://x/', { signal: controller.signal });
    const outcome = result.catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(100);
    controller.abort(new Error('stop'));
    expect(await outcome).toEqual(new Error('stop'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveLength(1);
  });

  it('holds a slot only until the response head arrives', async () => {
    const heads = Array.from({ length: 7 }, () => deferred<Response>());
    let index = 0;
    const fake = vi.fn(() => heads[index++]!.promise);
    const limitedFetch = createLimitedFetch({ fetch: fake });
    const results = heads.map(() => limitedFetch('https://x/', { method: 'POST' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(fake).toHaveBeenCalledTimes(6);
    const slowBody = new Response(new ReadableStream());
    heads[0]!.resolve(slowBody);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake).toHaveBeenCalledTimes(7);
    for (const head of heads.slice(1)) head.resolve(new Response('ok'));
    await Promise.all(results);
  });

  it('fails at once with request_queue_full when 128 already wait', async () => {
    const fake = vi.fn(() => new Promise<Response>(() => undefined));
    const limitedFetch = createLimitedFetch({ fetch: fake });
    for (let i = 0; i < 134; i += 1) void limitedFetch('https://x/').catch(() => undefined);
    await vi.advanceTimersByTimeAsync(0);
    await expect(limitedFetch('https://x/')).rejects.toThrow('request_queue_full');
    expect(fake).toHaveBeenCalledTimes(6);
  });
});
