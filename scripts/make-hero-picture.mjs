// Draws the landing page's transport illustration (web/demos/welcome/hero-logistika.svg) into
// web/static/assets/hero-logistika.webp at 1536 × 1024, with Debian's Chromium: the picture is
// drawn on a canvas and encoded by the browser's own WebP encoder.
//
//   node scripts/make-hero-picture.mjs
import console from 'node:console';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..');
const target = join(repo, 'web/static/assets/hero-logistika.webp');
const svg = readFileSync(join(repo, 'web/demos/welcome/hero-logistika.svg'), 'utf8');

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
});
try {
  const page = await browser.newPage();
  const base64 = await page.evaluate(async (text) => {
    const { Image, OffscreenCanvas } = globalThis;
    const image = new Image();
    image.src = `data:image/svg+xml;base64,${btoa(unescape(encodeURIComponent(text)))}`;
    await image.decode();
    const canvas = new OffscreenCanvas(1536, 1024);
    canvas.getContext('2d').drawImage(image, 0, 0, 1536, 1024);
    const blob = await canvas.convertToBlob({ type: 'image/webp', quality: 0.82 });
    if (blob.type !== 'image/webp') throw new Error(`the browser encoded ${blob.type}`);
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let binary = '';
    for (const byte of bytes) binary += String.fromCharCode(byte);
    return btoa(binary);
  }, svg);
  mkdirSync(dirname(target), { recursive: true });
  writeFileSync(target, Buffer.from(base64, 'base64'));
  console.log(`wrote ${target}`);
} finally {
  await browser.close();
}
