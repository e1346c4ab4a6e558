// Photos: the structure checks every image passes before a decoder sees it (a table of broken and
// hostile files, and random bytes), then the real `tesseract` reading the committed delivery note
// (tools/delivery-note/make-note.mjs draws it).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { beforeAll, describe, expect, it } from 'vitest';

import { HEAVY_TEST_TIMEOUT_MS } from '../../../../web/domain/test-support';
import { gazetteer } from './gazetteer';
import {
  MAX_DATA_URL_LENGTH,
  MAX_JPEG_BYTES,
  MAX_SCANS,
  checkJpeg,
  decodeJpegDataUrl,
  type JpegFacts,
} from './jpeg';
import { readPhoto, readPhotoText } from './index';
import { ASSIST_QUESTIONS } from './texts';
import { PhotoError, type PhotoErrorCode } from './types';

// The gazetteer the reading checks places against is built once, before the timed readings.
beforeAll(() => {
  gazetteer();
}, HEAVY_TEST_TIMEOUT_MS);

const NOTE = readFileSync(join(import.meta.dirname, 'fixtures', 'delivery-note.jpg'));
// One reading takes a few seconds alone; a full run on a busy machine may stretch it many times.
const OCR_TIMEOUT_MS = HEAVY_TEST_TIMEOUT_MS;

function failure(run: () => unknown): PhotoErrorCode | string {
  try {
    run();
  } catch (error) {
    return error instanceof PhotoError ? error.code : String(error);
  }
  return 'accepted';
}

async function asyncFailure(run: () => Promise<unknown>): Promise<PhotoErrorCode | string> {
  try {
    await run();
  } catch (error) {
    return error instanceof PhotoError ? error.code : String(error);
  }
  return 'accepted';
}

/** The offset of the first segment with this marker before the picture data, or -1. */
function segmentAt(bytes: Uint8Array, marker: number): number {
  let at = 2;
  while (at + 4 <= bytes.length && bytes[at] === 0xff) {
    if (bytes[at + 1] === marker) return at;
    if (bytes[at + 1] === 0xda) return -1;
    at += 2 + (((bytes[at + 2] as number) << 8) | (bytes[at + 3] as number));
  }
  return -1;
}

const SOF_AT = segmentAt(NOTE, 0xc0) >= 0 ? segmentAt(NOTE, 0xc0) : segmentAt(NOTE, 0xc2);
const SOS_AT = NOTE.indexOf(Buffer.from([0xff, 0xda]));

function edited(edit: (bytes: Buffer) => void): Buffer {
  const copy = Buffer.from(NOTE);
  edit(copy);
  return copy;
}

/** A frame header: 8-bit, one component, this size. */
function frame(width: number, height: number, marker = 0xc0): Buffer {
  return Buffer.from([
    0xff,
    marker,
    0,
    11,
    8,
    height >> 8,
    height & 255,
    width >> 8,
    width & 255,
    1,
    1,
    0x11,
    0,
  ]);
}
const SCAN = Buffer.from([0xff, 0xda, 0, 8, 1, 1, 0, 0, 63, 0, 0x12]);
const SOI = Buffer.from([0xff, 0xd8]);
const EOI = Buffer.from([0xff, 0xd9]);

