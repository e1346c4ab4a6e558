// Page side of the photo preparation benchmark (see photo-prepare.mjs): makes a 12 MP JPEG in the
// browser, then times `preparePhoto` on it (its own module worker: header check, decode, scale,
// flatten, encode, base64, validation) against one bare decode, scale and JPEG encode of the same
// file on the page.
import { MAX_PHOTO_SIDE } from '../../web/domain';
import { preparePhoto } from '../../web/shell/photos';

interface Scope {
  photoBench?: typeof bench;
}

let file: Blob | null = null;

/** A smooth, photo-like picture: large gradients, soft shapes and a little grain. */
function drawScene(context: OffscreenCanvasRenderingContext2D, width: number, height: number) {
  const sky = context.createLinearGradient(0, 0, 0, height);
  sky.addColorStop(0, '#7fb2e5');
  sky.addColorStop(0.6, '#d9e6f2');
  sky.addColorStop(1, '#8a7a5c');
  context.fillStyle = sky;
  context.fillRect(0, 0, width, height);
  let seed = 7;
  const random = () => {
    seed = (seed * 16807) % 2147483647;
    return seed / 2147483647;
  };
  for (let shape = 0; shape < 60; shape += 1) {
    const x = random() * width;
    const y = height * (0.4 + random() * 0.6);
    const radius = 100 + random() * 500;
    const fill = context.createRadialGradient(x, y, 0, x, y, radius);
    fill.addColorStop(0, `hsl(${Math.floor(random() * 360)} 40% 45%)`);
    fill.addColorStop(1, 'rgba(0, 0, 0, 0)');
    context.fillStyle = fill;
    context.fillRect(x - radius, y - radius, radius * 2, radius * 2);
  }
  // Pallets: hard edges as a real cargo photo has.
  for (let box = 0; box < 24; box += 1) {
    context.fillStyle = `hsl(30 ${30 + Math.floor(random() * 30)}% ${30 + Math.floor(random() * 30)}%)`;
    context.fillRect(random() * width, height * (0.5 + random() * 0.4), 300, 220);
  }
  const grain = context.getImageData(0, 0, width, height);
  for (let index = 0; index < grain.data.length; index += 4) {
    const noise = (random() - 0.5) * 10;
    grain.data[index] = (grain.data[index] ?? 0) + noise;
    grain.data[index + 1] = (grain.data[index + 1] ?? 0) + noise;
    grain.data[index + 2] = (grain.data[index + 2] ?? 0) + noise;
  }
  context.putImageData(grain, 0, 0);
}

async function picture(width: number, height: number, type: string, quality?: number) {
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no 2d context');
  drawScene(context, width, height);
  return canvas.convertToBlob({ type, quality });
}

const bench = {
  async makeJpeg(width: number, height: number) {
    file = await picture(width, height, 'image/jpeg', 0.92);
    return { bytes: file.size };
  },

  /** `preparePhoto` of the file, end to end as a page uses it. */
  async prepared() {
    if (!file) throw new Error('no file');
    const start = performance.now();
    const photo = await preparePhoto(file).promise;
    return {
      ms: performance.now() - start,
      width: photo.width,
      height: photo.height,
      chars: photo.dataUrl.length,
    };
  },

  /** The floor: one decode, one scaled draw onto white and one JPEG encode of the same file. */
  async baseline() {
    if (!file) throw new Error('no file');
    const start = performance.now();
    const bitmap = await createImageBitmap(file);
    const scale = Math.min(1, MAX_PHOTO_SIDE / Math.max(bitmap.width, bitmap.height));
    const width = Math.round(bitmap.width * scale);
    const height = Math.round(bitmap.height * scale);
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext('2d');
    if (!context) throw new Error('no 2d context');
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, width, height);
    context.drawImage(bitmap, 0, 0, width, height);
    bitmap.close();
    const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.8 });
    await blob.arrayBuffer();
    return { ms: performance.now() - start, bytes: blob.size };
  },

  /** Pictures of each accepted type as this browser encodes them, and one too large. */
  async smoke() {
    const outcome = async (blob: Blob) => {
      try {
        const photo = await preparePhoto(blob).promise;
        return `${photo.width} × ${photo.height}`;
      } catch (error) {
        return error instanceof Error ? error.message : String(error);
      }
    };
    return {
      png: await outcome(await picture(640, 480, 'image/png')),
      webp: await outcome(await picture(640, 480, 'image/webp', 0.8)),
      jpeg: await outcome(await picture(640, 480, 'image/jpeg', 0.8)),
      // 10,000 × 5,000 pixels: refused from the header, before any decoding.
      huge: await outcome(await picture(10_000, 5_000, 'image/jpeg', 0.3)),
    };
  },
};

(globalThis as Scope).photoBench = bench;
