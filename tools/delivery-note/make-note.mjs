#!/usr/bin/env node
// Draws the small delivery note that the assistant's OCR tests read, in the system's Chromium:
//
//   tools/delivery-note/make-note.mjs
//
// Writes backend/functions/src/assist/fixtures/delivery-note.jpg: a bilingual (Serbian and
// German) note as a phone would photograph a printed one, 900 × 560 pixels, JPEG quality 80,
// the size and format the pages' photo preparation hands on. The picture is committed: the
// tests do not run this.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const out = join(root, 'backend/functions/src/assist/fixtures/delivery-note.jpg');

const NOTE = `<!doctype html><meta charset="utf-8">
<style>
  html, body { margin: 0; background: #f4f1ea; }
  main { font: 22px/1.5 'DejaVu Sans', sans-serif; color: #222; padding: 28px 40px; }
  h1 { font-size: 30px; margin: 0 0 14px; }
  table { border-collapse: collapse; }
  td { padding: 2px 18px 2px 0; }
  td:first-child { font-weight: bold; }
</style>
<main>
  <h1>OTPREMNICA / LIEFERSCHEIN br. 2026-0412</h1>
  <table>
    <tr><td>Pošiljalac:</td><td>Agro Promet d.o.o.</td></tr>
    <tr><td>Mesto utovara:</td><td>Novi Sad</td></tr>
    <tr><td>Mesto istovara:</td><td>München</td></tr>
    <tr><td>Roba / Ware:</td><td>Suncokretovo ulje, 12 EUR paleta</td></tr>
    <tr><td>Bruto težina:</td><td>8.450 kg</td></tr>
    <tr><td>Datum:</td><td>14.12.2026</td></tr>
  </table>
</main>`;

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium' });
try {
  const page = await browser.newPage({ viewport: { width: 900, height: 560 } });
  await page.setContent(NOTE);
  const jpeg = await page.screenshot({ type: 'jpeg', quality: 80 });
  writeFileSync(out, jpeg);
  console.log(`wrote ${out} (${jpeg.length} bytes)`);
} finally {
  await browser.close();
}