describe('checkJpeg', () => {
  it('reads the frame of a prepared photo', () => {
    expect(SOF_AT).toBeGreaterThan(0);
    expect(checkJpeg(NOTE)).toMatchObject({ width: 900, height: 560, components: 3 });
    expect(checkJpeg(Buffer.concat([SOI, frame(1600, 1), SCAN, EOI]))).toEqual({
      width: 1600,
      height: 1,
      components: 1,
      progressive: false,
      scans: 1,
    });
  });

  it.each<[string, Buffer]>([
    ['an empty file', Buffer.alloc(0)],
    ['a PNG', Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex')],
    ['a text', Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"/>')],
    ['more bytes than a data URL can carry', Buffer.concat([NOTE, Buffer.alloc(MAX_JPEG_BYTES)])],
    ['a header cut short', NOTE.subarray(0, SOF_AT + 5)],
    ['no picture data', Buffer.concat([NOTE.subarray(0, SOS_AT), EOI])],
    ['a segment longer than the file', edited((b) => b.writeUInt16BE(0xffff, 4))],
    ['a width over 1600', edited((b) => b.writeUInt16BE(1601, SOF_AT + 7))],
    ['a height over 1600', edited((b) => b.writeUInt16BE(40_000, SOF_AT + 5))],
    ['a height of 0 (set later by DNL)', edited((b) => b.writeUInt16BE(0, SOF_AT + 5))],
    ['12-bit samples', edited((b) => b.writeUInt8(12, SOF_AT + 4))],
    [
      'four components (CMYK)',
      Buffer.concat([
        SOI,
        Buffer.from([0xff, 0xc0, 0, 20, 8, 0, 9, 0, 9, 4]),
        Buffer.alloc(12, 1),
        SCAN,
        EOI,
      ]),
    ],
    ['arithmetic coding', edited((b) => b.writeUInt8(0xc9, SOF_AT + 1))],
    ['lossless coding', edited((b) => b.writeUInt8(0xc3, SOF_AT + 1))],
    ['two frames', Buffer.concat([SOI, frame(8, 8), frame(8, 8), SCAN, EOI])],
    ['a scan before the frame', Buffer.concat([SOI, SCAN, frame(8, 8), EOI])],
    ['no frame at all', Buffer.concat([SOI, Buffer.from([0xff, 0xfe, 0, 4, 65, 66]), EOI])],
    [
      `more than ${MAX_SCANS} scans`,
      Buffer.concat([
        SOI,
        frame(8, 8, 0xc2),
        ...Array.from({ length: MAX_SCANS + 1 }, () => SCAN),
        EOI,
      ]),
    ],
    [
      'a restart marker where a segment belongs',
      Buffer.concat([SOI, Buffer.from([0xff, 0xd0]), frame(8, 8), SCAN, EOI]),
    ],
  ])('refuses %s', (_case, bytes) => {
    expect(failure(() => checkJpeg(bytes))).toBe('invalid_image');
  });

  it('refuses random bytes and damaged photos with invalid_image, or reads a frame within limits', () => {
    let state = 0x1b4d;
    const next = (): number => {
      state = (Math.imul(state, 1_103_515_245) + 12_345) >>> 0;
      return state >>> 16;
    };
    const accepted: JpegFacts[] = [];
    for (let round = 0; round < 3000; round += 1) {
      let bytes: Buffer;
      if (round % 2 === 0) {
        // Damage in the header, where the walk and the frame are read.
        bytes = Buffer.from(NOTE);
        for (let flips = 1 + (next() % 4); flips > 0; flips -= 1) {
          bytes[next() % SOS_AT] = next() & 255;
        }
        if (next() % 4 === 0) bytes = bytes.subarray(0, next() % bytes.length);
      } else {
        bytes = Buffer.from(Array.from({ length: next() % 200 }, () => next() & 255));
        if (round % 4 === 1) bytes = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff]), bytes]);
      }
      const code = failure(() => accepted.push(checkJpeg(bytes)));
      expect(['accepted', 'invalid_image']).toContain(code);
    }
    for (const facts of accepted) {
      expect(facts.width).toBeGreaterThan(0);
      expect(facts.height).toBeGreaterThan(0);
      expect(Math.max(facts.width, facts.height)).toBeLessThanOrEqual(1600);
      expect([1, 3]).toContain(facts.components);
      expect(facts.scans).toBeGreaterThan(0);
      expect(facts.scans).toBeLessThanOrEqual(MAX_SCANS);
    }
  });
});

describe('decodeJpegDataUrl', () => {
  const url = `data:image/jpeg;base64,${NOTE.toString('base64')}`;

  it("returns a photo's bytes", () => {
    expect(decodeJpegDataUrl(url).equals(NOTE)).toBe(true);
  });

  it.each<[string, unknown]>([
    ['no text', 42],
    ['another type', url.replace('image/jpeg', 'image/png')],
    ['base64 with other characters', `${url.slice(0, -8)}$$$$====`],
    ['an empty payload', 'data:image/jpeg;base64,'],
    ['a payload of broken length', url.slice(0, -1)],
    ['a text over the limit', `${url}${'A'.repeat(MAX_DATA_URL_LENGTH)}`],
    [
      'a PNG under a JPEG type',
      `data:image/jpeg;base64,${Buffer.from('89504e470d0a1a0a', 'hex').toString('base64')}`,
    ],
  ])('refuses %s', (_case, value) => {
    expect(failure(() => decodeJpegDataUrl(value))).toBe('invalid_image');
  });
});

describe('reading a photo', () => {
  it(
    'reads the route, weight and pallets of a delivery note, and leaves the cargo type open',
    async () => {
      const result = await readPhoto(NOTE, 'sr', { timeoutMs: OCR_TIMEOUT_MS });
      expect(result).toMatchObject({
        origin: 'Novi Sad',
        destination: 'München',
        category: null,
        kg: 8450,
        pallets: 12,
      });
      expect(result.description).toContain('LIEFERSCHEIN');
      expect(result.questions).toEqual([ASSIST_QUESTIONS.sr.category]);
    },
    OCR_TIMEOUT_MS,
  );

  it('checks the image before it starts the program', async () => {
    const code = await asyncFailure(() =>
      readPhotoText(Buffer.from('not a photo'), { program: '/nonexistent/tesseract' }),
    );
    expect(code).toBe('invalid_image');
  });

  it.each<[string, Parameters<typeof readPhotoText>[1], PhotoErrorCode]>([
    ['a program that is missing', { program: '/nonexistent/tesseract' }, 'ocr_failed'],
    ['a program that fails', { program: '/bin/false' }, 'ocr_failed'],
    ['a reading over its time', { timeoutMs: 1 }, 'ocr_timeout'],
    ['a request already abandoned', { signal: AbortSignal.abort() }, 'ocr_failed'],
    ['a request abandoned while reading', { signal: AbortSignal.timeout(5) }, 'ocr_failed'],
  ])('fails for %s', async (_case, options, expected) => {
    expect(await asyncFailure(() => readPhotoText(NOTE, options))).toBe(expected);
  });
});
