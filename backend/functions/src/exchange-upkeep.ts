// The exchange's periodic work. Cargo photos and freight documents: objects that no photo or
// document row records are removed a day after their upload (an upload whose recording failed),
// and the objects of removed photos and closed listings, whose rows the database already
// dropped, lose their bytes here (the gateway keeps them in its data folder under
// `storage/<object id>`). Standing offers: owners and dispatchers get a `service` alert once per
// expiry, three days before it. Both run in the database as this service's login only
// (app.cargo_sweep, app.freight_document_sweep, app.service_reminders); every service that
// shares the gateway's data folder runs them, and two at once do each piece once.
import { rm } from 'node:fs/promises';
import { join } from 'node:path';

import type { Database } from './db';

/** How often the upkeep runs: a reminder comes within minutes of its moment. */
export const EXCHANGE_UPKEEP_PERIOD_MS = 5 * 60 * 1000;

export interface ExchangeUpkeepResult {
  removedObjects: number;
  remindedOffers: number;
}

/** One pass: the photo objects to remove and the reminders due; answers how many of each. */
export async function runExchangeUpkeep(
  db: Database,
  dataDir: string,
): Promise<ExchangeUpkeepResult> {
  const { ids, reminded } = await db.asService(async (query) => {
    const removed = await query(
      'select app.cargo_sweep()::text as id union all select app.freight_document_sweep()::text',
    );
    const reminders = await query('select app.service_reminders() as count');
    return {
      ids: removed.rows.map((row: { id: string }) => row.id),
      reminded: Number((reminders.rows[0] as { count: number }).count),
    };
  });
  await Promise.all(ids.map((id) => rm(join(dataDir, 'storage', id), { force: true })));
  return { removedObjects: ids.length, remindedOffers: reminded };
}

/** Runs the upkeep soon after the start and then periodically; answers a stop function. */
export function startExchangeUpkeep(
  db: Database,
  dataDir: string,
  log: (line: string) => void,
): () => void {
  const run = (): void => {
    runExchangeUpkeep(db, dataDir).then(
      ({ removedObjects, remindedOffers }) => {
        if (removedObjects > 0) log(`removed ${removedObjects} unrecorded or removed object(s)`);
        if (remindedOffers > 0) log(`reminded ${remindedOffers} expiring standing offer(s)`);
      },
      (error: unknown) => log(`exchange upkeep failed: ${String(error)}`),
    );
  };
  const first = setTimeout(run, 10_000);
  const timer = setInterval(run, EXCHANGE_UPKEEP_PERIOD_MS);
  first.unref();
  timer.unref();
  return () => {
    clearTimeout(first);
    clearInterval(timer);
  };
}
