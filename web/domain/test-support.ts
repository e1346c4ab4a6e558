// Helpers shared by the domain tests.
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
