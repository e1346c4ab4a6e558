import { describe, expect, it } from 'vitest';
import {
  MAX_DOCUMENT_BYTES,
  checkDocumentFile,
  documentExtension,
  splitDocuments,
  storedDocumentName,
  type FreightDocument,
} from './documents';

const PDF_HEAD = '%PDF-1.7\n';
const PNG_HEAD = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const WEBP_HEAD = new Uint8Array([0x52, 0x49, 0x46, 0x46, 1, 2, 3, 4, 0x57, 0x45, 0x42, 0x50]);

/** A file of `size` bytes that starts with `head`. */
function file(name: string, type: string, size: number, head: string | Uint8Array = PDF_HEAD) {
  const start = typeof head === 'string' ? new TextEncoder().encode(head) : head;
  const body = new Uint8Array(size);
  body.set(start.slice(0, size));
  return new File([body], name, { type });
}

describe('document file rules', () => {
  it.each([
    [
      'a PDF of exactly 5,242,880 bytes',
      file('a.pdf', 'application/pdf', MAX_DOCUMENT_BYTES),
      'pdf',
    ],
    ['a PDF one byte larger', file('a.pdf', 'application/pdf', MAX_DOCUMENT_BYTES + 1), null],
    ['an empty file', file('a.pdf', 'application/pdf', 0), null],
    ['a text file', file('notes.txt', 'text/plain', 20, 'hello'), null],
    ['a PNG', file('scan.png', 'image/png', 64, PNG_HEAD), 'png'],
    ['a WebP', file('scan.webp', 'image/webp', 64, WEBP_HEAD), 'webp'],
    ['a file with no declared type', file('a.pdf', '', 64), null],
  ])('%s', async (_name, chosen, expected) => {
    expect(documentExtension(chosen)).toBe(expected);
    if (expected) await expect(checkDocumentFile(chosen)).resolves.toBe(expected);
    else await expect(checkDocumentFile(chosen)).rejects.toThrow('invalid_file');
  });

  it('refuses a file whose first bytes are not those of its declared type', async () => {
    await expect(checkDocumentFile(file('a.pdf', 'application/pdf', 64, 'GIF89a'))).rejects.toThrow(
      'invalid_file',
    );
    await expect(checkDocumentFile(file('a.png', 'image/png', 64, PDF_HEAD))).rejects.toThrow(
      'invalid_file',
    );
    await expect(checkDocumentFile(null)).rejects.toThrow('invalid_file');
  });
});

describe('stored document names', () => {
  it.each([
    ['a/b', 'pdf', 'a_b.pdf'],
    ['INVOICE.PDF', 'pdf', 'INVOICE.PDF'],
    ['dir\\scan.Jpeg', 'jpg', 'dir_scan.Jpeg'],
    ['photo.png', 'png', 'photo.png'],
    ['bill of lading', 'webp', 'bill of lading.webp'],
    ['x'.repeat(200) + '.pdf', 'pdf', 'x'.repeat(170)],
    ['y'.repeat(200), 'pdf', 'y'.repeat(160) + '.pdf'],
  ])('%s → %s', (name, extension, stored) => {
    expect(storedDocumentName(name, extension)).toBe(stored);
  });
});

describe('current and earlier document versions', () => {
  it('puts a replaced document among the earlier versions, however long the chain', () => {
    const row = (id: string, previous: string | null) =>
      ({ id, previous_id: previous }) as FreightDocument;
    const { current, superseded } = splitDocuments([
      row('v3', 'v2'),
      row('other', null),
      row('v2', 'v1'),
      row('v1', null),
    ]);
    expect(current.map((document) => document.id)).toEqual(['v3', 'other']);
    expect(superseded.map((document) => document.id)).toEqual(['v2', 'v1']);
  });
});
