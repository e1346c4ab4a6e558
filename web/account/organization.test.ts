import { describe, expect, it } from 'vitest';
import {
  accessTogglePayload,
  chooseActingOrganization,
  loadOrgAccess,
  memberSavePayload,
  teamPage,
  type Organization,
  type TeamMember,
} from './organization';
import { FakeBackend } from './test-backend';

const ORGS = ['a', 'b', 'c'].map((id) => ({ id, name: id }) as Organization);

describe('acting organisation', () => {
  it.each([
    ['route first', { routeOrg: 'c', current: 'b', preferred: 'b' }, 'c'],
    ['unlisted route falls to current', { routeOrg: 'x', current: 'b', preferred: 'c' }, 'b'],
    ['remembered', { routeOrg: '', current: '', preferred: 'c' }, 'c'],
    ['unlisted remembered falls to first', { routeOrg: '', current: '', preferred: 'x' }, 'a'],
  ])('%s', (_case, choice, expected) => {
    expect(chooseActingOrganization(ORGS, choice)).toBe(expected);
  });

  it('is none without organisations', () => {
    expect(chooseActingOrganization([], { routeOrg: 'a', current: 'a', preferred: 'a' })).toBe('');
  });
});

function member(index: number, extra: Partial<TeamMember> = {}): TeamMember {
  return {
    user_id: `u${index}`,
    email: `Member${index}@Example.com`,
    role: 'driver',
    active: true,
    can_accept: false,
    ai_enabled: false,
    ...extra,
  };
}

describe('team pages', () => {
  const thirteen = Array.from({ length: 13 }, (_, index) => member(index + 1));

  it('shows 12 members on the first page and the thirteenth on the second', () => {
    expect(teamPage(thirteen, '', 0).rows).toHaveLength(12);
    const second = teamPage(thirteen, '', 1);
    expect(second.rows.map((row) => row.user_id)).toEqual(['u13']);
    expect(second.pageCount).toBe(2);
  });

  it('finds by e-mail in any case and holds the page within the matches', () => {
    const found = teamPage(thirteen, '  MEMBER1', 1);
    // member1, member10 … member13
    expect(found.matches).toBe(5);
    expect(found.page).toBe(0);
    expect(found.rows).toHaveLength(5);
  });

  it('stays on page 0 without matches', () => {
    expect(teamPage(thirteen, 'nobody', 3)).toMatchObject({ page: 0, matches: 0, rows: [] });
  });
});

describe('member change payloads', () => {
  const dispatcher = member(1, { role: 'dispatcher', can_accept: true, ai_enabled: true });

  it('sends the edit state as it stands', () => {
    expect(
      memberSavePayload('org', dispatcher, {
        role: 'viewer',
        active: true,
        accept: false,
        ai: true,
      }),
    ).toEqual({
      p_org: 'org',
      p_user: 'u1',
      p_role: 'viewer',
      p_active: true,
      p_accept: false,
      p_ai: true,
    });
  });

  it.each([
    ['removing', dispatcher, false],
    ['restoring', { ...dispatcher, active: false }, true],
  ])('%s keeps the stored role and withdraws acceptance and AI', (_case, stored, active) => {
    expect(accessTogglePayload('org', stored)).toEqual({
      p_org: 'org',
      p_user: 'u1',
      p_role: 'dispatcher',
      p_active: active,
      p_accept: false,
      p_ai: false,
    });
  });
});

describe('organisation data', () => {
  function backendFor(role: string) {
    const backend = new FakeBackend();
    backend.tables.set('lq_members', () => ({ data: { role, can_accept: true }, error: null }));
    for (const table of ['lq_invites', 'lq_verification_requests']) {
      backend.tables.set(table, () => ({ data: [], error: null }));
    }
    backend.tables.set('lq_ai_wallets', () => ({
      data: { balance: 1, monthly_limit: 2, spent: 0, month: '2026-03-01' },
      error: null,
    }));
    backend.tables.set('lq_ai_seats', () => ({ data: { enabled: true }, error: null }));
    return backend;
  }

  it.each([
    ['owner', ['lq_team', 'lq_verification_summary', 'lq_thread_labels'], true, true],
    ['billing', ['lq_verification_summary', 'lq_thread_labels'], true, false],
    ['dispatcher', ['lq_verification_summary', 'lq_thread_labels'], false, true],
    ['viewer', ['lq_verification_summary', 'lq_thread_labels'], false, false],
  ])('a %s reads only what the role may see', async (role, functions, wallet, canAccept) => {
    const backend = backendFor(role);
    const access = await loadOrgAccess(backend.client(), 'org', 'u1');
    expect(backend.names('rpc')).toEqual(functions);
    expect(backend.names('table').includes('lq_invites')).toBe(role === 'owner');
    expect(access.wallet !== null).toBe(wallet);
    expect(access.canAccept).toBe(canAccept || role === 'owner');
    expect(access.seat).toBe(true);
  });

  it("hands an owner's reads over after the membership in one order, the single rows last", async () => {
    const backend = backendFor('owner');
    await loadOrgAccess(backend.client(), 'org', 'u1');
    expect(backend.calls.map((call) => call.name)).toEqual([
      'lq_members',
      'lq_team',
      'lq_verification_summary',
      'lq_thread_labels',
      'lq_invites',
      'lq_verification_requests',
      'lq_ai_wallets',
      'lq_ai_seats',
    ]);
  });

  it('reads only the own active membership and the open invitations', async () => {
    const backend = backendFor('owner');
    await loadOrgAccess(backend.client(), 'org', 'u1');
    const tables = backend.calls.filter((call) => call.kind === 'table') as Array<{
      name: string;
      args: { filters: unknown[]; single: string | null; limit: number | null };
    }>;
    const membership = tables.find((call) => call.name === 'lq_members');
    const invites = tables.find((call) => call.name === 'lq_invites');
    expect(membership!.args.filters).toEqual([
      ['org_id', 'eq', 'org'],
      ['user_id', 'eq', 'u1'],
      ['active', 'eq', true],
    ]);
    expect(membership!.args.single).toBe('single');
    expect(invites!.args.filters).toEqual([
      ['org_id', 'eq', 'org'],
      ['revoked', 'eq', false],
      ['accepted_by', 'is', null],
    ]);
    expect(invites!.args.limit).toBe(50);
  });

  it.each(['lq_members', 'lq_verification_requests', 'lq_ai_seats'])(
    'fails when %s cannot be read',
    async (table) => {
      const backend = backendFor('owner');
      backend.tables.set(table, () => ({ data: null, error: { message: 'permission denied' } }));
      await expect(loadOrgAccess(backend.client(), 'org', 'u1')).rejects.toEqual({
        message: 'permission denied',
      });
    },
  );
});
