import { fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { HEAVY_TEST_TIMEOUT_MS } from '../domain/test-support';
import { TeamList, TeamPanel } from './TeamPanel';
import type { TeamMember } from './organization';
import { accountTexts } from './texts';

const t = accountTexts.en;

// Pages of a dozen rows are typed into and drawn again; leave room for a busy machine.
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

function member(index: number, extra: Partial<TeamMember> = {}): TeamMember {
  return {
    user_id: `u${index}`,
    email: `m${String(index).padStart(2, '0')}@example.com`,
    role: 'driver',
    active: true,
    can_accept: false,
    ai_enabled: false,
    ...extra,
  };
}

function shownEmails(): string[] {
  // A plain selector: role queries over twelve rows of controls are slow in the test document.
  return [...document.querySelectorAll('form[aria-label]')].map(
    (form) => form.getAttribute('aria-label') ?? '',
  );
}

describe('team list', () => {
  it('pages 13 members and returns to the first page when the search changes', async () => {
    const members = Array.from({ length: 13 }, (_, index) => member(index + 1));
    render(<TeamList members={members} t={t} busy={false} onUpdate={vi.fn()} />);
    expect(shownEmails()).toHaveLength(12);
    expect(screen.getByRole('button', { name: t.previousTeam })).toBeDisabled();
    await userEvent.click(screen.getByRole('button', { name: t.nextTeam }));
    expect(shownEmails()).toEqual(['m13@example.com']);
    expect(screen.getByText('2 / 2')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: t.nextTeam })).toBeDisabled();
    fireEvent.change(screen.getByRole('searchbox', { name: t.teamSearch }), {
      target: { value: 'M1' },
    });
    expect(shownEmails()).toEqual([
      'm10@example.com',
      'm11@example.com',
      'm12@example.com',
      'm13@example.com',
    ]);
    expect(screen.queryByRole('button', { name: t.nextTeam })).toBeNull();
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'M1x' } });
    expect(screen.getByText(t.noMembers)).toBeInTheDocument();
  });
});

describe('member row', () => {
  function renderRow(stored: TeamMember) {
    const onUpdate = vi.fn();
    render(<TeamList members={[stored]} t={t} busy={false} onUpdate={onUpdate} />);
    return { onUpdate, row: within(screen.getByRole('form', { name: stored.email })) };
  }

  it('clears the acceptance right when a dispatcher becomes read-only', async () => {
    const { onUpdate, row } = renderRow(member(1, { role: 'dispatcher', can_accept: true }));
    expect(row.getByRole('checkbox', { name: t.canAccept })).toBeChecked();
    await userEvent.selectOptions(row.getByRole('combobox', { name: t.role }), 'viewer');
    expect(row.queryByRole('checkbox', { name: t.canAccept })).toBeNull();
    await userEvent.click(row.getByRole('button', { name: t.save }));
    expect(onUpdate).toHaveBeenCalledWith({
      p_user: 'u1',
      p_role: 'viewer',
      p_active: true,
      p_accept: false,
      p_ai: false,
    });
  });

  it.each([
    [false, 0],
    [true, 1],
  ])('unticking access asks first (answer %s sends %i changes)', async (answer, sent) => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(answer);
    const { onUpdate, row } = renderRow(member(1, { ai_enabled: true }));
    await userEvent.click(row.getByRole('checkbox', { name: t.active }));
    expect(row.getByRole('checkbox', { name: t.aiEnabled })).toBeDisabled();
    await userEvent.click(row.getByRole('button', { name: t.save }));
    expect(confirm).toHaveBeenCalledWith(t.removeConfirm);
    expect(onUpdate).toHaveBeenCalledTimes(sent);
  });

  it('removes access with the stored role and without acceptance or AI', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const stored = member(2, { role: 'dispatcher', can_accept: true, ai_enabled: true });
    const { onUpdate, row } = renderRow(stored);
    // An unsaved edit of the row does not leak into the removal.
    await userEvent.selectOptions(row.getByRole('combobox', { name: t.role }), 'billing');
    await userEvent.click(row.getByRole('button', { name: t.removeMember }));
    expect(onUpdate).toHaveBeenCalledWith({
      p_user: 'u2',
      p_role: 'dispatcher',
      p_active: false,
      p_accept: false,
      p_ai: false,
    });
  });

  it('restores an inactive member without asking', async () => {
    const confirm = vi.spyOn(window, 'confirm');
    const { onUpdate, row } = renderRow(member(3, { active: false }));
    await userEvent.click(row.getByRole('button', { name: t.restoreMember }));
    expect(confirm).not.toHaveBeenCalled();
    expect(onUpdate).toHaveBeenCalledWith(expect.objectContaining({ p_active: true }));
  });

  it('saves through the handler of the latest render', async () => {
    const first = vi.fn();
    const latest = vi.fn();
    const stored = member(5, { role: 'viewer' });
    const { rerender } = render(
      <TeamList members={[stored]} t={t} busy={false} onUpdate={first} />,
    );
    rerender(<TeamList members={[stored]} t={t} busy={false} onUpdate={latest} />);
    const row = within(screen.getByRole('form', { name: stored.email }));
    await userEvent.click(row.getByRole('button', { name: t.save }));
    expect(first).not.toHaveBeenCalled();
    expect(latest).toHaveBeenCalledWith(
      expect.objectContaining({ p_user: 'u5', p_role: 'viewer' }),
    );
  });

  it('offers an owner nothing to change', () => {
    const { row } = renderRow(member(4, { role: 'owner' }));
    expect(row.getByRole('combobox', { name: t.role })).toBeDisabled();
    expect(row.getByRole('checkbox', { name: t.active })).toBeDisabled();
    expect(row.queryByRole('button', { name: t.removeMember })).toBeNull();
    expect(row.queryByRole('button', { name: t.save })).toBeNull();
  });
});

