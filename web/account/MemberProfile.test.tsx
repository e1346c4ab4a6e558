import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { answer, ExchangeNetwork, lost, type Reply } from '../exchange/published/test-network';
import { AccountEnvironmentContext, PAGE_ACCOUNT_ENVIRONMENT } from './environment';
import { ForwarderCapabilities } from './ForwarderCapabilities';
import { MemberCard, MemberProfileCard, MemberProfileEditor } from './MemberProfile';
import { companyAreaTexts, memberProfileTexts, memberTypeTexts } from './member-texts';
import type { MemberProfileData } from './member-profile';
import { ProfileForm } from './ProfileForms';
import { FakeBackend, testEnvironment } from './test-backend';
import { PROFILE } from './test-shell';
import { accountTexts } from './texts';

const p = memberProfileTexts.en;

function withBackend(backend: FakeBackend, node: React.ReactNode) {
  return render(
    <AccountEnvironmentContext.Provider value={testEnvironment(backend)}>
      {node}
    </AccountEnvironmentContext.Provider>,
  );
}

describe('member card', () => {
  it('shows no rating for a profile without published reviews', () => {
    const data = {
      ...PROFILE,
      reputation: { count: 0, average: 4.5, reviews: [] },
    } as MemberProfileData;
    render(<MemberCard data={data} language="en" />);
    expect(screen.queryByText(/4\.5/)).toBeNull();
    expect(screen.getAllByText('No published reviews yet.', { exact: false })).not.toHaveLength(0);
  });

  it('shows the badges that are earned and the service areas', () => {
    const data = {
      ...PROFILE,
      services: ['sea', 'door_door'],
      verification: { verified: true, identity: true, company: false, vehicle: true },
      reputation: { count: 2, average: 4.5, reviews: [] },
    } as MemberProfileData;
    render(<MemberCard data={data} language="en" />);
    expect(screen.getByText(p.verified)).toBeInTheDocument();
    expect(screen.getByText(p.identity)).toBeInTheDocument();
    expect(screen.queryByText(p.company)).toBeNull();
    expect(screen.getByText(/Sea, Door to door/)).toBeInTheDocument();
    expect(screen.getAllByText('4.5/5 (2)', { exact: false })).not.toHaveLength(0);
  });

  it.each([
    ['Alpha Beta Gamma', 'AB'],
    ['Solo', 'S'],
  ])('draws %j without portrait as %j', (name, initials) => {
    render(<MemberCard data={{ ...PROFILE, name } as MemberProfileData} language="en" />);
    expect(screen.getByTestId('member-initials')).toHaveTextContent(initials);
  });
});

describe('member card of another organisation', () => {
  /** The card over the real client library, with the profile answered by `reply`. */
  function renderCard(reply: () => Reply) {
    const network = new ExchangeNetwork();
    network.functions.set('lq_member_profile', reply);
    render(
      <AccountEnvironmentContext.Provider
        value={{ ...PAGE_ACCOUNT_ENVIRONMENT, client: network.client }}
      >
        <MemberProfileCard orgId="org-b" language="en" name="Beta Transport" />
      </AccountEnvironmentContext.Provider>,
    );
    return network;
  }

  const failure = (status: number, code: string, message = code): Reply => ({
    status,
    body: { code, message, details: null, hint: null },
  });

  it.each<[string, () => Reply]>([
    ['a refused privilege (403)', () => failure(403, '42501', 'member_required')],
    ['a refusal of the backend function', () => failure(400, 'P0001', 'organisation_not_found')],
    ['an id the backend cannot read', () => failure(400, '22P02', 'invalid input syntax')],
  ])('after %s shows the name and that the profile is not available', async (_case, reply) => {
    const network = renderCard(reply);
    expect(await screen.findByText(p.unavailable)).toBeInTheDocument();
    expect(screen.getByText('Beta Transport')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByText(p.failure, { exact: false })).toBeNull();
    expect(screen.queryByRole('button', { name: p.retry })).toBeNull();
    expect(network.calls('lq_member_profile')).toEqual([{ p_org: 'org-b' }]);
  });

  it.each<[string, () => Reply]>([
    ['a lost connection', lost],
    ['an unreachable database (503)', () => failure(503, 'PGRST001', 'Database client error')],
    ['a statement time-out (504)', () => failure(504, '57014', 'canceling statement')],
    ['a server fault (500)', () => failure(500, 'XX000', 'internal error')],
  ])('after %s shows the connection failure, and the retry loads the card', async (_, reply) => {
    let attempts = 0;
    const network = renderCard(() => (++attempts === 1 ? reply() : answer(PROFILE)));
    expect(await screen.findByRole('alert')).toHaveTextContent(p.failure);
    expect(screen.queryByText(p.unavailable)).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: p.retry }));
    expect(await screen.findByText(p.pending)).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(network.calls('lq_member_profile')).toHaveLength(2);
  });
});

