#!/usr/bin/env node
// Draws the country flag sprite that CountryFlag shows, from the SVG flags of the npm package
// flag-icons (MIT), in the system's Chromium:
//
//   tools/flag-sprite/make-sprite.mjs [unpacked flag-icons package]
//
// Without an argument the package is fetched with `npm pack` into a temporary folder. Writes
// web/static/flags-v7-sprite-64ceab11c90f.png (tiles of 22 × 16 px, 16 a row, in the order of
// web/shell/ui/flag-codes.json), the same at twice the size for dense screens (…@2x.png), and the
// package's licence beside them. The pictures are committed: the build does not run this.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const PACKAGE = 'flag-icons@7.5.0';
const TILE = { width: 22, height: 16 };
const PER_ROW = 16;
const NAME = 'flags-v7-sprite-64ceab11c90f';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const codes = JSON.parse(readFileSync(join(root, 'web/shell/ui/flag-codes.json'), 'utf8'));

let source = process.argv[2];
let scratch = null;
if (!source) {
  scratch = mkdtempSync(join(tmpdir(), 'flag-icons-'));
  const file = execFileSync('npm', ['pack', PACKAGE, '--silent'], { cwd: scratch })
    .toString()
    .trim();
  execFileSync('tar', ['xzf', file], { cwd: scratch });
  source = join(scratch, 'package');
}

const flags = codes.map((code) => {
  const svg = readFileSync(join(source, 'flags/4x3', `${code.toLowerCase()}.svg`));
  return `data:image/svg+xml;base64,${svg.toString('base64')}`;
});

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu'],
});
try {
  const page = await browser.newPage();
  for (const scale of [1, 2]) {
    const base64 = await page.evaluate(
      async ({ flags, tile, perRow, scale }) => {
        const rows = Math.ceil(flags.length / perRow);
        const canvas = new OffscreenCanvas(perRow * tile.width * scale, rows * tile.height * scale);
        const draw = canvas.getContext('2d');
        draw.imageSmoothingQuality = 'high';
        for (const [index, address] of flags.entries()) {
          const image = new Image();
          image.src = address;
          await image.decode();
          // The 4 : 3 flags are drawn onto the 11 : 8 tiles whole, a few per cent lower.
          draw.drawImage(
            image,
            (index % perRow) * tile.width * scale,
            Math.floor(index / perRow) * tile.height * scale,
            tile.width * scale,
            tile.height * scale,
          );
        }
        const bytes = new Uint8Array(await (await canvas.convertToBlob()).arrayBuffer());
        let text = '';
        for (const byte of bytes) text += String.fromCharCode(byte);
        return btoa(text);
      },
      { flags, tile: TILE, perRow: PER_ROW, scale },
    );
    const file = join(root, 'web/static', `${NAME}${scale === 1 ? '' : `@${scale}x`}.png`);
    writeFileSync(file, Buffer.from(base64, 'base64'));
    console.log(`wrote ${file}`);
  }
  writeFileSync(
    join(root, 'web/static', `${NAME}.LICENSE.txt`),
    `The flag pictures of ${NAME}.png and its @2x variant are drawn from the SVG flags of the npm\n` +
      `package ${PACKAGE} (https://github.com/lipis/flag-icons), under this licence:\n\n` +
      readFileSync(join(source, 'LICENSE'), 'utf8'),
  );
} finally {
  await browser.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
}
