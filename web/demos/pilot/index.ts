// The pilot programme section and the legal links, shown on the landing page and in the account
// area. The legal links are small and shown at once; the pilot programme loads on demand.
import { lazy } from 'react';

export { LegalLinks } from './LegalLinks';
export type { LegalLinksProps } from './LegalLinks';
export type { PilotProgramProps } from './PilotProgram';

export const PilotProgramView = lazy(() => import('./PilotProgram'));
