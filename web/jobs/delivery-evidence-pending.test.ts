import { describe, expect, it } from 'vitest';
import {
  DELIVERY_PENDING_TTL,
  clearDeliveryEvidencePending,
  clearDeliveryPending,
  deliveryPendingKey,
  deliveryReceiptFileName,
  deliveryReceiptHtml,
  isValidDeliveryPayload,
  matchesDeliveryReceipt,
  readDeliveryPending,
  signaturePath,
  writeDeliveryPending,
  type DeliveryEvidenceRow,
  type DeliveryPayload,
  type DeliverySaveArgs,
  type SignatureStroke,
} from './delivery-evidence-pending';

const USER = 'aaaaaaaa-0000-4000-8000-000000000001';
const JOB = 'bbbbbbbb-0000-4000-8000-000000000002';
const STOP = 'cccccccc-0000-4000-8000-000000000003';
const ID = 'dddddddd-0000-4000-8000-000000000004';
const NOW = Date.parse('2026-03-15T12:00:00.000Z');

/** `count` strokes of `each` points along a diagonal. */
function strokes(count: number, each = 2): SignatureStroke[] {
  return Array.from({ length: count }, (_, s) =>
    Array.from({ length: each }, (_, p): [number, number] => [((s + p) % 10) / 10, (p % 5) / 5]),
  );
}

function payload(change: Partial<Record<keyof DeliveryPayload, unknown>> = {}): DeliveryPayload {
  return {
    receiverName: 'Ana Kovač',
    condition: 'received',
    notes: '',
    consent: true,
    strokes: strokes(2, 3),
    ...change,
  } as DeliveryPayload;
}

function args(change: Partial<Record<keyof DeliverySaveArgs, unknown>> = {}): DeliverySaveArgs {
  return {
    p_id: ID,
    p_job: JOB,
    p_stop: STOP,
    p_version: 3,
    p_previous: null,
    p_payload: payload(),
    ...change,
  } as DeliverySaveArgs;
}

/** A storage in memory; `refuse` makes every call throw, as a disabled storage does. */
class MemoryStorage {
  readonly items = new Map<string, string>();
  refuse = false;
  /** Stored text is altered on the way in, as a storage that loses data would. */
  mangle = false;
  get length() {
    this.check();
    return this.items.size;
  }
  key(index: number) {
    this.check();
    return [...this.items.keys()][index] ?? null;
  }
  getItem(key: string) {
    this.check();
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.check();
    this.items.set(key, this.mangle ? value.slice(1) : value);
  }
  removeItem(key: string) {
    this.check();
    this.items.delete(key);
  }
  private check() {
    if (this.refuse) throw new DOMException('denied', 'SecurityError');
  }
}

function stored(entry: Record<string, unknown>, storage = new MemoryStorage()) {
  storage.items.set(deliveryPendingKey(USER, JOB), JSON.stringify(entry));
  return storage;
}

const entry = (change: Record<string, unknown> = {}) => ({
  schema: 1,
  userId: USER,
  jobId: JOB,
  createdAt: NOW - 1000,
  args: args(),
  ...change,
});

