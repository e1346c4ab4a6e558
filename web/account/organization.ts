/**
 * Organisations, memberships and what the account area holds for the acting organisation: the
 * reads behind it, the choice of the acting organisation, the team list's pages and the payloads
 * of member changes.
 */
import type { BackendClient } from '../shell/backend';
import { PENDING_INVITE_KEY } from '../shell/app/routes';
import type { AiWallet, VerificationRequest, VerificationSummary } from './verification';
import { VERIFICATION_COLUMNS } from './verification';

export type AccountType = 'business' | 'individual';
export type OrgKind = 'customer' | 'carrier' | 'agent';
export const MEMBER_ROLES = ['owner', 'dispatcher', 'driver', 'viewer', 'billing'] as const;
export type MemberRole = (typeof MEMBER_ROLES)[number];
/** Roles an invitation or a member change may give; ownership is never handed out here. */
export const ASSIGNABLE_ROLES = ['driver', 'dispatcher', 'viewer', 'billing'] as const;
export type AssignableRole = (typeof ASSIGNABLE_ROLES)[number];

export interface Organization {
  id: string;
  name: string;
  country: string;
  kind: OrgKind;
  account_type: AccountType;
}

export interface TeamMember {
  user_id: string;
  email: string;
  role: MemberRole;
  active: boolean;
  can_accept: boolean;
  ai_enabled: boolean;
}

export interface Invite {
  id: string;
  email: string;
  role: MemberRole;
  expires_at: string;
  revoked: boolean;
  accepted_by: string | null;
}

export interface ThreadLabel {
  id: string;
  [key: string]: unknown;
}

export interface OrgAccess {
  role: MemberRole;
  canAccept: boolean;
  members: TeamMember[];
  invites: Invite[];
  requests: VerificationRequest[];
  summary: VerificationSummary | null;
  wallet: AiWallet | null;
  seat: boolean;
  threads: ThreadLabel[];
}

export const TEAM_PAGE_SIZE = 12;
const INVITE_LIMIT = 50;

/**
 * A query handed to the browser now: awaiting the query itself, or passing it to `Promise.all`,
 * sends it a microtask later, after what the page draws at the end of the event that asked for
 * it, or after the other queries of the batch have all been built.
 */
function sendNow<T>(query: PromiseLike<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    query.then(resolve, reject);
  });
}

/** A database function's result, its call sent at once; throws the backend's error. */
function rpc<T>(client: BackendClient, name: string, params: object = {}): Promise<T> {
  return sendNow(client.rpc(name, params)).then(({ data, error }) => {
    if (error) throw error;
    return data as T;
  });
}

/** The user's organisations in creation order and whether the user reviews verifications. */
export async function loadOrganizations(
  client: BackendClient,
): Promise<{ organizations: Organization[]; reviewer: boolean }> {
  const [list, reviewer] = await Promise.all([
    client
      .from('lq_organizations')
      .select('id,name,country,kind,account_type')
      .order('created_at', { ascending: true }),
    rpc<boolean>(client, 'lq_is_reviewer'),
  ]);
  if (list.error) throw list.error;
  const organizations = ((list.data ?? []) as Organization[]).map((org) => ({
    ...org,
    account_type: org.account_type === 'individual' ? 'individual' : 'business',
  })) as Organization[];
  return { organizations, reviewer: reviewer === true };
}

export interface ActingChoice {
  /** The organisation the address asks for. */
  routeOrg: string;
  /** The organisation acting so far. */
  current: string;
  /** The organisation remembered for the user. */
  preferred: string;
}

/** The first of route, current and remembered organisation that is listed, else the first. */
export function chooseActingOrganization(
  organizations: readonly Organization[],
  choice: ActingChoice,
): string {
  for (const id of [choice.routeOrg, choice.current, choice.preferred]) {
    if (id && organizations.some((org) => org.id === id)) return id;
  }
  return organizations[0]?.id ?? '';
}

