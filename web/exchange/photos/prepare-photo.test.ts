import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  MAX_PHOTO_INPUT_BYTES,
  photoAttempts,
  preparePhotoData,
  type DecodedPicture,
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
