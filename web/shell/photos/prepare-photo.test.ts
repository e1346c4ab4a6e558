import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  HEADER_BYTES,
  headerBytes,
  imageSize,
  MAX_PHOTO_INPUT_BYTES,
  photoAttempts,
  preparePhotoData,
  type DecodedPicture,
  type ImageSize,
} from './photo-preparation';
import { PHOTO_TIMEOUT_MS, preparePhoto, type PhotoWorkerPort } from './prepare-photo';

class FakePort implements PhotoWorkerPort {
  posted: unknown[] = [];
  terminated = 0;
  private listeners: Record<string, Array<(event: Event) => void>> = {};
  postMessage(message: unknown) {
    this.posted.push(message);
  }
  terminate() {
    this.terminated += 1;
  }
  addEventListener(type: string, listener: (event: Event) => void) {
    (this.listeners[type] ??= []).push(listener);
  }
  reply(data: unknown) {
    for (const listener of this.listeners.message ?? [])
      listener(new MessageEvent('message', { data }));
  }
}

/** Encoder output of `length` bytes that starts like a JPEG. */
function jpeg(length: number): Uint8Array {
  const bytes = new Uint8Array(length);
  bytes.set([0xff, 0xd8, 0xff]);
  return bytes;
}

const PHOTO = { id: 'p1', dataUrl: 'data:image/jpeg;base64,AA==', width: 1, height: 1 };

describe('photo job', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ['a photo', { ok: true, photo: PHOTO }, null],
    ['a refusal', { ok: false }, 'photo_failed'],
    ['a reply without photo', { ok: true }, 'photo_failed'],
  ])('settles on %s and ends its worker', async (_case, reply, failure) => {
    const port = new FakePort();
    const job = preparePhoto(new Blob(['x']), () => port);
    port.reply(reply);
    if (failure) await expect(job.promise).rejects.toThrow(failure);
    else await expect(job.promise).resolves.toEqual(PHOTO);
    expect(port.terminated).toBe(1);
  });

  it('ends a hung worker after 20 s', async () => {
    vi.useFakeTimers();
    const port = new FakePort();
    const job = preparePhoto(new Blob(['x']), () => port);
    const outcome = job.promise.catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(PHOTO_TIMEOUT_MS - 1);
    expect(port.terminated).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await expect(outcome).resolves.toBe('photo_timeout');
    expect(port.terminated).toBe(1);
  });

  it('cancels, and a later answer changes nothing', async () => {
    const port = new FakePort();
    const job = preparePhoto(new Blob(['x']), () => port);
    job.cancel();
    port.reply({ ok: true, photo: PHOTO });
    await expect(job.promise).rejects.toThrow('photo_cancelled');
    expect(port.terminated).toBe(1);
  });
});

function picture(width: number, height: number): DecodedPicture & { closed: number } {
  return {
    width,
    height,
    closed: 0,
    close() {
      this.closed += 1;
    },
  };
}

describe('photo preparation', () => {
  it('shrinks a 4000 × 3000 photo to 1600 × 1200 at the first attempt', () => {
    expect(photoAttempts(4000, 3000)[0]).toEqual({ width: 1600, height: 1200, quality: 0.8 });
  });

  it('tries the fifth time at quality 0.48 and 0.8⁴ of the first scale', async () => {
    const sizes: Array<[number, number, number]> = [];
    const shot = picture(4000, 3000);
    const photo = await preparePhotoData(
      { size: 1000, type: 'image/jpeg' },
      {
        decode: async () => shot,
        encode: async (_picture, width, height, quality) => {
          sizes.push([width, height, quality]);
          return jpeg(sizes.length < 5 ? 260_001 : 260_000);
        },
        newId: () => 'p1',
      },
    );
    expect(sizes.at(-1)).toEqual([655, 492, 0.48]);
    expect(photo).toMatchObject({ id: 'p1', width: 655, height: 492 });
    expect(photo?.dataUrl.startsWith('data:image/jpeg;base64,')).toBe(true);
    expect(shot.closed).toBe(1);
  });

  it('keeps a 1 × 1 picture at 1 × 1', async () => {
    const photo = await preparePhotoData(
      { size: 10, type: 'image/png' },
      {
        decode: async () => picture(1, 1),
        encode: async () => jpeg(3),
        newId: () => 'p',
      },
    );
    expect(photo).toMatchObject({ width: 1, height: 1 });
  });

  it.each([
    ['a file over 8 MiB', { size: MAX_PHOTO_INPUT_BYTES + 1, type: 'image/jpeg' }, picture(10, 10)],
    ['a GIF', { size: 10, type: 'image/gif' }, picture(10, 10)],
    ['an empty file', { size: 0, type: 'image/png' }, picture(10, 10)],
    ['10,000 × 5,000 pixels', { size: 10, type: 'image/png' }, picture(10_000, 5_000)],
  ])('refuses %s', async (_case, input, decoded) => {
    const encode = vi.fn(async () => new Uint8Array(1));
    const photo = await preparePhotoData(input, {
      decode: async () => decoded,
      encode,
      newId: () => 'p',
    });
    expect(photo).toBeNull();
    expect(encode).not.toHaveBeenCalled();
  });

  it('gives up when no attempt is small enough and releases the picture', async () => {
    const shot = picture(100, 100);
    const encode = vi.fn(async () => jpeg(300_000));
    expect(
      await preparePhotoData(
        { size: 10, type: 'image/webp' },
        { decode: async () => shot, encode, newId: () => 'p' },
      ),
    ).toBeNull();
    expect(encode).toHaveBeenCalledTimes(5);
    expect(shot.closed).toBe(1);
  });
});

