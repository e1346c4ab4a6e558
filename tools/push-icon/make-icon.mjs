#!/usr/bin/env node
// Draws the notification and web app icon (a white bell on the house's dark blue tile) in the
// system's Chromium:
//
//   tools/push-icon/make-icon.mjs [size ...]      (default: 512)
//
// Writes web/static/push-icon-<size>.png for each size, from the one drawing below, laid out on
// a grid of 256 units (the 256 px icon's pixels). The pictures are committed: the build does not
// run this.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

const BELL = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256">
  <rect width="256" height="256" rx="48" fill="#173453"/>
  <g fill="#fff">
    <circle cx="128" cy="52" r="12"/>
    <path d="M72 112 A56 56 0 0 1 184 112 L203 166 L53 166 Z"/>
    <rect x="44" y="166" width="168" height="18"/>
    <circle cx="128" cy="200" r="18"/>
  </g>
</svg>`;

const sizes = process.argv.slice(2).map(Number);
if (sizes.length === 0) sizes.push(512);
if (sizes.some((s) => !Number.isInteger(s) || s < 16 || s > 2048)) {
  console.error('make-icon: sizes are whole numbers from 16 to 2048');
  process.exit(2);
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium' });
try {
  for (const size of sizes) {
    const page = await browser.newPage({ viewport: { width: size, height: size } });
    const svg = `data:image/svg+xml;base64,${Buffer.from(BELL).toString('base64')}`;
    await page.setContent(
      `<style>html,body{margin:0;background:transparent}</style><img src="${svg}" width="${size}" height="${size}">`,
    );
    await page.locator('img').evaluate((img) => img.decode());
    const png = await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
    const out = join(root, 'web/static', `push-icon-${size}.png`);
    writeFileSync(out, png);
    console.log(`wrote ${out}`);
    await page.close();
  }
} finally {
  await browser.close();
}
