import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { testEnvironment, type Answer } from './test-backend';
import { ORGS, USER, memberBackend, renderShell } from './test-shell';
import { accountTexts } from './texts';

const t = accountTexts.en;
const TOKEN = 'ab12-'.repeat(14) + 'cd';

describe('invitations', () => {
  it('checks and accepts a pending invitation, then acts for the joined organisation', async () => {
    const backend = memberBackend();
    backend.functions.set('lq_invite_preview', () => ({
      data: { organization: 'Beta', role: 'dispatcher' },
      error: null,
    }));
    backend.functions.set('lq_accept_invite', () => ({ data: 'org-b', error: null }));
    const cleared = vi.fn();
    renderShell(
      testEnvironment(backend, { takePendingInvite: () => TOKEN, clearPendingInvite: cleared }),
    );
    const code = await screen.findByLabelText(t.inviteCode);
    await waitFor(() => expect(code).toHaveValue(TOKEN));
    await userEvent.click(screen.getByRole('button', { name: t.previewInvite }));
    expect(await screen.findByText(`${t.role}: ${t.dispatcher}`, { exact: false })).toBeVisible();
    await userEvent.click(screen.getAllByRole('button', { name: t.acceptInvite }).at(-1)!);
    await waitFor(() => expect(cleared).toHaveBeenCalled());
    expect(backend.argsOf('lq_accept_invite')).toEqual([{ p_token: TOKEN }]);
    await waitFor(() =>
      expect(screen.getByRole('combobox', { name: t.organization })).toHaveValue('org-b'),
    );
    expect(code).toHaveValue('');
  });

  it('shows the invitation refusal in its own words', async () => {
    const backend = memberBackend();
    backend.functions.set('lq_invite_preview', () => ({
      data: null,
      error: { message: 'invalid_invitation', code: 'P0001' },
    }));
    renderShell(testEnvironment(backend));
    await userEvent.type(await screen.findByLabelText(t.inviteCode), ' code ');
    await userEvent.click(screen.getByRole('button', { name: t.previewInvite }));
    expect(await screen.findByRole('alert')).toHaveTextContent(t.inviteInvalid);
    expect(backend.argsOf('lq_invite_preview')).toEqual([{ p_token: 'code' }]);
  });

  it('prepares an invitation for the acting organisation and shows its token', async () => {
    const backend = memberBackend();
    backend.functions.set('lq_invite', () => ({ data: { token: TOKEN }, error: null }));
    renderShell(testEnvironment(backend, { preferredOrganization: () => 'org-b' }));
    await screen.findByText(USER.email);
    await userEvent.click(screen.getByRole('button', { name: t.team }));
    await userEvent.type(await screen.findByLabelText(t.inviteEmail), ' new@example.com ');
    await userEvent.selectOptions(screen.getByRole('combobox', { name: t.role }), 'billing');
    await userEvent.click(screen.getByRole('button', { name: t.invite }));
    expect(await screen.findByText(TOKEN)).toBeInTheDocument();
    expect(backend.argsOf('lq_invite')).toEqual([
      { p_org: 'org-b', p_email: 'new@example.com', p_role: 'billing' },
    ]);
    expect(screen.getByRole('status')).toHaveTextContent(t.inviteReady);
  });
});

describe('refresh', () => {
  it('switches to the first remaining organisation when the acting one is gone', async () => {
    const backend = memberBackend();
    const selected = vi.fn();
    renderShell(
      testEnvironment(backend, {
        preferredOrganization: () => 'org-b',
        selectWorkspaceOrganization: selected,
      }),
    );
    await waitFor(() => expect(selected).toHaveBeenCalledWith('u1', 'org-b'));
    backend.tables.set('lq_organizations', () => ({ data: [ORGS[0]], error: null }));
    await userEvent.click(screen.getByRole('button', { name: t.refresh }));
    await waitFor(() =>
      expect(screen.getByRole('combobox', { name: t.organization })).toHaveValue('org-a'),
    );
    expect(selected).toHaveBeenLastCalledWith('u1', 'org-a');
  });
});

