import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { FakeBackend, testEnvironment, type Answer } from './test-backend';
import { USER, memberBackend, renderShell } from './test-shell';
import { accountTexts } from './texts';

const t = accountTexts.en;

function pressed(): string {
  // The tab bar; the legal links are a navigation of their own above it.
  const nav = screen
    .getAllByRole('navigation')
    .find((element) => element.classList.contains('account-tabs'));
  if (!nav) throw new Error('no tab bar');
  return within(nav)
    .getAllByRole('button')
    .filter((button) => button.getAttribute('aria-pressed') === 'true')
    .map((button) => button.textContent ?? '')
    .join();
}

describe('route reading', () => {
  it.each([
    ['', t.account],
    ['team', t.account],
    ['verification', t.account],
    ['a'.repeat(72), t.account],
    ['exchange?resource=l1', t.exchange],
    ['messages?org=org-b', t.messages],
    ['notifications', t.notifications],
    ['ai', t.ai],
  ])('%s opens on the tab %s', async (segment, label) => {
    renderShell(testEnvironment(memberBackend()), segment);
    await screen.findByText(USER.email);
    expect(pressed()).toBe(label);
  });

  it('prefers the route organisation and selects its thread once it is listed', async () => {
    const selected = vi.fn();
    renderShell(
      testEnvironment(memberBackend(), {
        preferredOrganization: () => 'org-a',
        selectWorkspaceOrganization: selected,
      }),
      'messages?org=org-b&resource=thread-of-org-b',
    );
    await waitFor(() => expect(selected).toHaveBeenCalledWith('u1', 'org-b'));
    expect(screen.getByRole('combobox', { name: t.organization })).toHaveValue('org-b');
  });
});

describe('organisation choice', () => {
  it.each([
    ['the remembered organisation', 'org-b', 'org-b'],
    ['the first when the remembered one is not listed', 'gone', 'org-a'],
  ])('lands on %s', async (_case, remembered, expected) => {
    const backend = memberBackend();
    renderShell(testEnvironment(backend, { preferredOrganization: () => remembered }));
    await waitFor(() =>
      expect(screen.getByRole('combobox', { name: t.organization })).toHaveValue(expected),
    );
  });

  it('drops the answer for an organisation that is no longer acting', async () => {
    const backend = memberBackend();
    let releaseA: (answer: Answer) => void = () => undefined;
    backend.tables.set('lq_members', (query) => {
      const org = query.filters.find(([column]) => column === 'org_id')?.[2];
      if (org === 'org-a') return new Promise<Answer>((resolve) => (releaseA = resolve));
      return { data: { role: 'viewer', can_accept: false }, error: null };
    });
    const selected = vi.fn();
    renderShell(testEnvironment(backend, { selectWorkspaceOrganization: selected }));
    const select = await screen.findByRole('combobox', { name: t.organization });
    await userEvent.selectOptions(select, 'org-b');
    await waitFor(() => expect(selected).toHaveBeenCalledWith('u1', 'org-b'));
    await act(async () => releaseA({ data: { role: 'owner', can_accept: true }, error: null }));
    expect(selected).not.toHaveBeenCalledWith('u1', 'org-a');
    // The viewer's tab content stays: the late owner answer did not replace it.
    await userEvent.click(screen.getByRole('button', { name: t.team }));
    expect(screen.getByText(t.ownerOnly)).toBeInTheDocument();
  });

  it("reads the chosen organisation's data once per choice", async () => {
    const backend = memberBackend();
    const selected = vi.fn();
    renderShell(testEnvironment(backend, { selectWorkspaceOrganization: selected }));
    const select = await screen.findByRole('combobox', { name: t.organization });
    await waitFor(() => expect(selected).toHaveBeenCalledWith('u1', 'org-a'));
    const reads = (org: string, table: string) =>
      backend.calls.filter(
        (call) =>
          call.name === table &&
          JSON.stringify(call.args).includes(`"${org}"`) &&
          (call.kind === 'table' || call.kind === 'rpc'),
      ).length;
    for (const [org, times] of [
      ['org-b', 1],
      ['org-a', 2],
      ['org-b', 2],
    ] as const) {
      await userEvent.selectOptions(select, org);
      await waitFor(() => expect(selected).toHaveBeenLastCalledWith('u1', org));
      expect([reads(org, 'lq_members'), reads(org, 'lq_verification_summary')]).toEqual([
        times,
        times,
      ]);
    }
  });

  it('moves a driver to the jobs unless an invitation is pending', async () => {
    const roles = { 'org-a': 'driver', 'org-b': 'driver' };
    const plain = renderShell(testEnvironment(memberBackend(roles)));
    await screen.findByRole('button', { name: t.driverSettings });
    plain.unmount();
    const token = 'a'.repeat(72);
    renderShell(testEnvironment(memberBackend(roles), { takePendingInvite: () => token }));
    await screen.findByText(USER.email);
    await waitFor(() => expect(screen.getByLabelText(t.inviteCode)).toHaveValue(token));
    expect(screen.queryByRole('button', { name: t.driverSettings })).toBeNull();
  });
});

