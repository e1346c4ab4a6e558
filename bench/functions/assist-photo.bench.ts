// The assistant's reading of a photo (the committed delivery note, 900 × 560 pixels): readPhoto,
// that is the structure checks, `tesseract` fed on its standard input under a time limit, its
// output tidied and read by the message rules, against the bare program run on the image file
// with the same arguments and environment, its output collected. Both run tesseract on one
// thread (OMP_THREAD_LIMIT=1): with its default threads a reading on this shared machine took
// minutes instead of seconds, which would measure the machine's load and not the wrapping.
// Target: at most 1.2 times the bare program's time.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { describe } from 'vitest';

import { readPhoto } from '../../backend/functions/src/assist';
import { ocrCommand } from '../../backend/functions/src/assist/ocr';
import { compareBenchAsync } from '../web/compare';

const IMAGE = join(import.meta.dirname, '../../backend/functions/src/assist/fixtures/delivery-note.jpg');
const jpeg = readFileSync(IMAGE);
const { program, args } = ocrCommand();
// The same arguments with the file in place of standard input.
const bareArgs = [IMAGE, ...args.slice(1)];

function bareTesseract(): Promise<string> {
  return new Promise((resolve, reject) => {
    const child = spawn(program, bareArgs, {
      stdio: ['ignore', 'pipe', 'ignore'],
      env: { PATH: process.env.PATH ?? '/usr/bin:/bin', OMP_THREAD_LIMIT: '1', LC_ALL: 'C.UTF-8' },
    });
    const output: Buffer[] = [];
    child.stdout.on('data', (chunk: Buffer) => output.push(chunk));
    child.on('error', reject);
    child.on('close', (code) => {
      if (code === 0) resolve(Buffer.concat(output).toString('utf8'));
      else reject(new Error(`tesseract ended with status ${String(code)}`));
    });
  });
}

describe('reading the text of a delivery-note photo', () => {
  compareBenchAsync({
    label: 'assist-photo',
    baseline: { name: 'bare tesseract on the file', run: bareTesseract },
    measured: { name: 'readPhoto', run: () => readPhoto(jpeg, 'sr', { timeoutMs: 120_000 }) },
    target: 1.2,
    pairs: 10,
  });
});
