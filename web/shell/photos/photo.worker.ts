/**
 * The photo worker: prepares the one file it is sent (check the size its header declares, decode,
 * shrink, flatten onto white, encode as a JPEG) and answers {ok: true, photo} or {ok: false}.
 */
import { headerBytes, preparePhotoData } from './photo-preparation';

interface PhotoWorkerScope {
  onmessage: ((event: MessageEvent<unknown>) => void) | null;
  postMessage(reply: unknown): void;
}

const scope = globalThis as unknown as PhotoWorkerScope;

async function encode(picture: ImageBitmap, width: number, height: number, quality: number) {
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no_canvas');
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, width, height);
  context.drawImage(picture, 0, 0, width, height);
  const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality });
  return new Uint8Array(await blob.arrayBuffer());
}

scope.onmessage = (event) => {
  const file = event.data instanceof Blob ? event.data : null;
  const work = file
    ? preparePhotoData(file, {
        bytes: () => headerBytes(file),
        decode: () => createImageBitmap(file),
        encode,
        newId: () => crypto.randomUUID(),
      })
    : Promise.resolve(null);
  void work.then((photo) => scope.postMessage(photo ? { ok: true, photo } : { ok: false }));
};
