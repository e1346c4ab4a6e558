/** The areas the account tabs mount, each loaded on demand. */
import { lazy } from 'react';
import type { UiLanguage } from '../i18n/language';
import type { MemberRole, ThreadLabel } from './organization';

export interface DealsPanelProps {
  orgId: string;
  userId: string;
  language: UiLanguage;
  threads: ThreadLabel[];
  threadId: string;
  onSelect: (threadId: string) => void;
  onRefresh: () => Promise<void>;
  canAccept: boolean;
  onOperations: () => void;
  /** The member's role in the acting organisation; only owners and dispatchers get write forms. */
  role?: MemberRole | null;
}

export interface OperationsProps {
  initialJob: string;
  orgId: string;
  userId: string;
  role: MemberRole;
  language: UiLanguage;
}

export const PublishedExchangeView = lazy(() => import('../exchange/published/PublishedExchange'));
export const DealsPanelView = lazy(() => import('../deals/DealsPanel'));
export const OperationsView = lazy(() => import('../jobs/Operations'));
export const AlertSettingsView = lazy(() => import('./AlertSettings'));
export const NotificationsView = lazy(() => import('../shell/notifications/Notifications'));
export const ListingAssistantView = lazy(() => import('../exchange/ai/ListingAssistant'));
// The legal links are shown at once; the pilot programme loads on demand.
export {
  LegalLinks as LegalLinksView,
  PilotProgramView as PilotProgrammeView,
} from '../demos/pilot';
