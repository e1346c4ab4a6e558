/**
 * Texts of the notifications inbox: its heading, the job notification kinds and the paging and
 * read-mark controls. The commercial rows of the inbox read the alert texts instead.
 */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

/** Kinds of the stored job notifications (`lq_notifications`). */
export const NOTIFICATION_KINDS = [
  'created',
  'complete',
  'reassign',
  'cancel',
  'resume',
  'issue',
] as const;
export type NotificationKind = (typeof NOTIFICATION_KINDS)[number];

export type InboxTextKey =
  | NotificationKind
  | 'title'
  | 'intro'
  | 'read'
  | 'refresh'
  | 'empty'
  | 'error'
  | 'loading'
  | 'unread'
  | 'next'
  | 'previous'
  | 'open';

export const inboxTexts: TextTable<InboxTextKey> = textTable(
  {
    title: 'Obaveštenja',
    intro:
      'Obaveštenja se čuvaju u bazi. Dok je ovaj ekran otvoren, osvežavaju se svakog minuta; ovo nije push na zaključanom telefonu.',
    created: 'Dodeljena nova tura',
    complete: 'Potvrđena stanica',
    reassign: 'Promenjen vozač ture',
    cancel: 'Tura otkazana',
    resume: 'Tura ponovo aktivna',
    issue: 'Prijavljen problem',
    read: 'Označi pročitano',
    refresh: 'Osveži',
    empty: 'Nema obaveštenja.',
    error: 'Nije uspelo učitavanje. Proverite vezu i pristup firmi.',
    loading: 'Učitavanje…',
    unread: 'Samo nepročitana',
    next: 'Sledeća',
    previous: 'Prethodna',
    open: 'Otvori ture',
  },
  {
    title: 'Notifications',
    intro:
      'Notifications are stored in the database. This open screen refreshes once a minute; this is not push delivery to a locked phone.',
    created: 'New job assigned',
    complete: 'Stop completed',
    reassign: 'Driver assignment changed',
    cancel: 'Job cancelled',
    resume: 'Job resumed',
    issue: 'Issue reported',
    read: 'Mark read',
    refresh: 'Refresh',
    empty: 'No notifications.',
    error: 'Unable to load. Check connection and company access.',
    loading: 'Loading…',
    unread: 'Unread only',
    next: 'Next',
    previous: 'Previous',
    open: 'Open jobs',
  },
  () => germanTexts('inbox'),
);
