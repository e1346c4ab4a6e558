/**
 * The forms of the account tab that every signed-in member has: adding a company or personal
 * profile, and checking and accepting a team invitation.
 */
import { useState, type FormEvent } from 'react';
import type { UiLanguage } from '../i18n/language';
import { memberTypeTexts } from './member-texts';
import type { AccountType, MemberRole, OrgKind } from './organization';
import type { AccountTexts } from './texts';

export interface ProfileInput {
  accountType: AccountType;
  registration: string;
  name: string;
  country: string;
  kind: OrgKind;
}

export interface ProfileFormProps {
  t: AccountTexts;
  language: UiLanguage;
  busy: boolean;
  connected: boolean;
  /** The name to start from (only while the user has no organisation). */
  suggestedName: string;
  onSave: (input: ProfileInput) => void;
}

export function ProfileForm({
  t,
  language,
  busy,
  connected,
  suggestedName,
  onSave,
}: ProfileFormProps) {
  const types = memberTypeTexts[language];
  const [accountType, setAccountType] = useState<AccountType>('business');
  const [kind, setKind] = useState<OrgKind>('customer');
  const individual = accountType === 'individual';
  const kinds: readonly OrgKind[] = individual
    ? ['customer', 'carrier']
    : ['customer', 'carrier', 'agent'];

  function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    const data = new FormData(event.currentTarget);
    onSave({
      accountType,
      registration: individual ? '' : String(data.get('registration') ?? '').trim(),
      name: String(data.get('name') ?? '').trim(),
      country: String(data.get('country') ?? '')
        .trim()
        .toUpperCase(),
      kind: individual && kind === 'agent' ? 'customer' : kind,
    });
  }

  return (
    <form className="profile-form" onSubmit={submit}>
      <h2>{t.createOrg}</h2>
      <label>
        {types.type}
        <select
          value={accountType}
          onChange={(event) => {
            const next = event.currentTarget.value as AccountType;
            setAccountType(next);
            if (next === 'individual' && kind === 'agent') setKind('customer');
          }}
        >
          <option value="business">{types.business}</option>
          <option value="individual">{types.individual}</option>
        </select>
        <small>{individual ? types.hint : types.foreign}</small>
      </label>
      <label>
        {t.name}
        <input
          name="name"
          required
          minLength={2}
          maxLength={160}
          defaultValue={suggestedName.slice(0, 160)}
        />
      </label>
      <label>
        {t.country}
        <input
          name="country"
          required
          pattern="[A-Za-z]{2}"
          maxLength={2}
          defaultValue={language === 'de' ? 'DE' : 'RS'}
        />
      </label>
      {!individual && (
        <label>
          {types.registration}
          <input name="registration" required maxLength={100} />
        </label>
      )}
      <label>
        {t.kind}
        <select value={kind} onChange={(event) => setKind(event.currentTarget.value as OrgKind)}>
          {kinds.map((choice) => (
            <option key={choice} value={choice}>
              {t[choice]}
            </option>
          ))}
        </select>
      </label>
      <button type="submit" disabled={busy || !connected}>
        {busy ? t.busy : t.create}
      </button>
    </form>
  );
}

export interface InvitePreview {
  organization: string;
  role: MemberRole;
}

export interface InviteAcceptProps {
  t: AccountTexts;
  busy: boolean;
  code: string;
  preview: InvitePreview | null;
  onCode: (code: string) => void;
  onPreview: () => void;
  onAccept: () => void;
}

export function InviteAccept({
  t,
  busy,
  code,
  preview,
  onCode,
  onPreview,
  onAccept,
}: InviteAcceptProps) {
  return (
    <section className="invite-accept">
      <h2>{t.acceptInvite}</h2>
      <label>
        {t.inviteCode}
        <textarea
          rows={3}
          maxLength={100}
          value={code}
          onChange={(event) => onCode(event.currentTarget.value)}
        />
      </label>
      <button type="button" disabled={busy || code.trim() === ''} onClick={onPreview}>
        {t.previewInvite}
      </button>
      {preview && (
        <div className="invite-preview">
          <p>
            <strong>{preview.organization}</strong> {t.role}: {t[preview.role]}
          </p>
          <button type="button" disabled={busy} onClick={onAccept}>
            {t.acceptInvite}
          </button>
        </div>
      )}
    </section>
  );
}
