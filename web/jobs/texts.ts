// The jobs area's text table (kept with the other tables in web/i18n).
export { jobTexts } from '../i18n/job-texts';
export type { JobTextKey } from '../i18n/job-texts';