describe('member profile editor', () => {
  it('sends a description of spaces as typed but shows and counts none', async () => {
    const backend = new FakeBackend();
    backend.functions.set('lq_member_profile', () => ({
      data: { ...PROFILE, version: 7 },
      error: null,
    }));
    backend.functions.set('lq_save_member_profile', () => ({ data: 8, error: null }));
    withBackend(backend, <MemberProfileEditor orgId="org-a" language="en" canEdit />);
    await userEvent.type(await screen.findByLabelText(p.bio), '   ');
    await userEvent.click(screen.getByRole('button', { name: p.save }));
    expect(await screen.findByText(p.saved)).toBeInTheDocument();
    expect(backend.argsOf('lq_save_member_profile')).toEqual([
      { p_org: 'org-a', p_avatar: '', p_bio: '   ', p_version: 7 },
    ]);
    expect(screen.getByText(`${p.completion}: 60%`, { exact: false })).toBeInTheDocument();
    expect(screen.getByText(p.missingBio)).toBeInTheDocument();
  });

  it('shows the failure on a refused save and keeps the loaded profile', async () => {
    const backend = new FakeBackend();
    backend.functions.set('lq_member_profile', () => ({ data: PROFILE, error: null }));
    backend.functions.set('lq_save_member_profile', () => ({
      data: null,
      error: { message: 'profile_changed' },
    }));
    withBackend(backend, <MemberProfileEditor orgId="org-a" language="en" canEdit />);
    await userEvent.click(await screen.findByRole('button', { name: p.save }));
    expect(await screen.findByRole('alert')).toHaveTextContent(p.failure);
    expect(screen.getByText(PROFILE.name, { selector: 'strong' })).toBeInTheDocument();
  });

  it('offers no form without the right to edit', async () => {
    const backend = new FakeBackend();
    backend.functions.set('lq_member_profile', () => ({ data: PROFILE, error: null }));
    withBackend(backend, <MemberProfileEditor orgId="org-a" language="en" canEdit={false} />);
    expect(await screen.findByText(p.readonly)).toBeInTheDocument();
    expect(screen.queryByLabelText(p.bio)).toBeNull();
  });
});

describe('company areas', () => {
  it('offers an individual only road with all four scopes and saves the ticked lists', async () => {
    const backend = new FakeBackend();
    backend.functions.set('lq_forwarder_settings', (args) =>
      'p_modes' in args
        ? { data: null, error: null }
        : { data: { modes: ['road'], scopes: [] }, error: null },
    );
    withBackend(backend, <ForwarderCapabilities orgId="org-b" language="en" canEdit individual />);
    const road = await screen.findByRole('checkbox', { name: 'Road' });
    expect(road).toBeChecked();
    expect(screen.getAllByRole('checkbox').map((box) => box.parentElement?.textContent)).toEqual([
      'Road',
      'Door to door',
      'Door to terminal',
      'Terminal to door',
      'Terminal to terminal',
    ]);
    await userEvent.click(screen.getByRole('checkbox', { name: 'Terminal to door' }));
    await userEvent.click(screen.getByRole('button', { name: 'Save service areas' }));
    expect(await screen.findByText('Service areas saved.')).toBeInTheDocument();
    expect(backend.argsOf('lq_forwarder_settings').at(-1)).toEqual({
      p_org: 'org-b',
      p_modes: ['road'],
      p_scopes: ['terminal_door'],
    });
  });

  it('shows no form after a failed load and loads again on retry', async () => {
    const backend = new FakeBackend();
    const answers = [
      { data: null, error: { message: 'permission denied' } },
      { data: { modes: [], scopes: [] }, error: null },
    ];
    backend.functions.set('lq_forwarder_settings', () => answers.shift()!);
    withBackend(backend, <ForwarderCapabilities orgId="org-a" language="en" canEdit={false} />);
    const alert = await screen.findByRole('alert');
    expect(screen.queryByRole('checkbox')).toBeNull();
    await userEvent.click(within(alert).getByRole('button', { name: companyAreaTexts.en.retry }));
    await waitFor(() => expect(screen.getAllByRole('checkbox')).toHaveLength(9));
    expect(screen.getAllByRole('checkbox')[0]).toBeDisabled();
  });
});

describe('adding a profile', () => {
  const t = accountTexts.en;

  it('asks an individual for no registration and offers no agent kind', async () => {
    const onSave = vi.fn();
    render(
      <ProfileForm
        t={t}
        language="de"
        busy={false}
        connected
        suggestedName="Ana"
        onSave={onSave}
      />,
    );
    expect(screen.getByLabelText(t.country)).toHaveValue('DE');
    expect(screen.getByLabelText(memberTypeTexts.de.registration)).toBeRequired();
    await userEvent.selectOptions(
      screen.getByRole('combobox', { name: new RegExp(memberTypeTexts.de.type) }),
      'individual',
    );
    expect(screen.queryByLabelText(memberTypeTexts.de.registration)).toBeNull();
    const kinds = within(screen.getByRole('combobox', { name: t.kind })).getAllByRole('option');
    expect(kinds.map((option) => option.getAttribute('value'))).toEqual(['customer', 'carrier']);
    await userEvent.clear(screen.getByLabelText(t.country));
    await userEvent.type(screen.getByLabelText(t.country), 'rs');
    await userEvent.click(screen.getByRole('button', { name: t.create }));
    expect(onSave).toHaveBeenCalledWith({
      accountType: 'individual',
      registration: '',
      name: 'Ana',
      country: 'RS',
      kind: 'customer',
    });
  });
});