describe('delivery payload', () => {
  it.each([
    ['64 strokes', payload({ strokes: strokes(64) }), true],
    ['65 strokes', payload({ strokes: strokes(65) }), false],
    ['2000 points in all', payload({ strokes: strokes(20, 100) }), true],
    ['2001 points in all', payload({ strokes: [...strokes(19, 100), strokes(1, 101)[0]] }), false],
    ['no stroke', payload({ strokes: [] }), false],
    [
      'a stroke of one point',
      payload({
        strokes: [
          [[0.1, 0.1]],
          [
            [0, 0],
            [1, 1],
          ],
        ],
      }),
      false,
    ],
    [
      'a coordinate of 1.0001',
      payload({
        strokes: [
          [
            [0, 0],
            [1.0001, 0.5],
          ],
        ],
      }),
      false,
    ],
    [
      'a coordinate of NaN',
      payload({
        strokes: [
          [
            [0, 0],
            [Number.NaN, 0.5],
          ],
        ],
      }),
      false,
    ],
    [
      'a negative coordinate',
      payload({
        strokes: [
          [
            [0, -0.0001],
            [0.5, 0.5],
          ],
        ],
      }),
      false,
    ],
    [
      'a point of three numbers',
      payload({
        strokes: [
          [
            [0, 0, 0],
            [0.5, 0.5],
          ],
        ],
      }),
      false,
    ],
    ['a name of one letter and blanks', payload({ receiverName: ' A ' }), false],
    ['a name of 121 characters', payload({ receiverName: 'A'.repeat(121) }), false],
    [
      'an exception with two characters of notes',
      payload({ condition: 'exception', notes: ' ab ' }),
      false,
    ],
    ['an exception explained', payload({ condition: 'exception', notes: 'box torn' }), true],
    ['received with empty notes', payload({ notes: '' }), true],
    ['notes of 2001 characters', payload({ notes: 'n'.repeat(2001) }), false],
    ['another condition', payload({ condition: 'damaged' }), false],
    ['consent not given', payload({ consent: false }), false],
    ['consent as text', payload({ consent: 'true' }), false],
  ])('%s', (_name, value, valid) => {
    expect(isValidDeliveryPayload(value)).toBe(valid);
  });

  it('refuses a sixth key and a payload whose JSON text exceeds 98,304 bytes', () => {
    expect(isValidDeliveryPayload({ ...payload(), extra: 1 })).toBe(false);
    // 2000 points of long fractions and 2000 three-byte characters of notes pass every count
    // but not the size.
    const long = 1.2345678901234566e-7;
    const heavy = Array.from({ length: 20 }, () =>
      Array.from({ length: 100 }, (): [number, number] => [long, long]),
    );
    const notes = '€'.repeat(2000);
    const receiverName = '€'.repeat(120);
    const full = payload({ strokes: heavy, notes, receiverName });
    expect(new TextEncoder().encode(JSON.stringify(full)).length).toBeGreaterThan(98_304);
    expect(isValidDeliveryPayload(payload({ strokes: heavy }))).toBe(true);
    expect(isValidDeliveryPayload(payload({ notes, receiverName }))).toBe(true);
    expect(isValidDeliveryPayload(full)).toBe(false);
  });
});

describe('pending acknowledgement request', () => {
  it('writes an entry that reads back as the same arguments and its time', () => {
    const storage = new MemoryStorage();
    expect(writeDeliveryPending(USER, JOB, args(), NOW, storage)).toBe(true);
    expect(readDeliveryPending(USER, JOB, NOW + 5, storage)).toEqual({
      pending: args(),
      createdAt: NOW,
      issue: false,
    });
    expect(readDeliveryPending(USER, 'eeeeeeee-0000-4000-8000-000000000005', NOW, storage)).toEqual(
      { pending: null, createdAt: 0, issue: false },
    );
  });

  it('reports a write that failed, did not read back, or would exceed the size', () => {
    const refusing = new MemoryStorage();
    refusing.refuse = true;
    expect(writeDeliveryPending(USER, JOB, args(), NOW, refusing)).toBe(false);
    const mangling = new MemoryStorage();
    mangling.mangle = true;
    expect(writeDeliveryPending(USER, JOB, args(), NOW, mangling)).toBe(false);
    const huge = args({ p_payload: payload({ notes: 'x'.repeat(99_000) }) });
    const storage = new MemoryStorage();
    expect(writeDeliveryPending(USER, JOB, huge, NOW, storage)).toBe(false);
    expect(storage.items.size).toBe(0);
  });

  it.each([
    ['written 899,999 ms ago', entry({ createdAt: NOW - 899_999 }), false],
    ['written 900,000 ms ago', entry({ createdAt: NOW - DELIVERY_PENDING_TTL }), true],
    ['written in the future', entry({ createdAt: NOW + 1 }), true],
    ['a time that is not a whole number', entry({ createdAt: NOW - 0.5 }), true],
    ['another schema', entry({ schema: 2 }), true],
    ['another user', entry({ userId: 'ffffffff-0000-4000-8000-000000000009' }), true],
    ['arguments with a seventh key', entry({ args: { ...args(), p_note: '' } }), true],
    ['arguments without p_previous', entry({ args: { ...args(), p_previous: undefined } }), true],
    ['p_version 0', entry({ args: args({ p_version: 0 }) }), true],
    ['p_version 1.5', entry({ args: args({ p_version: 1.5 }) }), true],
    ['another job in the arguments', entry({ args: args({ p_job: ID }) }), true],
    ['a stop id not of the UUID form', entry({ args: args({ p_stop: 'stop-1' }) }), true],
    ['p_previous a UUID', entry({ args: args({ p_previous: ID.toUpperCase() }) }), false],
    ['p_previous not a UUID', entry({ args: args({ p_previous: 'x' }) }), true],
    ['an invalid payload', entry({ args: args({ p_payload: payload({ consent: false }) }) }), true],
  ])('an entry %s is removed as an issue or kept', (_name, value, issue) => {
    const storage = stored(value);
    const read = readDeliveryPending(USER, JOB, NOW, storage);
    expect(read.issue).toBe(issue);
    expect(read.pending === null).toBe(issue);
    expect(storage.items.has(deliveryPendingKey(USER, JOB))).toBe(!issue);
  });

  it('removes text that is not JSON or longer than 98,304 bytes, and reports a refusing storage', () => {
    for (const text of ['{not json', `"${'x'.repeat(98_304)}"`]) {
      const storage = new MemoryStorage();
      storage.items.set(deliveryPendingKey(USER, JOB), text);
      expect(readDeliveryPending(USER, JOB, NOW, storage).issue).toBe(true);
      expect(storage.items.size).toBe(0);
    }
    const refusing = stored(entry());
    refusing.refuse = true;
    expect(readDeliveryPending(USER, JOB, NOW, refusing)).toEqual({
      pending: null,
      createdAt: 0,
      issue: true,
    });
    expect(clearDeliveryPending(USER, JOB, refusing)).toBe(false);
    expect(clearDeliveryEvidencePending(USER, refusing)).toBe(false);
  });

  it('clears on sign-out every entry of the user and nobody else’s', () => {
    const storage = new MemoryStorage();
    const other = 'ffffffff-0000-4000-8000-000000000009';
    storage.items.set(deliveryPendingKey(USER, JOB), '1');
    storage.items.set(deliveryPendingKey(USER, ID), '2');
    storage.items.set(deliveryPendingKey(other, JOB), '3');
    storage.items.set(`lornav-dispatch-request:${USER}:org`, '4');
    expect(clearDeliveryEvidencePending(USER, storage)).toBe(true);
    expect([...storage.items.keys()]).toEqual([
      deliveryPendingKey(other, JOB),
      `lornav-dispatch-request:${USER}:org`,
    ]);
  });
});

