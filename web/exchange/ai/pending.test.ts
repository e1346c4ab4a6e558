import { describe, expect, it } from 'vitest';
import {
  AI_PENDING_TTL_MS,
  aiPendingKey,
  beginAiPending,
  canonicalJson,
  clearAiPending,
  readAiPending,
  sha256Hex,
  type AiPendingScope,
} from './pending';
import { NOW, TestStorage } from './test-network';

const SCOPE: AiPendingScope = {
  userId: 'user-1',
  orgId: '11111111-1111-4111-8111-111111111111',
  operation: 'extract_text',
};
const REQUEST = '00000000-0000-4000-8000-000000000001';
const HASH = 'ab'.repeat(32);
const ids = () => {
  let n = 0;
  return () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}`;
};

function entry(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    version: 1,
    ...SCOPE,
    requestId: REQUEST,
    hash: HASH,
    createdAt: NOW - 1000,
    ...overrides,
  };
}

function stored(text: string): TestStorage {
  const storage = new TestStorage();
  storage.setItem(aiPendingKey(SCOPE), text);
  return storage;
}

describe('canonical JSON', () => {
  it.each<[string, unknown, string]>([
    [
      'sorts keys and leaves undefined values out',
      { b: 1, a: 'x', c: undefined },
      '{"a":"x","b":1}',
    ],
    ['keeps array order; undefined items are null', [3, undefined, 1], '[3,null,1]'],
    [
      'sorts nested objects',
      { z: { d: null, c: [{ y: 1, x: 2 }] } },
      '{"z":{"c":[{"x":2,"y":1}],"d":null}}',
    ],
    ['writes plain values as JSON does', 'a"b', '"a\\"b"'],
    ['writes undefined alone as null', undefined, 'null'],
  ])('%s', (_, value, text) => {
    expect(canonicalJson(value)).toBe(text);
  });

  it('gives one fingerprint whatever order the keys were set in', async () => {
    const one = await sha256Hex(canonicalJson({ text: 'Novi Sad', image: null, language: 'sr' }));
    const two = await sha256Hex(canonicalJson({ language: 'sr', image: null, text: 'Novi Sad' }));
    expect(one).toBe(two);
    expect(one).toMatch(/^[0-9a-f]{64}$/);
    // The known digest of the empty object's text.
    expect(await sha256Hex('{}')).toBe(
      '44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a',
    );
  });
});

describe('readAiPending', () => {
  const exactly = (length: number) => {
    const text = JSON.stringify(entry());
    return text + ' '.repeat(length - text.length);
  };

  it.each<[string, string, string | null]>([
    ['a valid entry of 2048 characters', exactly(2048), null],
    ['2049 characters', exactly(2049), 'ai_pending_storage'],
    ['not JSON', '{"version":1', 'ai_pending_storage'],
    [
      'an upper-case hash',
      JSON.stringify(entry({ hash: HASH.toUpperCase() })),
      'ai_pending_storage',
    ],
    [
      'a createdAt in the future',
      JSON.stringify(entry({ createdAt: NOW + 1 })),
      'ai_pending_storage',
    ],
    [
      'a createdAt that is not whole',
      JSON.stringify(entry({ createdAt: NOW - 0.5 })),
      'ai_pending_storage',
    ],
    ['another organisation', JSON.stringify(entry({ orgId: 'other' })), 'ai_pending_storage'],
    ['another operation', JSON.stringify(entry({ operation: 'rank_loads' })), 'ai_pending_storage'],
    [
      'a request id that is no UUID',
      JSON.stringify(entry({ requestId: 'r-1' })),
      'ai_pending_storage',
    ],
    [
      'a resource id that is no UUID',
      JSON.stringify(entry({ resourceId: '' })),
      'ai_pending_storage',
    ],
    ['a key of its own', JSON.stringify(entry({ note: 'x' })), 'ai_pending_storage'],
    ['version 2', JSON.stringify(entry({ version: 2 })), 'ai_pending_storage'],
    ['an array', '[]', 'ai_pending_storage'],
  ])('%s', (_, text, issue) => {
    const read = readAiPending(SCOPE, NOW, stored(text));
    expect(read.issue).toBe(issue);
    expect(read.entry?.requestId ?? null).toBe(issue ? null : REQUEST);
  });

  it('expires an entry at 15 minutes and keeps it stored', () => {
    const storage = stored(JSON.stringify(entry({ createdAt: NOW - AI_PENDING_TTL_MS + 1 })));
    expect(readAiPending(SCOPE, NOW, storage).issue).toBeNull();
    expect(readAiPending(SCOPE, NOW + 1, storage)).toEqual({
      entry: null,
      issue: 'ai_pending_expired',
    });
    expect(storage.length).toBe(1);
  });

  it('reads nothing pending from an empty storage, and a failing one as a storage issue', () => {
    expect(readAiPending(SCOPE, NOW, new TestStorage())).toEqual({ entry: null, issue: null });
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
    } as unknown as Storage;
    expect(readAiPending(SCOPE, NOW, broken).issue).toBe('ai_pending_storage');
  });
});

describe('beginAiPending', () => {
  const input = { text: 'Novi Sad – Minhen, 12 paleta', image: null, language: 'sr' };

  it('reuses the stored request for the same input and refuses another input', async () => {
    const storage = new TestStorage();
    const newId = ids();
    const first = await beginAiPending(SCOPE, input, undefined, storage, NOW, newId);
    expect(first).toEqual({
      version: 1,
      ...SCOPE,
      requestId: '00000000-0000-4000-8000-000000000001',
      hash: await sha256Hex(canonicalJson(input)),
      createdAt: NOW,
    });
    expect(JSON.parse(storage.getItem(aiPendingKey(SCOPE)) ?? '')).toEqual(first);

    const again = await beginAiPending(SCOPE, { ...input }, undefined, storage, NOW + 5000, newId);
    expect(again.requestId).toBe(first.requestId);
    await expect(
      beginAiPending(SCOPE, { ...input, text: 'Beograd' }, undefined, storage, NOW, newId),
    ).rejects.toMatchObject({ code: 'ai_pending_input_mismatch' });

    // Another operation or organisation has its own entry.
    const photo = await beginAiPending(
      { ...SCOPE, operation: 'extract_photo' },
      input,
      undefined,
      storage,
      NOW,
      newId,
    );
    expect(photo.requestId).not.toBe(first.requestId);
  });

  it('blocks with an expired entry until it is cleared', async () => {
    const storage = new TestStorage();
    const newId = ids();
    await beginAiPending(SCOPE, input, undefined, storage, NOW, newId);
    const later = NOW + AI_PENDING_TTL_MS;
    await expect(
      beginAiPending(SCOPE, input, undefined, storage, later, newId),
    ).rejects.toMatchObject({ code: 'ai_pending_expired' });
    expect(clearAiPending(SCOPE, storage)).toBe(true);
    const fresh = await beginAiPending(SCOPE, input, undefined, storage, later, newId);
    expect(fresh.requestId).toBe('00000000-0000-4000-8000-000000000002');
  });

  it('keeps a ranking capacity as its resource id', async () => {
    const scope = { ...SCOPE, operation: 'rank_loads' as const };
    const capacity = '22222222-2222-4222-8222-222222222222';
    const storage = new TestStorage();
    const made = await beginAiPending(
      scope,
      { capacityId: capacity },
      capacity,
      storage,
      NOW,
      ids(),
    );
    expect(readAiPending(scope, NOW, storage).entry?.resourceId).toBe(capacity);
    expect(made.resourceId).toBe(capacity);
  });

  it('fails with a storage code when nothing can be kept, and sends nothing then', async () => {
    const storage = new TestStorage();
    storage.refuse = true;
    await expect(
      beginAiPending(SCOPE, input, undefined, storage, NOW, ids()),
    ).rejects.toMatchObject({ code: 'ai_pending_storage' });
    expect(clearAiPending(SCOPE, storage)).toBe(false);

    // A scope too long for the limit is written but does not read back as an entry.
    const long = { ...SCOPE, userId: 'u'.repeat(2048) };
    await expect(
      beginAiPending(long, input, undefined, new TestStorage(), NOW, ids()),
    ).rejects.toMatchObject({ code: 'ai_pending_storage' });
  });
});