describe('rows redrawn for new data', () => {
  const dispatcher = member(1, { role: 'dispatcher' });

  it.each([
    ['the same member, read again unchanged', { ...dispatcher }, 'viewer'],
    ['the same member, changed on the server', { ...dispatcher, ai_enabled: true }, 'dispatcher'],
    ['another member in its place', member(2, { role: 'dispatcher' }), 'dispatcher'],
  ])('an unsaved role edit stays only for %s', async (_case, next, shown) => {
    const { rerender } = render(
      <TeamList members={[dispatcher]} t={t} busy={false} onUpdate={vi.fn()} />,
    );
    await userEvent.selectOptions(screen.getByRole('combobox', { name: t.role }), 'viewer');
    rerender(<TeamList members={[next]} t={t} busy={false} onUpdate={vi.fn()} />);
    const row = within(screen.getByRole('form', { name: next.email }));
    expect(row.getByRole('combobox', { name: t.role })).toHaveValue(shown);
  });

  it("carries nothing typed for one organisation over to the next one's team", async () => {
    const panel = (orgId: string, members: TeamMember[]) => (
      <TeamPanel
        orgId={orgId}
        t={t}
        language="en"
        busy={false}
        connected
        members={members}
        invites={[]}
        preparedToken=""
        now={0}
        onInvite={vi.fn()}
        onCopy={vi.fn()}
        onRevoke={vi.fn()}
        onUpdate={vi.fn()}
      />
    );
    const first = Array.from({ length: 13 }, (_, index) => member(index + 1));
    const { rerender } = render(panel('org-a', first));
    await userEvent.type(screen.getByLabelText(t.inviteEmail), 'new@example.com');
    const [inviteRole] = screen.getAllByRole('combobox', { name: t.role });
    await userEvent.selectOptions(inviteRole!, 'billing');
    await userEvent.click(screen.getByRole('button', { name: t.nextTeam }));
    expect(shownEmails()).toEqual(['m13@example.com']);
    rerender(panel('org-b', first));
    expect(screen.getByLabelText(t.inviteEmail)).toHaveValue('');
    expect(screen.getAllByRole('combobox', { name: t.role })[0]).toHaveValue('driver');
    expect(shownEmails()).toHaveLength(12);
  });
});
