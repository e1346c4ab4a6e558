// The instance counts of scripts/local-backend start: counts it cannot run are refused before
// anything is started or stopped.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { backend, instances } from './fixture.mjs';

test('start refuses instance counts it cannot run and leaves the running set alone', async () => {
  const before = instances();
  const cases = [
    [['--gateways', '0'], /--gateways takes a number from 1 to 16, not '0'/],
    [['--gateways', 'two'], /--gateways takes a number from 1 to 16, not 'two'/],
    [['--gateways=17'], /--gateways takes a number from 1 to 16, not '17'/],
    [['--functions'], /--functions takes a number from 1 to 16, not ''/],
    [['--gateways', '2', '--functions', '3'], /--functions \(3\) may not exceed --gateways \(2\)/],
    [['--functions', '3'], /--functions \(3\) may not exceed --gateways \(2\)/],
  ];
  for (const [args, message] of cases) {
    const r = await backend(['start', ...args]);
    assert.notEqual(r.code, 0, args.join(' '));
    assert.match(r.out, message, args.join(' '));
  }
  assert.deepEqual(instances(), before);
});