describe('verification', () => {
  function reviewerBackend() {
    const backend = memberBackend();
    backend.functions.set('lq_is_reviewer', () => ({ data: true, error: null }));
    backend.tables.set('lq_verification_requests', (query) => ({
      data: query.filters.some(([column]) => column === 'status')
        ? [
            {
              id: 'r1',
              org_id: 'org-x',
              applicant: 'u9',
              kind: 'identity',
              subject: 'Ana',
              path: 'u9/org-x/f.pdf',
              status: 'pending',
              reason: null,
              valid_until: null,
            },
          ]
        : [],
      error: null,
    }));
    return backend;
  }

  it.each([
    [t.approve, '2026-06-30', true, '2026-06-30T23:59:59.000Z'],
    [t.approve, '', true, null],
    [t.reject, '2026-06-30', false, '2026-06-30T23:59:59.000Z'],
  ])('%s with the date %j sends the end of that UTC day', async (button, day, approve, until) => {
    const backend = reviewerBackend();
    renderShell(testEnvironment(backend));
    await userEvent.click(await screen.findByRole('button', { name: t.review }));
    const form = within(await screen.findByRole('form', { name: `${t.identity} · Ana` }));
    await userEvent.type(form.getByLabelText(t.reason), ' looks fine ');
    if (day) await userEvent.type(form.getByLabelText(t.validUntil), day);
    await userEvent.click(form.getByRole('button', { name: button }));
    await waitFor(() =>
      expect(backend.argsOf('lq_verification_review')).toEqual([
        { p_id: 'r1', p_approve: approve, p_reason: 'looks fine', p_valid_until: until },
      ]),
    );
  });

  it('offers the download of an own request only to its applicant', async () => {
    const backend = memberBackend();
    backend.tables.set('lq_verification_requests', () => ({
      data: ['u1', 'someone-else'].map((applicant, index) => ({
        id: `r${index}`,
        org_id: 'org-a',
        applicant,
        kind: 'vehicle_photo',
        subject: `BG-${index}`,
        path: `${applicant}/org-a/x.png`,
        status: 'pending',
        reason: null,
        valid_until: null,
      })),
      error: null,
    }));
    renderShell(testEnvironment(backend));
    await userEvent.click(await screen.findByRole('button', { name: t.verification }));
    const rows = await screen.findAllByRole('listitem');
    const withDownload = rows.filter((row) =>
      within(row).queryByRole('button', { name: t.download }),
    );
    expect(withDownload.map((row) => row.textContent)).toEqual([expect.stringContaining('BG-0')]);
  });
});

describe('AI credits', () => {
  it.each([
    ['owner', true, true],
    ['billing', true, false],
    ['dispatcher', false, false],
  ])('a %s sees the wallet: %s, the limit form: %s', async (role, wallet, limit) => {
    renderShell(testEnvironment(memberBackend({ 'org-a': role, 'org-b': role })), 'ai');
    await screen.findByText(USER.email);
    await waitFor(() =>
      expect(screen.getByRole('combobox', { name: t.organization })).toHaveValue('org-a'),
    );
    if (wallet) expect(await screen.findByText(`${t.spent}: 1 / 10`)).toBeInTheDocument();
    else expect(screen.queryByText(t.balance)).toBeNull();
    expect(screen.queryByRole('spinbutton', { name: t.monthly }) !== null).toBe(limit);
  });
});

describe('unconfirmed e-mail', () => {
  it('offers only the confirmation to be sent again', async () => {
    const backend = memberBackend();
    backend.user = { ...USER, email_confirmed_at: null };
    renderShell(testEnvironment(backend));
    await userEvent.click(await screen.findByRole('button', { name: t.resend }));
    expect(backend.argsOf('resend')).toEqual([
      expect.objectContaining({ type: 'signup', email: USER.email }),
    ]);
    expect(await screen.findByRole('status')).toHaveTextContent(t.checkEmail);
    expect(backend.names('table')).toEqual([]);
  });
});

