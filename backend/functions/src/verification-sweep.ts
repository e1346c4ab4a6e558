// Verification documents that no request records are removed a day after their upload: an
// owner's upload whose recording failed, or one never recorded at all, must not stay in the
// document store. The database removes the object rows (app.verification_sweep, which only
// this service's login may run) and answers their ids; the bytes, which the gateway keeps in
// its data folder under `storage/<object id>`, are removed here. Every service that shares the
// gateway's data folder runs the sweep; two at once remove each row once.
import { rm } from 'node:fs/promises';
import { join } from 'node:path';

import type { Database } from './db';

/** How often the sweep runs: an unrecorded document goes within 25 hours of its upload. */
export const VERIFICATION_SWEEP_PERIOD_MS = 60 * 60 * 1000;

/** Removes the unrecorded documents older than a day; answers how many. */
export async function sweepVerificationDocuments(db: Database, dataDir: string): Promise<number> {
  const ids = await db.asService(async (query) => {
    const result = await query('select app.verification_sweep()::text as id');
    return result.rows.map((row: { id: string }) => row.id);
  });
  await Promise.all(ids.map((id) => rm(join(dataDir, 'storage', id), { force: true })));
  return ids.length;
}

/** Runs the sweep soon after the start and then periodically; answers a stop function. */
export function startVerificationSweep(
  db: Database,
  dataDir: string,
  log: (line: string) => void,
): () => void {
  const run = (): void => {
    sweepVerificationDocuments(db, dataDir).then(
      (count) => {
        if (count > 0) log(`removed ${count} unrecorded verification document(s)`);
      },
      (error: unknown) => log(`verification document sweep failed: ${String(error)}`),
    );
  };
  const first = setTimeout(run, 10_000);
  const timer = setInterval(run, VERIFICATION_SWEEP_PERIOD_MS);
  first.unref();
  timer.unref();
  return () => {
    clearTimeout(first);
    clearInterval(timer);
  };
}
