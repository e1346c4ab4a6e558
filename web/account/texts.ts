// The account area's text table (kept with the other tables in web/i18n).
export { ACCOUNT_TEXT_KEYS, accountTexts } from '../i18n/account-texts';
export type { AccountTextKey, AccountTexts } from '../i18n/account-texts';
