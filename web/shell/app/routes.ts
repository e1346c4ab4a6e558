/**
 * The addresses the page understands: hash routes of the workspace, the account route with its
 * organisation and item, and the team-invitation route.
 */

import { AUTH_STORAGE_KEY } from '../config';

export const WORKSPACE_PAGES = [
  'home',
  'company',
  'vehicles',
  'drivers',
  'trips',
  'preview',
  'market',
  'account',
] as const;
export type WorkspacePage = (typeof WORKSPACE_PAGES)[number];

export interface WorkspaceRoute {
  page: WorkspacePage;
  /** Second hash segment: trip id, listing id, or the account tab with its query. */
  tripId: string;
}

interface PageAddress {
  search: string;
  hash: string;
}

function isWorkspacePage(value: string): value is WorkspacePage {
  return (WORKSPACE_PAGES as readonly string[]).includes(value);
}

export function parseWorkspaceRoute(address: PageAddress = window.location): WorkspaceRoute {
  const query = new URLSearchParams(address.search);
  const auth = query.get('auth');
  if (auth === 'callback' || auth === 'recovery') return { page: 'account', tripId: '' };
  let rest = address.hash.startsWith('#') ? address.hash.slice(1) : address.hash;
  if (rest.startsWith('/')) rest = rest.slice(1);
  const [page = '', id = ''] = rest.split('/');
  if (page === '' && query.has('auth')) return { page: 'account', tripId: '' };
  return { page: isWorkspacePage(page) ? page : 'home', tripId: id };
}

export const ACCOUNT_TABS = [
  'account',
  'exchange',
  'messages',
  'operations',
  'notifications',
  'ai',
] as const;
export type AccountTab = (typeof ACCOUNT_TABS)[number];

/** Tabs an address may open directly; the others are reached from inside the account area. */
const ADDRESSABLE_TABS: readonly string[] = [
  'exchange',
  'messages',
  'operations',
  'notifications',
  'ai',
];

export interface AccountRoute {
  tab: AccountTab;
  /** Organisation to act as ("" when absent). */
  org: string;
  /** Item to open in the tab: thread, published listing or job ("" when absent). */
  resource: string;
}

/** Reads the second segment of `#/account/…`: the tab, then `?org=…&resource=…`. */
export function parseAccountRoute(segment: string): AccountRoute {
  const mark = segment.indexOf('?');
  const tabText = mark < 0 ? segment : segment.slice(0, mark);
  const query = new URLSearchParams(mark < 0 ? '' : segment.slice(mark + 1));
  return {
    tab: ADDRESSABLE_TABS.includes(tabText) ? (tabText as AccountTab) : 'account',
    org: query.get('org') ?? '',
    resource: query.get('resource') ?? '',
  };
}

export const INVITE_TOKEN_PATTERN = /^[a-f0-9-]{72}$/i;
export const PENDING_INVITE_KEY = 'lornav-pending-team-invite';
export const PENDING_INVITE_MAX_AGE_MS = 604_800_000;

interface InviteContext {
  location: Pick<Location, 'hash' | 'search' | 'pathname'>;
  history: Pick<History, 'replaceState' | 'state'>;
  storage: () => Storage;
  now: () => number;
}

function pageInviteContext(): InviteContext {
  return {
    location: window.location,
    history: window.history,
    storage: () => window.sessionStorage,
    now: () => Date.now(),
  };
}

function readStoredInvite(ctx: InviteContext): string {
  let storage: Storage;
  let text: string | null;
  try {
    storage = ctx.storage();
    text = storage.getItem(PENDING_INVITE_KEY);
  } catch {
    return '';
  }
  if (text === null) return '';
  try {
    const entry: unknown = JSON.parse(text);
    if (entry !== null && typeof entry === 'object') {
      const { token, at } = entry as { token?: unknown; at?: unknown };
      const age = typeof at === 'number' ? ctx.now() - at : NaN;
      if (
        typeof token === 'string' &&
        INVITE_TOKEN_PATTERN.test(token) &&
        age >= 0 &&
        age < PENDING_INVITE_MAX_AGE_MS
      ) {
        return token;
      }
    }
  } catch {
    // An unreadable entry is dropped below like a stale one.
  }
  try {
    storage.removeItem(PENDING_INVITE_KEY);
  } catch {
    // Nothing more to do without storage.
  }
  return '';
}

/**
 * Run when the account area mounts: an invitation token in the address is kept for the session
 * and the address becomes `#/account`; otherwise a kept token younger than 7 days is returned.
 */
export function takePendingInvite(ctx: InviteContext = pageInviteContext()): string {
  const token = ctx.location.hash.split('/')[2] ?? '';
  if (!INVITE_TOKEN_PATTERN.test(token)) return readStoredInvite(ctx);
  try {
    ctx.storage().setItem(PENDING_INVITE_KEY, JSON.stringify({ token, at: ctx.now() }));
  } catch {
    // Without storage the invitation lasts only while this address is open.
  }
  const { pathname, search } = ctx.location;
  ctx.history.replaceState(ctx.history.state, '', `${pathname}${search}#/account`);
  return token;
}

/** The address that opens the invitation with this token. */
export function inviteLink(
  token: string,
  location: Pick<Location, 'origin' | 'pathname'> = window.location,
): string {
  return `${location.origin}${location.pathname}#/account/${token}`;
}

/** Hash routes of the demos; they show beside the alert driver instead of the landing gate. */
export const DEMO_ROUTES = ['#/showcase', '#/forwarding-demo', '#/service-demo'] as const;
export type DemoRoute = (typeof DEMO_ROUTES)[number];

export function demoRoute(hash: string): DemoRoute | null {
  return (DEMO_ROUTES as readonly string[]).includes(hash) ? (hash as DemoRoute) : null;
}

/**
 * Session-storage key the landing page sets once the visitor has opened the demonstration: the
 * gate then shows the workspace for the rest of the browser session.
 */
export const DEMO_OPEN_KEY = 'lornav-demo-open';

const HOME_HASHES = ['', '#/home', '#/'];

export interface LandingInputs {
  search: string;
  hash: string;
  desktop: boolean;
  localStorage: () => Storage;
  sessionStorage: () => Storage;
}

/** Whether the landing gate shows the landing page rather than the workspace. */
export function shouldShowLanding(inputs: LandingInputs): boolean {
  const query = new URLSearchParams(inputs.search);
  const home = HOME_HASHES.includes(inputs.hash);
  if (query.get('view') === 'benefits' && home) return true;
  if (inputs.desktop || !home) return false;
  for (const key of query.keys()) if (key !== 'lang') return false;
  try {
    if (inputs.localStorage().getItem(AUTH_STORAGE_KEY) !== null) return false;
    if (inputs.sessionStorage().getItem(DEMO_OPEN_KEY) !== null) return false;
  } catch {
    return false;
  }
  return true;
}
