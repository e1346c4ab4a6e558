// Reading a workspace backup of the largest allowed size: the whole gate (size check, JSON
// parsing, every rule, the normalised copy) against plain JSON parsing of the same text, measured
// in the same run. Target: at most 3 times the time of JSON.parse.
import { bench, describe } from 'vitest';
import { MAX_WORKSPACE_BYTES } from '../../web/domain/enums';
import { parseWorkspaceBackup, utf8ByteLength } from '../../web/domain/workspace';
import { generateWorkspace } from '../../web/domain/workspace-fixtures';

const TARGET_RATIO = 3;

const text = JSON.stringify(
  generateWorkspace({ records: 1000, stopsPerTrip: 10, targetBytes: MAX_WORKSPACE_BYTES }),
);
const bytes = utf8ByteLength(text);
if (bytes > MAX_WORKSPACE_BYTES || bytes < MAX_WORKSPACE_BYTES * 0.99) {
  throw new Error(`generated document has ${bytes} bytes, not just under the limit`);
}
// The generated document must pass every rule, or the benchmark measures an early failure.
parseWorkspaceBackup(text);

const samples = { parse: [] as number[], validate: [] as number[] };

function timed(into: number[], run: () => unknown): () => void {
  return () => {
    const start = performance.now();
    run();
    into.push(performance.now() - start);
  };
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
}

function report(): void {
  const parse = median(samples.parse);
  const validate = median(samples.validate);
  const ratio = validate / parse;
  console.log(
    `workspace-validate: JSON.parse ${parse.toFixed(1)} ms, parseWorkspaceBackup ` +
      `${validate.toFixed(1)} ms (medians), ratio ${ratio.toFixed(2)}x ` +
      `(target <= ${TARGET_RATIO}x: ${ratio <= TARGET_RATIO ? 'met' : 'NOT met'})`,
  );
}

// Samples of the warm-up rounds are dropped; the ratio is printed once both measured runs ended
// (suite hooks do not run in benchmark mode, task hooks do).
describe(`workspace backup of ${bytes} bytes`, () => {
  bench(
    'JSON.parse (baseline)',
    timed(samples.parse, () => JSON.parse(text)),
    {
      iterations: 10,
      time: 3000,
      setup: (_task, mode) => {
        if (mode === 'run') samples.parse.length = 0;
      },
    },
  );
  bench(
    'parseWorkspaceBackup',
    timed(samples.validate, () => parseWorkspaceBackup(text)),
    {
      iterations: 10,
      time: 3000,
      setup: (_task, mode) => {
        if (mode === 'run') samples.validate.length = 0;
      },
      teardown: (_task, mode) => {
        if (mode === 'run') report();
      },
    },
  );
});
