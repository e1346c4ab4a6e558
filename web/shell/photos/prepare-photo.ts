/**
 * `preparePhoto`: every photo the pages accept goes through here. Each file gets its own
 * short-lived module worker, ended on the answer, on cancel or after 20 s.
 */
import type { ListingPhoto } from '../../domain';

export const PHOTO_TIMEOUT_MS = 20_000;

export interface PhotoJob {
  promise: Promise<ListingPhoto>;
  cancel: () => void;
}

export interface PhotoWorkerPort {
  postMessage(message: unknown): void;
  terminate(): void;
  addEventListener(type: 'message' | 'error', listener: (event: Event) => void): void;
}

function startPhotoWorker(): PhotoWorkerPort {
  return new Worker(new URL('./photo.worker.ts', import.meta.url), { type: 'module' });
}

export function preparePhoto(
  file: Blob,
  start: () => PhotoWorkerPort = startPhotoWorker,
): PhotoJob {
  let finish: (failure: string | null, photo?: ListingPhoto) => void = () => undefined;
  const promise = new Promise<ListingPhoto>((resolve, reject) => {
    let worker: PhotoWorkerPort | null = null;
    let settled = false;
    const timer = setTimeout(() => finish('photo_timeout'), PHOTO_TIMEOUT_MS);
    finish = (failure, photo) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      worker?.terminate();
      if (failure === null && photo) resolve(photo);
      else reject(new Error(failure ?? 'photo_failed'));
    };
    try {
      worker = start();
      worker.addEventListener('message', (event) => {
        const reply = (event as MessageEvent<unknown>).data as {
          ok?: unknown;
          photo?: ListingPhoto;
        };
        if (reply?.ok === true && reply.photo) finish(null, reply.photo);
        else finish('photo_failed');
      });
      worker.addEventListener('error', () => finish('photo_failed'));
      worker.postMessage(file);
    } catch {
      finish('photo_failed');
    }
  });
  return { promise, cancel: () => finish('photo_cancelled') };
}
