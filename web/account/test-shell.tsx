/**
 * The account shell over the fake backend with a confirmed user who belongs to two
 * organisations. Only tests import this module.
 */
import { configure, render } from '@testing-library/react';
import { vi } from 'vitest';
import { HEAVY_TEST_TIMEOUT_MS, HEAVY_WAIT_TIMEOUT_MS } from '../domain/test-support';
import AccountShell from './AccountPage';
import { AccountEnvironmentContext, type AccountEnvironment } from './environment';
import { FakeBackend, type FakeUser } from './test-backend';

// A whole shell renders several rounds of loads; leave room for a busy machine.
configure({ asyncUtilTimeout: HEAVY_WAIT_TIMEOUT_MS });
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

export const USER: FakeUser = {
  id: 'u1',
  email: 'ana@example.com',
  email_confirmed_at: '2026-01-01',
};
export const ORGS = [
  { id: 'org-a', name: 'Alpha', country: 'RS', kind: 'carrier', account_type: 'business' },
  { id: 'org-b', name: 'Beta', country: 'DE', kind: 'customer', account_type: 'individual' },
];

export const PROFILE = {
  name: 'Alpha',
  avatar: '',
  bio: '',
  accountType: 'business',
  country: 'RS',
  kind: 'carrier',
  completion: 60,
  services: [],
  verification: { verified: false, identity: false, company: false, vehicle: false },
  reputation: { count: 0, average: 0, reviews: [] },
  version: 1,
};

/** A backend where the user belongs to both organisations with the given roles. */
export function memberBackend(
  roles: Record<string, string> = { 'org-a': 'owner', 'org-b': 'owner' },
) {
  const backend = new FakeBackend();
  backend.user = USER;
  backend.tables.set('lq_organizations', () => ({ data: ORGS, error: null }));
  backend.tables.set('lq_members', (query) => {
    const org = query.filters.find(([column]) => column === 'org_id')?.[2] as string;
    return { data: { role: roles[org], can_accept: false }, error: null };
  });
  for (const table of ['lq_invites', 'lq_verification_requests']) {
    backend.tables.set(table, () => ({ data: [], error: null }));
  }
  backend.tables.set('lq_ai_wallets', () => ({
    data: { balance: 5, monthly_limit: 10, spent: 1, month: '2026-03-01' },
    error: null,
  }));
  backend.tables.set('lq_ai_seats', () => ({ data: null, error: null }));
  backend.functions.set('lq_is_reviewer', () => ({ data: false, error: null }));
  backend.functions.set('lq_team', () => ({ data: [], error: null }));
  backend.functions.set('lq_member_profile', () => ({ data: PROFILE, error: null }));
  backend.functions.set('lq_forwarder_settings', () => ({
    data: { modes: [], scopes: [] },
    error: null,
  }));
  backend.functions.set('lq_thread_labels', (args) => ({
    data: [{ id: `thread-of-${String(args.p_org)}` }],
    error: null,
  }));
  return backend;
}

export function renderShell(env: AccountEnvironment, initialTab = '') {
  return render(
    <AccountEnvironmentContext.Provider value={env}>
      <AccountShell language="en" initialTab={initialTab} />
    </AccountEnvironmentContext.Provider>,
  );
}
