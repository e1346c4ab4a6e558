// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { MAX_WORKSPACE_BYTES } from '../../domain/enums';
import { failureCode, HEAVY_TEST_TIMEOUT_MS } from '../../domain/test-support';
import { generateWorkspace, sampleListing, sampleWorkspace } from '../../domain/workspace-fixtures';
import {
  parseWorkspaceBackup,
  utf8ByteLength,
  type WorkspaceDocument,
} from '../../domain/workspace';
import type { CloudRecord } from './protocol';
import { applyRecordChanges, documentToRecords, recordsToDocument } from './records';

const NOW = '2026-03-02T12:00:00Z';

function documentOf(value: unknown): WorkspaceDocument {
  return parseWorkspaceBackup(JSON.stringify(value));
}

/** A document with two listings, offers and an agreement, so every kind has records. */
function fullDocument(): WorkspaceDocument {
  return documentOf(generateWorkspace({ records: 2, stopsPerTrip: 2 }));
}

describe('document to records and back', () => {
  it('lists the company first, then each list in document order with its index', () => {
    const records = documentToRecords(fullDocument());
    expect(records.map((record) => [record.kind, record.id, record.position])).toEqual([
      ['company', 'company', 0],
      ['vehicle', 'v0', 0],
      ['vehicle', 'v1', 1],
      ['driver', 'd0', 0],
      ['driver', 'd1', 1],
      ['trip', 't0', 0],
      ['trip', 't1', 1],
      ['listing', 'L0', 0],
      ['listing', 'L1', 1],
      ...Array.from({ length: 10 }, (_, index) => [
        'offer',
        `O${Math.floor(index / 5)}v${(index % 5) + 1}`,
        index,
      ]),
      ['agreement', 'A0', 0],
      ['agreement', 'A1', 1],
    ]);
  });

  it('has no company record for a document without company details', () => {
    const empty = documentOf(
      sampleWorkspace({
        company: null,
        vehicles: [],
        drivers: [],
        trips: [],
        market: { listings: [], offers: [], agreements: [] },
      }),
    );
    expect(documentToRecords(empty)).toEqual([]);
  });

  it('rebuilds the same document from its records in any order, at the given revision', () => {
    const document = fullDocument();
    const shuffled = documentToRecords(document).reverse();
    expect(recordsToDocument(shuffled, 12, NOW)).toEqual({
      ...document,
      revision: 12,
      updatedAt: NOW,
    });
  });

  it('places records of one kind by position, then by id', () => {
    const rows: CloudRecord[] = [
      ...documentToRecords(
        documentOf(sampleWorkspace({ market: { listings: [], offers: [], agreements: [] } })),
      ),
      { kind: 'listing', id: 'b', position: 1, data: sampleListing({ id: 'b' }) },
      { kind: 'listing', id: 'c', position: 0, data: sampleListing({ id: 'c' }) },
      { kind: 'listing', id: 'a', position: 1, data: sampleListing({ id: 'a' }) },
    ];
    const document = recordsToDocument(rows, 1, NOW);
    expect(document.market.listings.map((listing) => listing.id)).toEqual(['c', 'a', 'b']);
  });

  it.each([
    ['an unknown kind', { kind: 'invoice', id: 'x', position: 0, data: {} }, 'storage_unavailable'],
    ['a row that is not a record', 'vehicle', 'storage_unavailable'],
    ['a numeric id', { kind: 'vehicle', id: 3, position: 0, data: {} }, 'storage_unavailable'],
    ['no position', { kind: 'vehicle', id: 'v', data: {} }, 'storage_unavailable'],
    ['no data field', { kind: 'vehicle', id: 'v', position: 0 }, 'storage_unavailable'],
    [
      'a vehicle breaking its rules',
      { kind: 'vehicle', id: 'v', position: 0, data: { id: 'v' } },
      'invalid_backup',
    ],
    [
      'a listing without company details',
      { kind: 'listing', id: 'L', position: 0, data: sampleListing({ id: 'L' }) },
      'missing_company',
    ],
  ])('fails on %s', (_, row, code) => {
    expect(failureCode(() => recordsToDocument([row], 1, NOW))).toBe(code);
  });

  it('fails when the rows are not a list', () => {
    expect(failureCode(() => recordsToDocument({} as unknown as unknown[], 1, NOW))).toBe(
      'storage_unavailable',
    );
  });
});