/** Everything the tabs show for one organisation, read as the given member. */
export async function loadOrgAccess(
  client: BackendClient,
  orgId: string,
  userId: string,
): Promise<OrgAccess> {
  const membership = await sendNow(
    client
      .from('lq_members')
      .select('role,can_accept')
      .eq('org_id', orgId)
      .eq('user_id', userId)
      .eq('active', true)
      .single(),
  );
  if (membership.error) throw membership.error;
  const { role, can_accept } = membership.data as { role: MemberRole; can_accept: boolean };
  const owner = role === 'owner';
  // Each read is handed to the browser as soon as it is built, the first before the others are
  // built. In this order (the database functions, then the tables, the single rows last) the
  // account benchmark's replay of the same requests is faster than with the longer lists
  // first; the seventh waits for a free slot of the request limit.
  const [members, summary, threads, invites, requests, wallet, seat] = await Promise.all([
    owner ? rpc<TeamMember[]>(client, 'lq_team', { p_org: orgId }) : Promise.resolve([]),
    rpc<VerificationSummary | null>(client, 'lq_verification_summary', { p_org: orgId }),
    rpc<ThreadLabel[] | null>(client, 'lq_thread_labels', { p_org: orgId }),
    owner
      ? sendNow(
          client
            .from('lq_invites')
            .select('id,email,role,expires_at,revoked,accepted_by')
            .eq('org_id', orgId)
            .eq('revoked', false)
            .is('accepted_by', null)
            .limit(INVITE_LIMIT),
        )
      : Promise.resolve(null),
    sendNow(
      client
        .from('lq_verification_requests')
        .select(VERIFICATION_COLUMNS)
        .eq('org_id', orgId)
        .order('created_at', { ascending: false })
        .limit(50),
    ),
    owner || role === 'billing'
      ? sendNow(
          client
            .from('lq_ai_wallets')
            .select('balance,monthly_limit,spent,month')
            .eq('org_id', orgId)
            .single(),
        )
      : Promise.resolve(null),
    sendNow(
      client
        .from('lq_ai_seats')
        .select('enabled')
        .eq('org_id', orgId)
        .eq('user_id', userId)
        .maybeSingle(),
    ),
  ]);
  for (const read of [invites, requests, wallet, seat]) {
    if (read?.error) throw read.error;
  }
  return {
    role,
    canAccept: owner || (role === 'dispatcher' && can_accept === true),
    members: members ?? [],
    invites: (invites?.data ?? []) as Invite[],
    requests: (requests.data ?? []) as VerificationRequest[],
    summary: summary ?? null,
    wallet: (wallet?.data ?? null) as AiWallet | null,
    seat: (seat.data as { enabled?: boolean } | null)?.enabled === true,
    threads: threads ?? [],
  };
}

export interface TeamPage {
  rows: TeamMember[];
  /** The page shown, held within the pages that exist. */
  page: number;
  pageCount: number;
  matches: number;
}

/** The members whose e-mail contains the search text, one page of 12 of them. */
export function teamPage(members: readonly TeamMember[], search: string, page: number): TeamPage {
  const needle = search.trim().toLowerCase();
  const found = members.filter((member) => member.email.toLowerCase().includes(needle));
  const pageCount = Math.ceil(found.length / TEAM_PAGE_SIZE);
  const held = Math.min(Math.max(0, page), Math.max(0, pageCount - 1));
  return {
    rows: found.slice(held * TEAM_PAGE_SIZE, held * TEAM_PAGE_SIZE + TEAM_PAGE_SIZE),
    page: held,
    pageCount,
    matches: found.length,
  };
}

export interface MemberEdit {
  role: MemberRole;
  active: boolean;
  accept: boolean;
  ai: boolean;
}

export interface MemberUpdate {
  p_org: string;
  p_user: string;
  p_role: MemberRole;
  p_active: boolean;
  p_accept: boolean;
  p_ai: boolean;
}

/** The change a row's "Save" sends: its edit state as it stands. */
export function memberSavePayload(
  orgId: string,
  member: TeamMember,
  edit: MemberEdit,
): MemberUpdate {
  return {
    p_org: orgId,
    p_user: member.user_id,
    p_role: edit.role,
    p_active: edit.active,
    p_accept: edit.accept,
    p_ai: edit.ai,
  };
}

/**
 * The change "Remove company access" / "Restore access" sends: the stored role, the access
 * flipped, and the acceptance right and AI seat withdrawn either way.
 */
export function accessTogglePayload(orgId: string, member: TeamMember): MemberUpdate {
  return {
    p_org: orgId,
    p_user: member.user_id,
    p_role: member.role,
    p_active: !member.active,
    p_accept: false,
    p_ai: false,
  };
}

/** Whether saving this edit takes away access the member still has (and so needs a yes). */
export function saveRemovesAccess(member: TeamMember, edit: MemberEdit): boolean {
  return member.active && !edit.active;
}

/** Forgets the invitation kept for this browser tab after it has been accepted. */
export function clearPendingInvite(storage: () => Storage = () => window.sessionStorage): void {
  try {
    storage().removeItem(PENDING_INVITE_KEY);
  } catch {
    // Nothing kept without storage.
  }
}
