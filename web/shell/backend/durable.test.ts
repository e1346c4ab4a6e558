import { describe, expect, it, vi } from 'vitest';
import { bareArguments, DurableRequest } from './durable';

interface Dispatch {
  jobId: string;
  note: string;
}

const isDispatchFor =
  (jobId: string) =>
  (args: unknown): args is Dispatch =>
    args !== null && typeof args === 'object' && (args as Dispatch).jobId === jobId;

const KEY = 'lornav-dispatch-request:u1:o1';
const ID_1 = '11111111-1111-4111-8111-111111111111';
const ID_2 = '22222222-2222-4222-8222-222222222222';

function request(jobId = 'j1', now = () => 1_000_000) {
  const ids = [ID_1, ID_2];
  return new DurableRequest<Dispatch>({
    key: KEY,
    maxLength: 2000,
    maxAgeMs: 86_400_000,
    accepts: isDispatchFor(jobId),
    now,
    newRequestId: () => ids.shift()!,
  });
}

describe('durable requests', () => {
  it('stores the request before sending and forgets it on success', async () => {
    const durable = request();
    const send = vi.fn(async () => {
      expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({
        requestId: ID_1,
        at: 1_000_000,
        args: { jobId: 'j1', note: 'a' },
      });
      return 'saved';
    });
    await expect(durable.run({ jobId: 'j1', note: 'a' }, send)).resolves.toEqual({
      status: 'done',
      result: 'saved',
      requestId: ID_1,
    });
    expect(send).toHaveBeenCalledWith({ jobId: 'j1', note: 'a' }, ID_1);
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it('re-sends the stored request unchanged after a transient failure, even from a new page', async () => {
    const offline = new TypeError('Failed to fetch');
    await expect(
      request().run({ jobId: 'j1', note: 'first' }, async () => {
        throw offline;
      }),
    ).rejects.toBe(offline);
    expect(localStorage.getItem(KEY)).not.toBeNull();

    const send = vi.fn(async () => 'ok');
    await request().run({ jobId: 'j1', note: 'edited meanwhile' }, send);
    expect(send).toHaveBeenCalledWith({ jobId: 'j1', note: 'first' }, ID_1);
  });

  it('forgets the request on a permanent failure', async () => {
    const refused = { code: 'P0001', message: 'job_changed' };
    await expect(
      request().run({ jobId: 'j1', note: 'x' }, async () => {
        throw refused;
      }),
    ).rejects.toBe(refused);
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it('drops a second call while one is in flight', async () => {
    let finish!: () => void;
    const first = request().run(
      { jobId: 'j1', note: 'x' },
      () => new Promise<void>((resolve) => (finish = resolve)),
    );
    const second = vi.fn(async () => undefined);
    await expect(request().run({ jobId: 'j1', note: 'y' }, second)).resolves.toEqual({
      status: 'ignored',
    });
    expect(second).not.toHaveBeenCalled();
    finish();
    await first;
  });

  it.each([
    ['unparseable text', '{', true],
    [
      'a request id that is not a UUID',
      JSON.stringify({ requestId: 'abc', at: 1_000_000, args: { jobId: 'j1' } }),
      true,
    ],
    [
      'an entry older than the limit',
      JSON.stringify({ requestId: ID_1, at: -90_000_000, args: { jobId: 'j1' } }),
      true,
    ],
    [
      'an entry over the size limit',
      JSON.stringify({
        requestId: ID_1,
        at: 1_000_000,
        args: { jobId: 'j1', note: 'x'.repeat(3000) },
      }),
      true,
    ],
    [
      'an entry of another job',
      JSON.stringify({ requestId: ID_1, at: 1_000_000, args: { jobId: 'j2' } }),
      false,
    ],
  ])('ignores %s (removed: %s) and sends the new arguments', async (_name, stored, removed) => {
    localStorage.setItem(KEY, stored);
    const durable = request('j1');
    expect(durable.pending()).toBeNull();
    expect(localStorage.getItem(KEY) === null).toBe(removed);
  });

  it('keeps the request id in memory when storage refuses the entry', async () => {
    const full = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const durable = request();
    await expect(
      durable.run({ jobId: 'j1', note: 'x' }, async () => {
        throw new TypeError('offline');
      }),
    ).rejects.toThrow('offline');
    const send = vi.fn(async () => 'ok');
    await durable.run({ jobId: 'j1', note: 'y' }, send);
    expect(send).toHaveBeenCalledWith({ jobId: 'j1', note: 'x' }, ID_1);
    full.mockRestore();
  });
});

describe('durable requests stored as their bare arguments', () => {
  interface Command {
    p_listing: string;
    p_request: string;
    p_action: string;
  }
  const COMMAND_KEY = 'lornav-service-command-v1:o1:l1';
  const command = (over: Partial<Command> = {}): Command => ({
    p_listing: 'l1',
    p_request: ID_1,
    p_action: 'renew',
    ...over,
  });
  const commandRequest = () =>
    new DurableRequest<Command>({
      key: COMMAND_KEY,
      maxLength: 2000,
      maxAgeMs: 60_000,
      accepts: (args: unknown): args is Command => (args as Command | null)?.p_listing === 'l1',
      format: bareArguments('p_request'),
      now: () => 1_000_000,
    });

  it('stores the exact arguments, with their own id as the request id', async () => {
    const stored: unknown[] = [];
    await expect(
      commandRequest().run(command(), async () => {
        stored.push(JSON.parse(localStorage.getItem(COMMAND_KEY)!));
        throw new TypeError('Failed to fetch');
      }),
    ).rejects.toThrow('Failed to fetch');
    expect(stored).toEqual([command()]);

    const send = vi.fn(async () => 'ok');
    await commandRequest().run(command({ p_request: ID_2, p_action: 'pause' }), send);
    expect(send).toHaveBeenCalledWith(command(), ID_1);
    expect(localStorage.getItem(COMMAND_KEY)).toBeNull();
  });

  it.each<[string, unknown, Command | null]>([
    // The bare form keeps no time: however old, a pending command stays until it is answered.
    ['the bare arguments', command(), command()],
    [
      'the wrapped form of earlier versions',
      { requestId: ID_1, at: 990_000, args: command() },
      command(),
    ],
    [
      'a wrapper whose id is not its arguments’ own',
      { requestId: ID_2, at: 990_000, args: command() },
      null,
    ],
    ['arguments without a request id', { p_listing: 'l1', p_action: 'renew' }, null],
    ['arguments whose request id is no UUID', command({ p_request: 'r-1' }), null],
  ])('takes back %s', (_name, stored, pending) => {
    localStorage.setItem(COMMAND_KEY, JSON.stringify(stored));
    const entry = commandRequest().pending();
    expect(entry && { id: entry.requestId, args: entry.args }).toEqual(
      pending && { id: ID_1, args: pending },
    );
  });
});
