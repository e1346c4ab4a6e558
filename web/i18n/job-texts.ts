/**
 * The jobs area's text table. The member card of the account area reads its reputation texts;
 * the jobs area adds its other keys here. The German object lives in the shared German chunk.
 */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type JobTextKey = 'reputation' | 'noReviews';

export const jobTexts: TextTable<JobTextKey> = textTable(
  { reputation: 'Reputacija', noReviews: 'Još nema objavljenih ocena.' },
  { reputation: 'Reputation', noReviews: 'No published reviews yet.' },
  () => germanTexts('jobs'),
);
