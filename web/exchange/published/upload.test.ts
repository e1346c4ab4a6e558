import { describe, expect, it } from 'vitest';
import { FakeBackend } from '../../account/test-backend';
import { loadCargoPhotos, photoBytes, uploadCargoPhoto } from './upload';

const LISTING = '0f8fad5b-d9cb-469f-a165-70867728950e';
const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0xfe, 0xff, 0x00]);
const toBase64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
const PHOTO = {
  id: 'photo-1',
  dataUrl: `data:image/jpeg;base64,${toBase64(JPEG)}`,
  width: 800,
  height: 600,
};

describe('uploadCargoPhoto', () => {
  it('stores the decoded JPEG bytes without overwriting, then records the photo', async () => {
    const backend = new FakeBackend();
    let body: unknown;
    backend.uploads.set('lornav-cargo', (path, file) => {
      body = file;
      return { data: { path }, error: null };
    });
    await uploadCargoPhoto(LISTING, PHOTO, backend.client());
    expect(Array.from(body as Uint8Array)).toEqual(Array.from(JPEG));
    expect(backend.calls.map((call) => [call.kind, call.name, call.args])).toEqual([
      [
        'storage',
        'upload',
        {
          bucket: 'lornav-cargo',
          path: `${LISTING}/photo-1.jpg`,
          options: { contentType: 'image/jpeg', upsert: false },
        },
      ],
      [
        'rpc',
        'lq_add_photo',
        { p_listing: LISTING, p_path: `${LISTING}/photo-1.jpg`, p_width: 800, p_height: 600 },
      ],
    ]);
  });

  it.each([
    ['an object that is already stored (status code text 409)', { statusCode: '409' }, true],
    ['an object that is already stored (HTTP status 409)', { status: 409 }, true],
    ['a refused type', { statusCode: '415', message: 'mime type not supported' }, false],
    ['a missing permission', { statusCode: '403', message: 'denied' }, false],
  ])('an upload failing with %s records the photo: %s', async (_name, error, records) => {
    const backend = new FakeBackend();
    backend.uploads.set('lornav-cargo', () => ({ data: null, error }));
    const outcome = uploadCargoPhoto(LISTING, PHOTO, backend.client());
    if (records) await expect(outcome).resolves.toBeUndefined();
    else await expect(outcome).rejects.toBe(error);
    expect(backend.names('rpc')).toEqual(records ? ['lq_add_photo'] : []);
  });

  it('fails when recording fails, after the object was stored', async () => {
    const backend = new FakeBackend();
    const refusal = { code: 'P0001', message: 'too_many_photos' };
    backend.functions.set('lq_add_photo', () => ({ data: null, error: refusal }));
    await expect(uploadCargoPhoto(LISTING, PHOTO, backend.client())).rejects.toBe(refusal);
    expect(backend.names('storage')).toEqual(['upload']);
  });

  it.each(['image/jpeg;base64,AAAA', 'data:image/jpeg;base64', 'data:image/jpeg;base64,%%%'])(
    'refuses the unreadable data URL %j before anything is sent',
    async (dataUrl) => {
      const backend = new FakeBackend();
      await expect(
        uploadCargoPhoto(LISTING, { ...PHOTO, dataUrl }, backend.client()),
      ).rejects.toThrow('photo_failed');
      expect(backend.calls).toEqual([]);
    },
  );

  it('fails without a backend', async () => {
    await expect(uploadCargoPhoto(LISTING, PHOTO, null)).rejects.toThrow('cloud_not_connected');
  });

  it.each([0, 1, 2, 3, 4, 5, 8193])('decodes %i bytes of every value unchanged', (length) => {
    const bytes = Uint8Array.from({ length }, (_, index) => (index * 131 + 255) % 256);
    const dataUrl = `data:image/jpeg;base64,${Buffer.from(bytes).toString('base64')}`;
    expect(Array.from(photoBytes({ dataUrl }))).toEqual(Array.from(bytes));
  });

  it.each([
    'data:image/jpeg;base64,/9j',
    'data:image/jpeg;base64,/9j/4A=A',
    'data:image/jpeg;base64,/9j/4AÄ=',
    'data:image/jpeg;base64,====',
    'data:image/jpeg;base64,/9j/A===',
    'data:image/jpeg;base64,/9j/4€==',
    'data:image/jpeg;base64,/9j/\ud800AAA',
    'data:image/jpeg;base64,/9j/ 4AA',
  ])('refuses the malformed base64 of %j', (dataUrl) => {
    expect(() => photoBytes({ dataUrl })).toThrow('photo_failed');
  });

  // A bad character is refused wherever it stands: in any place of a group, in any group, and
  // beside the padding.
  const GOOD = Buffer.from(Uint8Array.from({ length: 13 }, (_, index) => index * 19)).toString(
    'base64',
  );
  it.each(
    ['-', '=', '.', '\u007f', '\u0000'].flatMap((bad) =>
      Array.from({ length: GOOD.length - 2 }, (_, at) => [at, bad] as const),
    ),
  )('refuses a bad character at place %i (%j)', (at, bad) => {
    const text = GOOD.slice(0, at) + bad + GOOD.slice(at + 1);
    expect(() => photoBytes({ dataUrl: `data:image/jpeg;base64,${text}` })).toThrow('photo_failed');
  });
});

describe('loadCargoPhotos', () => {
  const rows = [1, 2, 3].map((n) => ({
    id: `p${n}`,
    listing_id: LISTING,
    path: `${LISTING}/p${n}.jpg`,
    width: 10 * n,
    height: 5 * n,
    created_at: `2026-03-0${n}T00:00:00Z`,
  }));

  it('reads the rows oldest first and downloads each; a failed one only sets the flag', async () => {
    const backend = new FakeBackend();
    backend.tables.set('lq_cargo_photos', () => ({ data: rows, error: null }));
    // A photo larger than one 8192-byte slice keeps every byte.
    const big = Uint8Array.from({ length: 20_000 }, (_, index) => (index * 7) % 256);
    backend.downloads.set('lornav-cargo', (path) =>
      path.endsWith('p2.jpg')
        ? { data: null, error: { statusCode: '404' } }
        : { data: new Blob([path.endsWith('p1.jpg') ? big : JPEG]), error: null },
    );
    const loaded = await loadCargoPhotos(LISTING, backend.client());
    expect(loaded.failed).toBe(true);
    expect(loaded.count).toBe(3);
    expect(loaded.photos.map(({ id, width, height }) => [id, width, height])).toEqual([
      ['p1', 10, 5],
      ['p3', 30, 15],
    ]);
    expect(loaded.photos[0]!.dataUrl).toBe(
      `data:image/jpeg;base64,${Buffer.from(big).toString('base64')}`,
    );
    const query = backend.calls.find((call) => call.name === 'lq_cargo_photos')!.args;
    expect(query).toMatchObject({
      filters: [['listing_id', 'eq', LISTING]],
      order: [['created_at', true]],
      limit: 4,
    });
  });

  it('fails when the rows cannot be read', async () => {
    const backend = new FakeBackend();
    await expect(loadCargoPhotos(LISTING, backend.client())).rejects.toEqual({ message: 'no' });
  });
});
