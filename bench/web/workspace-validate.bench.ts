// Reading a workspace backup of the largest allowed size: the whole gate (size check, JSON
// parsing, every rule, the normalised copy) against plain JSON parsing of the same text, measured
// in the same run, in interleaved pairs. Target: at most 3 times the time of JSON.parse.
//
// The document is made of records, not padding: a thousand trips of 60 stops and 30 loads each,
// with vehicles, drivers, listings, offers and agreements, and only the last few percent of the
// limit spent on notes, so that the rules run over as many values as the limit allows.
import { describe } from 'vitest';
import { MAX_WORKSPACE_BYTES } from '../../web/domain/enums';
import { parseWorkspaceBackup, utf8ByteLength } from '../../web/domain/workspace';
import { generateWorkspace } from '../../web/domain/workspace-fixtures';
import { compareBench } from './compare';

const text = JSON.stringify(
  generateWorkspace({ records: 1000, stopsPerTrip: 60, targetBytes: MAX_WORKSPACE_BYTES }),
);
const bytes = utf8ByteLength(text);
if (bytes > MAX_WORKSPACE_BYTES || bytes < MAX_WORKSPACE_BYTES * 0.99) {
  throw new Error(`generated document has ${bytes} bytes, not just under the limit`);
}
const notes = [...text.matchAll(/"notes":"([^"]*)"/g)].reduce((n, m) => n + (m[1] ?? '').length, 0);
if (notes > bytes * 0.05) {
  throw new Error(
    `generated document is ${((notes / bytes) * 100).toFixed(0)}% notes, not records`,
  );
}
// The generated document must pass every rule, or the benchmark measures an early failure.
parseWorkspaceBackup(text);

describe(`workspace backup of ${bytes} bytes`, () => {
  compareBench({
    label: 'workspace-validate',
    baseline: { name: 'JSON.parse', run: () => JSON.parse(text) },
    measured: { name: 'parseWorkspaceBackup', run: () => parseWorkspaceBackup(text) },
    target: 3,
    iterations: 16,
    time: 3000,
  });
});