function bytesOf(...parts: Array<number[] | string>): Uint8Array<ArrayBuffer> {
  return Uint8Array.from(
    parts.flatMap((part) =>
      typeof part === 'string' ? [...part].map((char) => char.charCodeAt(0)) : part,
    ),
  );
}

const be16 = (value: number) => [value >> 8, value & 0xff];
const be32 = (value: number) => [...be16(Math.floor(value / 0x10000)), ...be16(value & 0xffff)];
const le16 = (value: number) => [value & 0xff, value >> 8];
const le24 = (value: number) => [value & 0xff, (value >> 8) & 0xff, value >> 16];

function pngHeader(width: number, height: number) {
  return bytesOf(
    [0x89],
    'PNG\r\n\x1a\n',
    be32(13),
    'IHDR',
    be32(width),
    be32(height),
    [8, 6, 0, 0, 0],
  );
}

/** A JPEG start: an APP1 block of `appBytes`, a fill byte, a table, then the frame header. */
function jpegHeader(width: number, height: number, frame = 0xc2, appBytes = 300) {
  return bytesOf(
    [0xff, 0xd8],
    [0xff, 0xe1, ...be16(appBytes + 2), ...new Array<number>(appBytes).fill(0x45)],
    [0xff, 0xff, 0xdb, ...be16(3), 0],
    [0xff, frame, ...be16(17), 8, ...be16(height), ...be16(width), 3],
    new Array<number>(9).fill(0x11),
  );
}

function webpHeader(kind: 'VP8 ' | 'VP8L' | 'VP8X', width: number, height: number): Uint8Array {
  const body =
    kind === 'VP8 '
      ? // Frame tag, start code, then 14-bit sides whose top two bits are a scaling hint.
        [0x50, 0x02, 0x00, 0x9d, 0x01, 0x2a, ...le16(width | 0x4000), ...le16(height | 0x8000)]
      : kind === 'VP8L'
        ? [0x2f, ...le32bits((width - 1) | ((height - 1) << 14)), 0, 0]
        : [0x10, 0, 0, 0, ...le24(width - 1), ...le24(height - 1)];
  return bytesOf('RIFF', [0, 0, 0, 0], 'WEBP', kind, [body.length, 0, 0, 0], body);
}

function le32bits(value: number): number[] {
  return [value & 0xff, (value >>> 8) & 0xff, (value >>> 16) & 0xff, (value >>> 24) & 0xff];
}

describe('the size a photo header declares', () => {
  it.each<[string, Uint8Array, ImageSize | null]>([
    ['a PNG', pngHeader(4000, 3000), { width: 4000, height: 3000 }],
    [
      'a progressive JPEG after an APP1 block',
      jpegHeader(4032, 3024),
      { width: 4032, height: 3024 },
    ],
    ['a baseline JPEG', jpegHeader(640, 480, 0xc0, 0), { width: 640, height: 480 }],
    ['a lossy WebP', webpHeader('VP8 ', 1920, 1080), { width: 1920, height: 1080 }],
    ['a lossless WebP', webpHeader('VP8L', 16383, 3), { width: 16383, height: 3 }],
    ['an extended WebP', webpHeader('VP8X', 20_000, 10_000), { width: 20_000, height: 10_000 }],
    ['a GIF', bytesOf('GIF89a', le16(10), le16(10)), null],
    ['a PNG cut short', pngHeader(10, 10).subarray(0, 20), null],
    ['a JPEG cut before its frame header', jpegHeader(10, 10).subarray(0, 200), null],
    ['a JPEG whose image data comes first', bytesOf([0xff, 0xd8, 0xff, 0xda, 0, 2]), null],
    ['nothing', new Uint8Array(0), null],
  ])('reads %s', (_case, bytes, size) => {
    expect(imageSize(bytes)).toEqual(size);
  });
});

describe('refusing a picture by its header', () => {
  it.each<[string, Uint8Array, boolean]>([
    ['10,000 × 5,000 pixels', pngHeader(10_000, 5_000), false],
    ['a 1 × 16,000,000 strip', webpHeader('VP8X', 1, 16_000_000), true],
    ['exactly 40,000,000 pixels', jpegHeader(8000, 5000), true],
    ['an unreadable header', bytesOf('not a picture'), false],
  ])('%s decides before decoding', async (_case, header, decoded) => {
    const decode = vi.fn(async () => picture(10, 10));
    await preparePhotoData(
      { size: header.length, type: 'image/png' },
      { bytes: async () => header, decode, encode: async () => jpeg(10), newId: () => 'p' },
    );
    expect(decode).toHaveBeenCalledTimes(decoded ? 1 : 0);
  });
});

describe('the header bytes of a file', () => {
  it.each([
    ['a small file', jpegHeader(800, 600), 800],
    // Metadata blocks that push the frame header past the first read.
    [
      'a file with 80 KB of metadata',
      bytesOf(
        [0xff, 0xd8],
        [0xff, 0xe1, ...be16(40_002), ...new Array<number>(40_000).fill(0)],
        [0xff, 0xe2, ...be16(40_002), ...new Array<number>(40_000).fill(0)],
        [...jpegHeader(800, 600, 0xc0, 0).subarray(2)],
      ),
      800,
    ],
  ])('name the size of %s', async (_case, header, width) => {
    expect(imageSize(await headerBytes(new Blob([header])))?.width).toBe(width);
  });

  it('read only the start of a file whose start names the size', async () => {
    const file = new Blob([jpegHeader(800, 600), new Uint8Array(2 * HEADER_BYTES)]);
    expect((await headerBytes(file)).length).toBe(HEADER_BYTES);
  });
});