function row(change: Partial<DeliveryEvidenceRow> = {}): DeliveryEvidenceRow {
  return {
    id: ID,
    job_id: JOB,
    stop_id: STOP,
    author_id: USER,
    job_version: 3,
    previous_id: null,
    version: 1,
    payload: payload(),
    stop_snapshot: { jobTitle: 'Beograd → Wien', address: 'Dock 4, Wien', reference: 'PO-7' },
    created_at: '2026-03-15T12:00:01.123456+00:00',
    ...change,
  };
}

describe('saved acknowledgement', () => {
  it('recognises the stored request in the list only when every sent value matches', () => {
    expect(matchesDeliveryReceipt(row(), args(), USER)).toBe(true);
    expect(matchesDeliveryReceipt(row({ id: ID.toUpperCase() }), args(), USER)).toBe(true);
    const differing: Array<Partial<DeliveryEvidenceRow>> = [
      { author_id: JOB },
      { job_version: 4 },
      { previous_id: STOP },
      { stop_id: JOB },
      { payload: payload({ notes: 'late' }) },
      { payload: payload({ strokes: [...strokes(2, 3)].reverse() }) },
    ];
    for (const change of differing) {
      expect(matchesDeliveryReceipt(row(change), args(), USER)).toBe(false);
    }
  });

  it('draws a stroke as path data on the 600 × 180 pad', () => {
    expect(
      signaturePath([
        [0, 0],
        [0.5, 0.25],
        [1, 1],
      ]),
    ).toBe('M0.00 0.00 L300.00 45.00 L600.00 180.00');
    expect(
      signaturePath([
        [0.12345, 0.6789],
        [0.0001, 1],
      ]),
    ).toBe('M74.07 122.20 L0.06 180.00');
  });

  it('writes the printable page as its golden file, every text escaped', async () => {
    const hostile = `<b>&"'</b>`;
    const html = deliveryReceiptHtml(
      row({
        payload: payload({
          receiverName: `Ana ${hostile}`,
          condition: 'exception',
          notes: `Torn box\n${hostile}`,
          strokes: [
            [
              [0, 0],
              [0.5, 0.25],
            ],
            [
              [0.1, 0.9],
              [0.2, 0.8],
              [0.3, 0.7],
            ],
          ],
        }),
        stop_snapshot: { jobTitle: `Job ${hostile}`, address: 'Dock 4', reference: null },
        previous_id: 'eeeeeeee-0000-4000-8000-000000000005',
        version: 2,
      }),
    );
    expect(html).not.toContain('<b>');
    await expect(html).toMatchFileSnapshot('golden/delivery-receipt.en.html');
  });

  it('writes the version numbers as numbers and a missing previous id as nothing', () => {
    const html = deliveryReceiptHtml(
      row({ version: '1<script>' as unknown as number, job_version: 7 }),
    );
    expect(html).toContain('Version: NaN · Job version: 7 ·');
    expect(html).toContain('Previous: </small>');
    expect(deliveryReceiptFileName(row({ version: 3 }))).toBe(`delivery-${ID}-v3.html`);
  });
});
