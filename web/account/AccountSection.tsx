/**
 * The tab `account`: the member profile, the company areas for owners and dispatchers, adding a
 * company or personal profile and accepting an invitation.
 */
import { useState } from 'react';
import { InviteAccept, ProfileForm, type InvitePreview } from './ProfileForms';
import type { ShellTabProps } from './shell-tab';
import { ForwarderCapabilities } from './ForwarderCapabilities';
import { MemberProfileEditor } from './MemberProfile';

export interface AccountSectionProps extends ShellTabProps {
  rpc: (name: string, params: object) => Promise<unknown>;
}

export function AccountSection(props: AccountSectionProps) {
  const { t, language, organization, access, run, refreshAccount, rpc } = props;
  const role = access?.role;
  const metadata = props.user.user_metadata as { full_name?: unknown; name?: unknown } | undefined;
  const suggested =
    props.organizations.length === 0
      ? String(metadata?.full_name ?? metadata?.name ?? '').slice(0, 160)
      : '';
  const [formKey, setFormKey] = useState(0);
  return (
    <>
      {organization && (
        <MemberProfileEditor
          orgId={organization.id}
          language={language}
          canEdit={role === 'owner'}
        />
      )}
      {organization && (role === 'owner' || role === 'dispatcher') && (
        <ForwarderCapabilities
          orgId={organization.id}
          language={language}
          canEdit={role === 'owner'}
          individual={organization.account_type === 'individual'}
        />
      )}
      <ProfileForm
        key={formKey}
        t={t}
        language={language}
        busy={props.busy}
        connected
        suggestedName={suggested}
        onSave={(input) =>
          void run(async () => {
            const id = (await rpc('lq_register_profile', {
              p_account_type: input.accountType,
              p_registration: input.registration,
              p_name: input.name,
              p_country: input.country,
              p_kind: input.kind,
            })) as string;
            await refreshAccount();
            props.actAs(id);
            setFormKey((value) => value + 1);
          })
        }
      />
      <InviteSection {...props} />
    </>
  );
}

/** The invitation check and acceptance, prefilled with a pending token. */
function InviteSection(props: AccountSectionProps) {
  const { t, run, rpc, refreshAccount } = props;
  const [code, setCode] = useState(props.pendingInvite);
  const [preview, setPreview] = useState<InvitePreview | null>(null);
  return (
    <InviteAccept
      t={t}
      busy={props.busy}
      code={code}
      preview={preview}
      onCode={(next) => {
        setCode(next);
        setPreview(null);
      }}
      onPreview={() =>
        void run(async () => {
          setPreview((await rpc('lq_invite_preview', { p_token: code.trim() })) as InvitePreview);
        }, '')
      }
      onAccept={() =>
        void run(async () => {
          const id = (await rpc('lq_accept_invite', { p_token: code.trim() })) as string;
          props.clearPendingInvite();
          setCode('');
          setPreview(null);
          await refreshAccount();
          props.actAs(id);
        })
      }
    />
  );
}