describe(
  'the size limit of a document read from records',
  { timeout: HEAVY_TEST_TIMEOUT_MS },
  () => {
    // Every list holds entries and the texts hold two-byte characters, so a miscount of any part of
    // the document's text (an entry, the commas and brackets around it, the rest) moves the edge.
    const generated = documentOf(
      generateWorkspace({
        records: 40,
        stopsPerTrip: 100,
        targetBytes: MAX_WORKSPACE_BYTES - 6000,
      }),
    );
    /** The generated document with its last stop's notes emptied, and the bytes of its text. */
    const trimmed = withLastStopNotes(generated, '');
    const trimmedBytes = utf8ByteLength(JSON.stringify(trimmed));

    function withLastStopNotes(document: WorkspaceDocument, notes: string): WorkspaceDocument {
      const trips = document.trips.map((trip) => ({ ...trip, stops: [...trip.stops] }));
      const stops = trips[trips.length - 1]!.stops;
      stops[stops.length - 1] = { ...stops[stops.length - 1]!, notes };
      return { ...document, trips };
    }

    /**
     * The generated document with its last stop's notes making its text `bytes` UTF-8 bytes long,
     * with that text (written once: at 20 MB each writing and count takes most of a second).
     */
    function documentOfBytes(bytes: number): { document: WorkspaceDocument; text: string } {
      const room = bytes - trimmedBytes;
      const document = withLastStopNotes(trimmed, 'é'.repeat(room >> 1) + '.'.repeat(room & 1));
      const text = JSON.stringify(document);
      expect(utf8ByteLength(text)).toBe(bytes);
      return { document, text };
    }

    it.each([
      ['at the limit', 0, 'passes'],
      ['one byte over it', 1, 'backup_too_large'],
    ])('reads a document %s as its backup text would be read', (_, over, code) => {
      const { document, text } = documentOfBytes(MAX_WORKSPACE_BYTES + over);
      expect([
        document.vehicles,
        document.drivers,
        document.trips,
        document.market.listings,
        document.market.offers,
        document.market.agreements,
      ]).not.toContainEqual([]);
      const rows = documentToRecords(document);
      expect(failureCode(() => parseWorkspaceBackup(text))).toBe(code);
      expect(
        failureCode(() => recordsToDocument(rows, document.revision, document.updatedAt)),
      ).toBe(code);
    });
  },
);

describe('changes applied to a document', () => {
  const base = (): WorkspaceDocument => documentOf(sampleWorkspace());

  it('replaces a record in place, adds a new one and removes one, at the new revision', () => {
    const document = base();
    const changes: CloudRecord[] = [
      {
        kind: 'listing',
        id: 'listing-1',
        position: 0,
        data: { ...document.market.listings[0], title: 'Changed' },
      },
      { kind: 'listing', id: 'listing-2', position: 1, data: sampleListing({ id: 'listing-2' }) },
      { kind: 'trip', id: 'trip-1', position: 0, data: null },
    ];
    const next = applyRecordChanges(document, changes, 8, NOW);
    expect(next.market.listings.map((listing) => [listing.id, listing.title])).toEqual([
      ['listing-1', 'Changed'],
      ['listing-2', 'Pallets to Novi Sad'],
    ]);
    expect(next.trips).toEqual([]);
    expect([next.revision, next.updatedAt]).toEqual([8, NOW]);
    expect(document.market.listings[0]?.title).toBe('Pallets to Novi Sad');
  });

  it('applies changes in order: a later change of the same record wins', () => {
    const changes: CloudRecord[] = [
      { kind: 'trip', id: 'trip-1', position: 0, data: null },
      { kind: 'trip', id: 'trip-1', position: 0, data: base().trips[0] },
    ];
    expect(applyRecordChanges(base(), changes, 8, NOW).trips).toHaveLength(1);
  });

  it('keys records by kind and id, so equal ids of different kinds stay apart', () => {
    const changes: CloudRecord[] = [{ kind: 'driver', id: 'vehicle-1', position: 0, data: null }];
    expect(applyRecordChanges(base(), changes, 8, NOW).vehicles).toHaveLength(1);
  });

  it.each([
    [
      'removing a vehicle a trip uses',
      { kind: 'vehicle', id: 'vehicle-1', position: 0, data: null },
      'missing_resource',
    ],
    [
      'an unknown kind',
      { kind: 'invoice', id: 'x', position: 0, data: null },
      'storage_unavailable',
    ],
    ['a change without data', { kind: 'trip', id: 'trip-1', position: 0 }, 'storage_unavailable'],
  ])('fails on %s', (_, change, code) => {
    expect(failureCode(() => applyRecordChanges(base(), [change], 8, NOW))).toBe(code);
  });
});
