// Helpers shared by the domain tests, and the time limits of the heavy tests of every area.
import { DomainError } from './errors';

/** The code a call fails with, 'passes' when it returns, or a marker for a foreign throw. */
export function failureCode(run: () => unknown): string {
  try {
    run();
  } catch (error) {
    return error instanceof DomainError ? error.code : `not a DomainError: ${String(error)}`;
  }
  return 'passes';
}

/**
 * Time limits of the heavy tests: those that work through a document near 20 MB or render a
 * whole area through several rounds of loads. A limit is there to catch a hang. Such a test
 * takes a few seconds alone and many times that in a full run on a machine loaded several times
 * over (measured: 15 s for a 2 s test at a load of 25 on eight cores), so these leave room for
 * that instead of failing a test that is only slow.
 */
export const HEAVY_TEST_TIMEOUT_MS = 120_000;
/** How long `findBy…` and `waitFor` wait in those tests for one step of the page. */
export const HEAVY_WAIT_TIMEOUT_MS = 20_000;
