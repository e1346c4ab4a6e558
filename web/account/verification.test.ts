import { describe, expect, it } from 'vitest';
import {
  MAX_DOCUMENT_BYTES,
  checkVerificationFile,
  offeredKinds,
  requestStatusKey,
  spentThisMonth,
  submitVerification,
  validUntilInstant,
  verificationPath,
  type VerificationRequest,
} from './verification';
import { FakeBackend } from './test-backend';

const PDF = [0x25, 0x50, 0x44, 0x46, 0x2d];
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const JPEG = [0xff, 0xd8];

function file(head: number[], size: number, type: string, name = 'doc'): File {
  const bytes = new Uint8Array(size);
  bytes.set(head.slice(0, size));
  return new File([bytes], name, { type });
}

describe('verification file rules', () => {
  it.each([
    ['a PDF', () => file(PDF, 100, 'application/pdf'), true],
    ['a PNG', () => file(PNG, 100, 'image/png'), true],
    ['a JPEG named .pdf', () => file(JPEG, 100, 'image/jpeg', 'scan.pdf'), true],
    ['exactly 8 MiB', () => file(PDF, MAX_DOCUMENT_BYTES, 'application/pdf'), true],
    ['one byte over 8 MiB', () => file(PDF, MAX_DOCUMENT_BYTES + 1, 'application/pdf'), false],
    ['an empty file', () => file([], 0, 'application/pdf'), false],
    ['a PDF type with PNG bytes', () => file(PNG, 100, 'application/pdf', 'a.pdf'), false],
    ['a PNG with seven signature bytes', () => file(PNG.slice(0, 7), 100, 'image/png'), false],
    ['a GIF', () => file([0x47, 0x49, 0x46], 100, 'image/gif'), false],
    ['a file shorter than its signature', () => file(PDF.slice(0, 3), 3, 'application/pdf'), false],
  ] as Array<[string, () => File, boolean]>)('%s passes: %s', async (_case, make, ok) => {
    const check = checkVerificationFile(make());
    if (ok) await expect(check).resolves.toBeUndefined();
    else await expect(check).rejects.toThrow('invalid_file');
  });

  it('refuses no file at all', async () => {
    await expect(checkVerificationFile(null)).rejects.toThrow('invalid_file');
  });

  it('uploads nothing when the rules refuse the file', async () => {
    const backend = new FakeBackend();
    await expect(
      submitVerification(backend.client(), {
        userId: 'u1',
        orgId: 'o1',
        kind: 'identity',
        subject: 'x',
        file: file(PNG, 10, 'application/pdf'),
        newId: () => 'id',
      }),
    ).rejects.toThrow('invalid_file');
    expect(backend.calls).toEqual([]);
  });

  it('stores under the own prefix without overwrite, then records the trimmed subject', async () => {
    const backend = new FakeBackend();
    await submitVerification(backend.client(), {
      userId: 'u1',
      orgId: 'o1',
      kind: 'vehicle_photo',
      subject: '  BG-123 ',
      file: file(PNG, 10, 'image/png'),
      newId: () => 'f00d',
    });
    expect(backend.calls.map((call) => call.args)).toEqual([
      {
        bucket: 'lornav-verification',
        path: 'u1/o1/f00d.png',
        options: { contentType: 'image/png', upsert: false },
      },
      { p_org: 'o1', p_kind: 'vehicle_photo', p_subject: 'BG-123', p_path: 'u1/o1/f00d.png' },
    ]);
  });

  it.each([
    ['application/pdf', 'pdf'],
    ['image/png', 'png'],
    ['image/jpeg', 'jpg'],
  ])('names a %s object .%s', (type, extension) => {
    expect(verificationPath('u', 'o', type, 'id')).toBe(`u/o/id.${extension}`);
  });

  it('offers no company registration to individuals', () => {
    expect(offeredKinds(true)).not.toContain('company');
    expect(offeredKinds(false)).toContain('company');
  });
});

describe('review and validity', () => {
  it.each([
    ['2026-06-30', '2026-06-30T23:59:59.000Z'],
    ['', null],
    ['30.06.2026', null],
  ])('the date %j ends at %s', (day, instant) => {
    expect(validUntilInstant(day)).toBe(instant);
  });

  const now = Date.parse('2026-03-15T12:00:00Z');
  const approved = { status: 'approved', valid_until: null } as VerificationRequest;

  it.each([
    ['approved without end', approved, 'approved'],
    ['approved, ended yesterday', { ...approved, valid_until: '2026-03-14T23:59:59Z' }, 'expired'],
    ['approved, ends tomorrow', { ...approved, valid_until: '2026-03-16T23:59:59Z' }, 'approved'],
    [
      'revoked after its end',
      { ...approved, status: 'revoked', valid_until: '2026-01-01T00:00:00Z' },
      'revoked',
    ],
  ] as Array<[string, VerificationRequest, string]>)('%s shows %s', (_case, request, key) => {
    expect(requestStatusKey(request, now)).toBe(key);
  });
});

describe('AI spending of the month', () => {
  const wallet = { balance: 10, monthly_limit: 50, spent: 7, month: '2026-03-01' };

  it.each([
    ['this month', '2026-03-31T23:59:59Z', 7],
    ['a month later', '2026-04-01T00:00:00Z', 0],
    // Still March in UTC although April has begun east of Greenwich.
    ['the last UTC hour of the month', '2026-03-31T23:30:00Z', 7],
  ])('%s counts %i', (_case, instant, spent) => {
    expect(spentThisMonth(wallet, new Date(instant))).toBe(spent);
  });

  it('counts nothing for the previous month', () => {
    expect(
      spentThisMonth({ ...wallet, month: '2026-02-01' }, new Date('2026-03-02T00:00:00Z')),
    ).toBe(0);
  });
});