describe('sign-in form', () => {
  function signedOut() {
    const backend = new FakeBackend();
    return backend;
  }

  it('sends one sign-in for two quick clicks', async () => {
    const backend = signedOut();
    let release: () => void = () => undefined;
    backend.auth.signInWithPassword = () =>
      new Promise((resolve) => (release = () => resolve({ data: {}, error: null })));
    renderShell(testEnvironment(backend));
    await userEvent.type(await screen.findByLabelText(t.email), 'ana@example.com');
    await userEvent.type(screen.getByLabelText(t.password), 'x');
    const form = screen.getByLabelText(t.password).closest('form')!;
    // Two submissions in the same task, before the busy state can render.
    act(() => {
      form.requestSubmit();
      form.requestSubmit();
    });
    await act(async () => release());
    expect(backend.names('auth')).toEqual(['signInWithPassword']);
    expect(await screen.findByRole('status')).toHaveTextContent(t.saved);
  });

  it.each([
    ['login', 1, 128],
    ['signup', 12, 128],
  ])('in %s takes passwords of %i to %i characters', async (mode, min, max) => {
    const backend = signedOut();
    renderShell(testEnvironment(backend));
    if (mode === 'signup')
      await userEvent.click(await screen.findByRole('button', { name: t.signup }));
    const password = await screen.findByLabelText(t.password);
    expect(password).toHaveAttribute('minlength', String(min));
    expect(password).toHaveAttribute('maxlength', String(max));
  });

  it('refuses differing passwords in sign-up and sends nothing', async () => {
    const backend = signedOut();
    renderShell(testEnvironment(backend));
    await userEvent.click(await screen.findByRole('button', { name: t.signup }));
    await userEvent.type(screen.getByLabelText(t.email), 'ana@example.com');
    await userEvent.type(screen.getByLabelText(t.password), 'twelve-chars-1');
    await userEvent.type(screen.getByLabelText(t.confirm), 'twelve-chars-2');
    await userEvent.click(screen.getAllByRole('button', { name: t.signup }).at(-1)!);
    expect(await screen.findByRole('alert')).toHaveTextContent(t.mismatch);
    expect(backend.names('auth')).toEqual([]);
  });

  it('does not send a sign-up password of 11 characters', async () => {
    const backend = signedOut();
    renderShell(testEnvironment(backend));
    await userEvent.click(await screen.findByRole('button', { name: t.signup }));
    await userEvent.type(screen.getByLabelText(t.email), 'ana@example.com');
    await userEvent.type(screen.getByLabelText(t.password), 'a'.repeat(11));
    await userEvent.type(screen.getByLabelText(t.confirm), 'a'.repeat(11));
    screen.getByLabelText(t.password).closest('form')!.requestSubmit();
    expect(backend.names('auth')).toEqual([]);
  });
});

describe('sign-out', () => {
  it('revokes push, clears evidence, then signs out even when the first two fail', async () => {
    const backend = memberBackend();
    const order: string[] = [];
    backend.auth.signOut = async () => {
      order.push('signOut');
      backend.emit('SIGNED_OUT', null);
      return { data: {}, error: null };
    };
    renderShell(
      testEnvironment(backend, {
        loadPushRevoker: async () => async () => {
          order.push('push');
          throw new Error('push_unavailable');
        },
        loadEvidenceClearer: async () => (userId) => {
          order.push(`evidence:${userId}`);
          throw new Error('storage');
        },
      }),
    );
    await userEvent.click(await screen.findByRole('button', { name: t.signout }));
    expect(order).toEqual(['push', 'evidence:u1', 'signOut']);
    expect(await screen.findByRole('heading', { name: t.login })).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('keeps the user signed in and says why when the backend refuses', async () => {
    const backend = memberBackend();
    backend.auth.signOut = async () => ({ data: {}, error: { message: 'Failed to fetch' } });
    renderShell(testEnvironment(backend));
    await userEvent.click(await screen.findByRole('button', { name: t.signout }));
    expect(await screen.findByRole('alert')).toHaveTextContent(t.networkError);
    expect(screen.getByText(USER.email)).toBeInTheDocument();
  });
});

describe('returning from a sign-in link', () => {
  it.each([
    ['a refused sign-in', '/app?error=access_denied#/account', null, t.googleCancelled],
    ['a refusal in the hash', '/app#error=server_error', null, t.googleCancelled],
    ['a completed sign-in', '/app?auth=callback', USER, ''],
    ['a callback without session', '/app?auth=callback', null, t.googleCancelled],
  ])('after %s the address is #/account without a query', async (_case, address, user, alert) => {
    window.history.replaceState(null, '', address);
    const backend = memberBackend();
    backend.user = user;
    if (!user) {
      const client = backend.client();
      backend.client = () =>
        Object.assign(client, {
          auth: {
            ...client.auth,
            getUser: async () => ({
              data: { user: null },
              error: { message: 'Auth session missing!' },
            }),
          },
        });
    }
    renderShell(testEnvironment(backend));
    if (alert) expect(await screen.findByRole('alert')).toHaveTextContent(alert);
    else await screen.findByText(USER.email);
    expect(window.location.pathname + window.location.search + window.location.hash).toBe(
      '/app#/account',
    );
    window.history.replaceState(null, '', '/');
  });
});
