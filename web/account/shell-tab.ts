/**
 * The account shell's tabs and what each tab's content is given. The shell (`AccountPage`), the
 * tab contents (`AccountTabs`) and the account section read these; none of them is imported here.
 */
import type { User } from '@supabase/supabase-js';
import type { UiLanguage } from '../i18n/language';
import type { AccountRoute } from '../shell/app/routes';
import type { OrgAccess, Organization } from './organization';
import type { AccountTexts } from './texts';
import type { ReviewFilter, VerificationRequest } from './verification';

export const SHELL_TABS = [
  'account',
  'exchange',
  'team',
  'verification',
  'messages',
  'operations',
  'notifications',
  'ai',
  'review',
] as const;
export type ShellTab = (typeof SHELL_TABS)[number];

export interface ShellTabProps {
  tab: ShellTab;
  t: AccountTexts;
  language: UiLanguage;
  user: User;
  route: AccountRoute;
  organization: Organization | null;
  organizations: Organization[];
  access: OrgAccess | null;
  /** The acting organisation's data is still being read (so its role is not known yet). */
  accessPending: boolean;
  /**
   * While it is read, the data last drawn for another organisation: the team tab keeps those
   * rows hidden meanwhile and redraws them for the new data instead of building them anew.
   */
  previousAccess: { orgId: string; value: OrgAccess } | null;
  reviewer: boolean;
  queue: VerificationRequest[];
  reviewFilter: ReviewFilter;
  busy: boolean;
  run: (action: () => Promise<unknown>, successText?: string) => Promise<void>;
  showError: (text: string) => void;
  refreshAccount: (status?: ReviewFilter) => Promise<void>;
  actAs: (orgId: string) => void;
  pendingInvite: string;
  clearPendingInvite: () => void;
  setReviewFilter: (filter: ReviewFilter) => void;
  selectedThread: string;
  selectThread: (threadId: string) => void;
  setTab: (tab: ShellTab) => void;
}
