import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type * as Client from '../../shell/backend/client';

const callRpc = vi.hoisted(() => vi.fn());

vi.mock('../../shell/backend/client', async (importOriginal) => ({
  ...(await importOriginal<typeof Client>()),
  callRpc: (name: string, params?: Record<string, unknown>) => callRpc(name, params),
}));

const { useDurableServiceRequest } = await import('./useDurableServiceRequest');

const KEY = 'lornav-service-command-v1:org-1:listing-1';
const LISTING = 'listing-1';
const REQUEST = '0d6f1f2c-3b8e-4a59-9c57-1f0a9b2e4d11';
const OTHER_REQUEST = '7a1e4c90-52d3-4f6b-8e21-c3b5d9f0a7e2';

const command = (over: Record<string, unknown> = {}) => ({
  p_listing: LISTING,
  p_version: 3,
  p_action: 'renew',
  p_request: REQUEST,
  ...over,
});

/** An entry as a page that lost the answer left it behind: the call's exact arguments. */
function store(args: Record<string, unknown>) {
  localStorage.setItem(KEY, JSON.stringify(args));
}

/** An entry as earlier versions of the pages stored it, wrapped with its id and time. */
function storeWrapped(args: Record<string, unknown>, requestId = REQUEST) {
  localStorage.setItem(KEY, JSON.stringify({ requestId, at: Date.now() - 60_000, args }));
}

function mount(onDone: (result: unknown) => unknown = () => undefined) {
  return renderHook(() => useDurableServiceRequest(KEY, LISTING, 'lq_service_manage', onDone));
}

beforeEach(() => {
  callRpc.mockReset();
});

describe('useDurableServiceRequest: the stored entry', () => {
  it('takes a stored call of this listing as the pending one', () => {
    store(command({ p_action: 'pause' }));
    expect(mount().result.current.pending).toEqual(command({ p_action: 'pause' }));
  });

  it('carries on with a call an earlier version stored wrapped, under the same request id', async () => {
    storeWrapped(command({ p_action: 'pause' }));
    callRpc.mockResolvedValue(null);
    const { result } = mount();
    expect(result.current.pending).toEqual(command({ p_action: 'pause' }));
    await act(() => result.current.run(command({ p_request: OTHER_REQUEST })));
    expect(callRpc).toHaveBeenCalledWith('lq_service_manage', command({ p_action: 'pause' }));
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it.each<[string, () => void]>([
    ['another listing', () => store(command({ p_listing: 'listing-2' }))],
    ['a malformed request id', () => store(command({ p_request: 'not-a-request-id' }))],
    ['a request id of 35 characters', () => store(command({ p_request: REQUEST.slice(1) }))],
    ['more than 16,000 characters', () => store(command({ p_description: 'x'.repeat(16_000) }))],
    ['text that is not JSON', () => localStorage.setItem(KEY, '{"requestId":')],
    ['a wrapper whose id is not its call’s', () => storeWrapped(command(), OTHER_REQUEST)],
  ])('ignores an entry with %s', (_case, setUp) => {
    setUp();
    expect(mount().result.current.pending).toBeNull();
  });
});

describe('useDurableServiceRequest: running a call', () => {
  it('stores the call before sending it, then forgets it and reports the result', async () => {
    const seenStored: Array<string | null> = [];
    callRpc.mockImplementation(async () => {
      seenStored.push(localStorage.getItem(KEY));
      return 'thread-9';
    });
    const onDone = vi.fn(() => {
      seenStored.push(localStorage.getItem(KEY));
    });
    const { result } = mount(onDone);
    await act(() => result.current.run(command()));
    expect(callRpc).toHaveBeenCalledWith('lq_service_manage', command());
    // What is kept is the call's own argument object, nothing around it.
    expect(JSON.parse(seenStored[0]!)).toEqual(command());
    // The entry is gone by the time the caller hears of the result.
    expect(seenStored[1]).toBeNull();
    expect(onDone).toHaveBeenCalledWith('thread-9');
    expect(result.current).toMatchObject({ pending: null, busy: false, error: false });
  });

  it.each<[string, unknown, boolean]>([
    ['a refusal of the backend function', { code: 'P0001', message: 'listing_changed' }, false],
    ['a refused privilege', { code: '42501' }, false],
    ['a constraint', { code: '23505' }, false],
    ['a lost connection', new TypeError('Failed to fetch'), true],
    ['a server that went away', { code: '08006' }, true],
    ['a gateway time-out', { code: '', status: 504 }, true],
  ])('after %s keeps the entry: %s', async (_case, failure, kept) => {
    callRpc.mockRejectedValue(failure);
    const { result } = mount();
    await act(() => result.current.run(command()));
    expect(result.current.error).toBe(true);
    expect(result.current.pending).toEqual(kept ? command() : null);
    expect(localStorage.getItem(KEY) !== null).toBe(kept);
  });

  it('retries a pending call unchanged and never replaces it by new arguments', async () => {
    store(command({ p_action: 'pause' }));
    callRpc.mockResolvedValue(null);
    const { result } = mount();
    await act(() => result.current.run(command({ p_action: 'renew', p_request: OTHER_REQUEST })));
    expect(callRpc).toHaveBeenCalledTimes(1);
    expect(callRpc).toHaveBeenCalledWith('lq_service_manage', command({ p_action: 'pause' }));
  });

  it('drops a second run while one is in flight', async () => {
    let answer: (value: unknown) => void = () => undefined;
    callRpc.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const { result } = mount();
    let first: Promise<void> = Promise.resolve();
    act(() => {
      first = result.current.run(command());
    });
    expect(result.current.busy).toBe(true);
    await act(() => result.current.run(command({ p_request: OTHER_REQUEST })));
    answer(null);
    await act(() => first);
    expect(callRpc).toHaveBeenCalledTimes(1);
  });

  it.each<[string, () => void, Record<string, unknown>]>([
    [
      'storage refuses the entry',
      () =>
        vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
          throw new DOMException('full', 'QuotaExceededError');
        }),
      command(),
    ],
    ['the call is too long to keep', () => undefined, command({ p_notes: 'x'.repeat(16_000) })],
    ['the call is for another listing', () => undefined, command({ p_listing: 'listing-2' })],
  ])('sends nothing and shows the error when %s', async (_case, setUp, args) => {
    setUp();
    const { result } = mount();
    await act(() => result.current.run(args as ReturnType<typeof command>));
    expect(callRpc).not.toHaveBeenCalled();
    expect(result.current).toMatchObject({ error: true, pending: null });
  });

  it('shows the error when the caller fails to take the result', async () => {
    callRpc.mockResolvedValue('thread-1');
    const { result } = mount(() => {
      throw new Error('view gone');
    });
    await act(() => result.current.run(command()));
    expect(result.current.error).toBe(true);
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});
