/**
 * What the account area takes from the rest of the page: the backend client, the desktop's
 * sign-in hand-off, the remembered organisation and the clean-up steps of other areas. The page
 * provides the real ones; a test provides its own through `AccountEnvironmentContext`.
 */
import { createContext, useContext } from 'react';
import { PAGE_CONFIG } from '../shell/config';
import { backendClient, type BackendClient } from '../shell/backend';
import { takePendingInvite } from '../shell/app/routes';
import { isNativeDesktop } from '../shell/desktop/platform';
import { preferredOrganization, selectWorkspaceOrganization } from '../workspace/data/workspace';
import { clearPendingInvite } from './organization';

export interface AccountEnvironment {
  client: BackendClient | null;
  backendOrigin: string;
  publishableKey: string;
  /** Direct network access for the sign-in probe (the limiter is bypassed on purpose). */
  fetch: typeof fetch;
  desktop: boolean;
  listenForNativeAuth: () => Promise<void>;
  openNativeSignIn: (url: string) => Promise<void>;
  /** Leaves the page for another address (the Google sign-in in a browser). */
  navigate: (url: string) => void;
  preferredOrganization: (userId: string) => string;
  selectWorkspaceOrganization: (userId: string, orgId: string) => void;
  takePendingInvite: () => string;
  clearPendingInvite: () => void;
  loadPushRevoker: () => Promise<(() => Promise<unknown>) | null>;
  loadEvidenceClearer: () => Promise<((userId: string) => unknown) | null>;
  clearListingPrefill: () => void;
  newId: () => string;
  now: () => number;
}

export const PAGE_ACCOUNT_ENVIRONMENT: AccountEnvironment = {
  client: backendClient,
  backendOrigin: PAGE_CONFIG.backendOrigin,
  publishableKey: PAGE_CONFIG.publishableKey,
  fetch: (input, init) => window.fetch(input, init),
  desktop: isNativeDesktop(),
  listenForNativeAuth: async () =>
    (await import('../shell/desktop/native-auth')).listenForNativeAuth(),
  openNativeSignIn: async (url) =>
    (await import('../shell/desktop/native-auth')).openNativeSignIn(url),
  navigate: (url) => window.location.assign(url),
  preferredOrganization,
  selectWorkspaceOrganization,
  takePendingInvite: () => takePendingInvite(),
  clearPendingInvite: () => clearPendingInvite(),
  loadPushRevoker: async () => (await import('../shell/notifications/push')).revokeBrowserPush,
  loadEvidenceClearer: async () => {
    const { clearDeliveryEvidencePending } = await import('../jobs/delivery-evidence-pending');
    return (userId) => clearDeliveryEvidencePending(userId);
  },
  // The exchange sits above the account area; its prefill module is loaded on demand (when it
  // was never loaded, there is nothing to forget).
  clearListingPrefill: () =>
    void import('../exchange/prefill').then(({ clearListingPrefill }) => clearListingPrefill()),
  newId: () => crypto.randomUUID(),
  now: () => Date.now(),
};

export const AccountEnvironmentContext =
  createContext<AccountEnvironment>(PAGE_ACCOUNT_ENVIRONMENT);

export function useAccountEnvironment(): AccountEnvironment {
  return useContext(AccountEnvironmentContext);
}