describe('team tab while another organisation loads', () => {
  it.each([
    ['answers', { data: { role: 'owner', can_accept: false }, error: null }, false],
    ['fails', { data: null, error: { message: 'Failed to fetch' } }, true],
  ])(
    'an owner sees the loading state until the membership %s',
    async (_case, answer: Answer, fails) => {
      const backend = memberBackend();
      backend.functions.set('lq_team', (args) => ({
        data: [
          {
            user_id: `driver-of-${String(args.p_org)}`,
            email: `driver@${String(args.p_org)}.example`,
            role: 'driver',
            active: true,
            can_accept: false,
            ai_enabled: false,
          },
        ],
        error: null,
      }));
      let release: (answer: Answer) => void = () => undefined;
      const owner = { data: { role: 'owner', can_accept: false }, error: null };
      backend.tables.set('lq_members', (query) => {
        const org = query.filters.find(([column]) => column === 'org_id')?.[2];
        if (org === 'org-a') return owner;
        return new Promise<Answer>((resolve) => (release = resolve));
      });
      renderShell(testEnvironment(backend), 'team');
      await userEvent.click(await screen.findByRole('button', { name: t.team }));
      await screen.findByRole('heading', { name: t.roleHelp });
      await userEvent.selectOptions(
        screen.getByRole('combobox', { name: t.organization }),
        'org-b',
      );
      expect(await screen.findByText(t.loading)).toBeInTheDocument();
      expect(screen.queryByText(t.ownerOnly)).toBeNull();
      // Nothing of the organisation left behind is offered meanwhile: its rows stay in the
      // document to be redrawn, but skipped by the browser's rendering (no boxes drawn, no
      // focus) and hidden from assistive technology.
      expect(screen.queryByRole('form', { name: 'driver@org-a.example' })).toBeNull();
      expect(screen.queryByRole('heading', { name: t.roleHelp })).toBeNull();
      const keptRow = screen.getByRole('form', { name: 'driver@org-a.example', hidden: true });
      const keeper = keptRow.closest('[aria-hidden="true"]');
      expect(keeper).not.toBeNull();
      expect((keeper as HTMLElement).style.contentVisibility).toBe('hidden');
      // The selector keeps the choice while the organisation loads.
      expect(screen.getByRole('combobox', { name: t.organization })).toHaveValue('org-b');
      // The link to the fleet workspace waits for the new role, its place kept unseen.
      expect(screen.queryByRole('link', { name: t.fleetWorkspace })).toBeNull();
      const kept = screen.getByText(t.fleetWorkspace);
      expect(kept).toHaveAttribute('aria-hidden', 'true');
      expect(kept.tagName).not.toBe('A');
      await act(async () => release(answer));
      expect(screen.queryByText(t.fleetWorkspace, { ignore: 'a' })).toBeNull();
      if (fails) {
        expect(screen.queryByRole('link', { name: t.fleetWorkspace })).toBeNull();
        expect(await screen.findByRole('alert')).toHaveTextContent(t.error);
        // Without a known role nothing of the owner's is offered, and nothing waits forever.
        expect(screen.getByText(t.ownerOnly)).toBeInTheDocument();
        expect(screen.queryByText(t.loading)).toBeNull();
      } else {
        expect(await screen.findByRole('heading', { name: t.roleHelp })).toBeInTheDocument();
        expect(screen.getByRole('link', { name: t.fleetWorkspace })).toHaveAttribute(
          'href',
          '#/home',
        );
        expect(screen.queryByText(t.ownerOnly)).toBeNull();
        const shownRow = screen.getByRole('form', { name: 'driver@org-b.example' });
        expect(shownRow.closest('[aria-hidden], [style*="content-visibility"]')).toBeNull();
        expect(
          screen.queryByRole('form', { name: 'driver@org-a.example', hidden: true }),
        ).toBeNull();
      }
    },
  );
});

describe('notifications tab', () => {
  it.each([
    ['viewer', true],
    ['billing', true],
    ['dispatcher', false],
  ])('a %s is told that the owner manages the settings: %s', async (role, told) => {
    const selected = vi.fn();
    renderShell(
      testEnvironment(memberBackend({ 'org-a': role, 'org-b': role }), {
        selectWorkspaceOrganization: selected,
      }),
      'notifications',
    );
    // The membership has been read once the organisation is announced.
    await waitFor(() => expect(selected).toHaveBeenCalled());
    expect(screen.queryByText(t.ownerOnly) !== null).toBe(told);
  });
});
