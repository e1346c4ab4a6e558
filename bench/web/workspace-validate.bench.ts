// Reading a workspace backup of the largest allowed size: the whole gate (size check, JSON
// parsing, every rule, the normalised copy) against plain JSON parsing of the same text, measured
// in the same run. Target: at most 3 times the time of JSON.parse.
import { describe } from 'vitest';
import { MAX_WORKSPACE_BYTES } from '../../web/domain/enums';
import { parseWorkspaceBackup, utf8ByteLength } from '../../web/domain/workspace';
import { generateWorkspace } from '../../web/domain/workspace-fixtures';
import { compareBench } from './compare';

const text = JSON.stringify(
  generateWorkspace({ records: 1000, stopsPerTrip: 10, targetBytes: MAX_WORKSPACE_BYTES }),
);
const bytes = utf8ByteLength(text);
if (bytes > MAX_WORKSPACE_BYTES || bytes < MAX_WORKSPACE_BYTES * 0.99) {
  throw new Error(`generated document has ${bytes} bytes, not just under the limit`);
}
// The generated document must pass every rule, or the benchmark measures an early failure.
parseWorkspaceBackup(text);

describe(`workspace backup of ${bytes} bytes`, () => {
  compareBench({
    label: 'workspace-validate',
    baseline: { name: 'JSON.parse', run: () => JSON.parse(text) },
    measured: { name: 'parseWorkspaceBackup', run: () => parseWorkspaceBackup(text) },
    target: 3,
    iterations: 10,
    time: 3000,
  });
});
