/**
 * The owner's team tab: the role help, invitations (prepare, copy, list, revoke) and the member
 * list with its changes.
 */
import { memo, useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import type { UiLanguage } from '../i18n/language';
import { inviteLink } from '../shell/app/routes';
import {
  ASSIGNABLE_ROLES,
  TEAM_PAGE_SIZE,
  accessTogglePayload,
  memberSavePayload,
  saveRemovesAccess,
  teamPage,
  type Invite,
  type MemberEdit,
  type MemberRole,
  type MemberUpdate,
  type TeamMember,
} from './organization';
import type { AccountTexts } from './texts';

const DATE_LOCALES: Readonly<Record<UiLanguage, string>> = {
  sr: 'sr-Latn',
  de: 'de-DE',
  en: 'en-GB',
};

// Building a date format loads the locale's data, which costs more than drawing the whole
// invitation list: one per language for the page's lifetime.
const dateFormats = new Map<UiLanguage, Intl.DateTimeFormat>();

function inviteDates(language: UiLanguage): Intl.DateTimeFormat {
  let format = dateFormats.get(language);
  if (!format) {
    format = new Intl.DateTimeFormat(DATE_LOCALES[language], { dateStyle: 'medium' });
    dateFormats.set(language, format);
  }
  return format;
}

export interface TeamMemberRowProps {
  member: TeamMember;
  t: AccountTexts;
  busy: boolean;
  onSave: (role: MemberRole, active: boolean, accept: boolean, ai: boolean) => void;
}

/** What a member's row shows before it is edited: the stored state. */
function storedEdit(member: TeamMember): MemberEdit {
  return {
    role: member.role,
    active: member.active,
    accept: member.can_accept,
    ai: member.ai_enabled,
  };
}

/** The stored state of a member that an edit was made on. */
function memberKey(member: TeamMember): string {
  return [member.user_id, member.role, member.active, member.can_accept, member.ai_enabled].join(
    ':',
  );
}

/**
 * One member with the edit state of its role, access, acceptance right and AI seat. A page
 * draws twelve of these at once when an organisation's data arrive, so a row keeps its texts in
 * as few nodes as it can. An edit belongs to the stored state it was made on: when the row is
 * given another member, or its member has changed on the server, it shows the stored state again.
 */
export function TeamMemberRow({ member, t, busy, onSave }: TeamMemberRowProps) {
  const owner = member.role === 'owner';
  const stored = memberKey(member);
  const [draft, setDraft] = useState(() => ({ of: stored, edit: storedEdit(member) }));
  const edit = draft.of === stored ? draft.edit : storedEdit(member);
  const setEdit = (next: MemberEdit) => setDraft({ of: stored, edit: next });
  const roles: readonly MemberRole[] = owner ? ['owner'] : ASSIGNABLE_ROLES;

  function save(event: FormEvent) {
    event.preventDefault();
    if (saveRemovesAccess(member, edit) && !window.confirm(t.removeConfirm)) return;
    onSave(edit.role, edit.active, edit.accept, edit.ai);
  }

  function toggleAccess() {
    if (member.active && !window.confirm(t.removeConfirm)) return;
    const change = accessTogglePayload('', member);
    onSave(change.p_role, change.p_active, change.p_accept, change.p_ai);
  }

  return (
    <li className="team-member">
      <form onSubmit={save} aria-label={member.email}>
        <p>
          <strong>{member.email}</strong>
          {` ${t[member.role]} · ${member.active ? t.active : t.removedMember}`}
        </p>
        <fieldset disabled={busy}>
          <label>
            {t.role}
            <select
              value={edit.role}
              disabled={owner}
              onChange={(event) =>
                setEdit({ ...edit, role: event.currentTarget.value as MemberRole, accept: false })
              }
            >
              {roles.map((role) => (
                <option key={role} value={role}>
                  {t[role]}
                </option>
              ))}
            </select>
          </label>
          <label>
            <input
              type="checkbox"
              checked={edit.active}
              disabled={owner}
              onChange={(event) => setEdit({ ...edit, active: event.currentTarget.checked })}
            />
            {t.active}
          </label>
          {edit.role === 'dispatcher' && (
            <label>
              <input
                type="checkbox"
                checked={edit.accept}
                disabled={!edit.active}
                onChange={(event) => setEdit({ ...edit, accept: event.currentTarget.checked })}
              />
              {t.canAccept}
            </label>
          )}
          <label>
            <input
              type="checkbox"
              checked={edit.ai}
              disabled={owner || !edit.active}
              onChange={(event) => setEdit({ ...edit, ai: event.currentTarget.checked })}
            />
            {t.aiEnabled}
          </label>
          {/* Owner rows are protected: the backend refuses every change to them. */}
          {!owner && <button type="submit">{t.save}</button>}
          {!owner && (
            <button type="button" className="text" onClick={toggleAccess}>
              {member.active ? t.removeMember : t.restoreMember}
            </button>
          )}
        </fieldset>
      </form>
    </li>
  );
}

export interface TeamListProps {
  /** The organisation listed: a search or page of one is not carried over to the next. */
  orgId?: string;
  members: TeamMember[];
  t: AccountTexts;
  busy: boolean;
  onUpdate: (change: Omit<MemberUpdate, 'p_org'>) => void;
}

interface ListedMemberProps {
  member: TeamMember;
  t: AccountTexts;
  busy: boolean;
  onUpdate: (change: Omit<MemberUpdate, 'p_org'>) => void;
}

/** A row of the list, drawn again only when its member, the texts or the busy state change. */
const ListedMember = memo(function ListedMember({ member, t, busy, onUpdate }: ListedMemberProps) {
  return (
    <TeamMemberRow
      member={member}
      t={t}
      busy={busy}
      onSave={(role, active, accept, ai) => {
        const { p_org: _org, ...change } = memberSavePayload('', member, {
          role,
          active,
          accept,
          ai,
        });
        onUpdate(change);
      }}
    />
  );
});

/** The members found by e-mail, 12 a page. */
export function TeamList({ orgId = '', members, t, busy, onUpdate }: TeamListProps) {
  const [view, setView] = useState({ orgId, search: '', page: 0 });
  const { search, page } = view.orgId === orgId ? view : { search: '', page: 0 };
  const setSearch = (next: string) => setView({ orgId, search: next, page: 0 });
  const setPage = (next: number) => setView({ orgId, search, page: next });
  // The rows keep one handler that calls the latest one given, so that the shell's renders
  // leave rows whose member has not changed alone.
  const latestUpdate = useRef(onUpdate);
  useEffect(() => {
    latestUpdate.current = onUpdate;
  });
  const update = useCallback(
    (change: Omit<MemberUpdate, 'p_org'>) => latestUpdate.current(change),
    [],
  );
  const shown = teamPage(members, search, page);
  return (
    <section className="team-list">
      <input
        type="search"
        aria-label={t.teamSearch}
        placeholder={t.teamSearch}
        value={search}
        onChange={(event) => {
          setSearch(event.currentTarget.value);
        }}
      />
      {shown.matches === 0 ? (
        <p>{t.noMembers}</p>
      ) : (
        <ul>
          {/* Rows are kept by their place on the page: another page or organisation updates
              the drawn rows instead of drawing new ones. */}
          {shown.rows.map((member, slot) => (
            <ListedMember key={slot} member={member} t={t} busy={busy} onUpdate={update} />
          ))}
        </ul>
      )}
      {shown.matches > TEAM_PAGE_SIZE && (
        <p className="pager">
          <button type="button" disabled={shown.page === 0} onClick={() => setPage(shown.page - 1)}>
            {t.previousTeam}
          </button>
          <span>{`${shown.page + 1} / ${shown.pageCount}`}</span>
          <button
            type="button"
            disabled={(shown.page + 1) * TEAM_PAGE_SIZE >= shown.matches}
            onClick={() => setPage(shown.page + 1)}
          >
            {t.nextTeam}
          </button>
        </p>
      )}
    </section>
  );
}

export interface TeamPanelProps {
  /** The organisation whose team is shown: what was typed for one is not carried to the next. */
  orgId: string;
  t: AccountTexts;
  language: UiLanguage;
  busy: boolean;
  connected: boolean;
  members: TeamMember[];
  invites: Invite[];
  preparedToken: string;
  now: number;
  onInvite: (email: string, role: MemberRole) => void;
  onCopy: (text: string) => void;
  onRevoke: (id: string) => void;
  onUpdate: (change: Omit<MemberUpdate, 'p_org'>) => void;
}

export function TeamPanel(props: TeamPanelProps) {
  const { orgId, t, busy } = props;
  const [typed, setTyped] = useState<{ orgId: string; email: string; role: MemberRole }>({
    orgId,
    email: '',
    role: 'driver',
  });
  const { email, role } =
    typed.orgId === orgId ? typed : { email: '', role: 'driver' as MemberRole };
  const setEmail = (next: string) => setTyped({ orgId, email: next, role });
  const setRole = (next: MemberRole) => setTyped({ orgId, email, role: next });
  const open = props.invites
    .filter((invite) => !invite.revoked && !invite.accepted_by)
    .slice(0, 50);
  const dates = inviteDates(props.language);
  return (
    <section className="team-panel">
      <h2>{t.roleHelp}</h2>
      <ul className="hint">
        {(
          [
            'ownerRights',
            'dispatcherRights',
            'driverRights',
            'viewerRights',
            'billingRights',
            'aiRights',
          ] as const
        ).map((key) => (
          <li key={key}>{t[key]}</li>
        ))}
      </ul>
      <h2>{t.invite}</h2>
      <p className="hint">{t.teamHelp}</p>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          props.onInvite(email.trim(), role);
        }}
      >
        <label>
          {t.inviteEmail}
          <input
            type="email"
            required
            maxLength={254}
            value={email}
            onChange={(event) => setEmail(event.currentTarget.value)}
          />
        </label>
        <label>
          {t.role}
          <select
            value={role}
            onChange={(event) => setRole(event.currentTarget.value as MemberRole)}
          >
            {ASSIGNABLE_ROLES.map((choice) => (
              <option key={choice} value={choice}>
                {t[choice]}
              </option>
            ))}
          </select>
        </label>
        <button type="submit" disabled={busy || !props.connected}>
          {busy ? t.busy : t.invite}
        </button>
      </form>
      {props.preparedToken && (
        <div className="invite-ready">
          <p>{t.inviteReady}</p>
          <code>{props.preparedToken}</code>
          <button type="button" disabled={busy} onClick={() => props.onCopy(props.preparedToken)}>
            {t.copy}
          </button>
          <button
            type="button"
            disabled={busy}
            onClick={() => props.onCopy(inviteLink(props.preparedToken))}
          >
            {t.copyInviteLink}
          </button>
        </div>
      )}
      {open.length > 0 && (
        <>
          <h3>{t.pendingInvites}</h3>
          <ul>
            {open.map((invite, slot) => {
              const end = Date.parse(invite.expires_at);
              return (
                <li key={slot}>
                  {`${invite.email} ${t[invite.role]} · ${
                    Number.isNaN(end) || end <= props.now ? t.expired : dates.format(end)
                  } `}
                  <button type="button" disabled={busy} onClick={() => props.onRevoke(invite.id)}>
                    {t.revoke}
                  </button>
                </li>
              );
            })}
          </ul>
        </>
      )}
      <TeamList orgId={orgId} members={props.members} t={t} busy={busy} onUpdate={props.onUpdate} />
    </section>
  );
}
