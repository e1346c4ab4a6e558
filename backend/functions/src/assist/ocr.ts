// Reading the text of a photo with Debian's `tesseract` program: started directly (no shell),
// the JPEG on its standard input, the text on its standard output, ended when it overruns its
// time or the request is abandoned.

import { spawn } from 'node:child_process';

import { checkJpeg } from './jpeg';
import { PhotoError, type ReadPhotoOptions } from './types';

/** The trained data read: English, German and Serbian in Latin script. */
export const OCR_LANGUAGES = 'eng+deu+srp_latn';
export const DEFAULT_OCR_TIMEOUT_MS = 10_000;
/** The most text a photo yields: as much as a typed message may hold. */
export const MAX_PHOTO_TEXT = 6000;
/** Output beyond this is not read: a photo's text is far shorter. */
const MAX_OUTPUT_BYTES = 256 * 1024;
const MAX_DIAGNOSTIC = 500;

/**
 * The arguments of one reading. Tesseract's own threads only contend with the other requests'
 * readings on a busy server, so it runs on one (`OMP_THREAD_LIMIT` in its environment).
 */
export function ocrCommand(program = 'tesseract'): { program: string; args: string[] } {
  return { program, args: ['stdin', 'stdout', '-l', OCR_LANGUAGES, '--psm', '4'] };
}

/** Tesseract's output as text: page breaks and blank runs out, lines trimmed, capped. */
export function tidyOcrText(raw: string): string {
  const lines = raw
    .replace(/\f/g, '\n')
    .split(/\r?\n/)
    .map((line) => line.replace(/[ \t]+/g, ' ').trim());
  const kept: string[] = [];
  for (const line of lines) {
    if (line === '' && (kept.length === 0 || kept.at(-1) === '')) continue;
    kept.push(line);
  }
  while (kept.at(-1) === '') kept.pop();
  const text = kept.join('\n');
  return text.length <= MAX_PHOTO_TEXT ? text : text.slice(0, MAX_PHOTO_TEXT);
}

export function readPhotoText(jpeg: Buffer, options: ReadPhotoOptions = {}): Promise<string> {
  // The checks come first: nothing that fails them reaches the decoder.
  checkJpeg(jpeg);
  const timeoutMs = options.timeoutMs ?? DEFAULT_OCR_TIMEOUT_MS;
  const { program, args } = ocrCommand(options.program);
  return new Promise<string>((resolve, reject) => {
    if (options.signal?.aborted) {
      reject(new PhotoError('ocr_failed', 'the reading was abandoned'));
      return;
    }
    const child = spawn(program, args, {
      shell: false,
      stdio: ['pipe', 'pipe', 'pipe'],
      env: { PATH: process.env.PATH ?? '/usr/bin:/bin', OMP_THREAD_LIMIT: '1', LC_ALL: 'C.UTF-8' },
    });
    const output: Buffer[] = [];
    let outputBytes = 0;
    let diagnostic = '';
    let failure: PhotoError | undefined;
    let settled = false;

    const stop = (error: PhotoError): void => {
      failure ??= error;
      child.kill('SIGKILL');
    };
    const timer = setTimeout(
      () => stop(new PhotoError('ocr_timeout', `the reading took over ${timeoutMs} ms`)),
      timeoutMs,
    );
    const onAbort = (): void => stop(new PhotoError('ocr_failed', 'the reading was abandoned'));
    options.signal?.addEventListener('abort', onAbort, { once: true });
    const finish = (error: PhotoError | undefined, text?: string): void => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      options.signal?.removeEventListener('abort', onAbort);
      if (error) reject(error);
      else resolve(text ?? '');
    };

    child.stdout.on('data', (chunk: Buffer) => {
      if (outputBytes >= MAX_OUTPUT_BYTES) return;
      output.push(chunk);
      outputBytes += chunk.length;
    });
    child.stderr.on('data', (chunk: Buffer) => {
      if (diagnostic.length < MAX_DIAGNOSTIC) diagnostic += chunk.toString('utf8');
    });
    // The program may exit before it has read all of its input (a broken pipe): its exit status
    // tells what happened.
    child.stdin.on('error', () => undefined);
    child.on('error', (error) => {
      finish(new PhotoError('ocr_failed', `the OCR program did not start: ${error.message}`));
    });
    child.on('close', (code, signal) => {
      if (failure) {
        finish(failure);
      } else if (code !== 0) {
        const reason = signal ? `signal ${signal}` : `status ${String(code)}`;
        const said = diagnostic.slice(0, MAX_DIAGNOSTIC).trim();
        finish(new PhotoError('ocr_failed', `the OCR program ended with ${reason}: ${said}`));
      } else {
        finish(undefined, tidyOcrText(Buffer.concat(output).toString('utf8')));
      }
    });
    child.stdin.end(jpeg);
  });
}
