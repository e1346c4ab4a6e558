/**
 * The jobs area's text table. The member card of the account area reads its reputation texts;
 * the German object lives in the shared German chunk.
 */
import { germanTexts } from '../i18n/german';
import type { JobTextKey } from '../i18n/job-keys';
import { textTable, type TextTable } from '../i18n/texts';

export type { JobTextKey } from '../i18n/job-keys';

export const jobTexts: TextTable<JobTextKey> = textTable(
  { reputation: 'Reputacija', noReviews: 'Još nema objavljenih ocena.' },
  { reputation: 'Reputation', noReviews: 'No published reviews yet.' },
  () => germanTexts('jobs'),
);
