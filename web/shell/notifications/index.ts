// The notifications tab's inbox texts and the browser's web push client. The inbox itself
// (`Notifications.tsx`) is loaded on demand by the account area.
export * from './push';
export { inboxTexts } from '../../i18n/inbox-texts';
