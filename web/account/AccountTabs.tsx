/**
 * The content of each account tab for a member with a confirmed e-mail, and the actions behind
 * its forms (each through the shell's action runner, ending with a refresh where the data moved).
 */
import { Suspense, memo, useState } from 'react';
import { CLOUD_NOT_CONNECTED } from '../shell/backend';
import { AccountSection } from './AccountSection';
import { useAccountEnvironment } from './environment';
import { TeamPanel, type TeamPanelProps } from './TeamPanel';
import { AiCredits, ReviewQueue, VerificationPanel, type ReviewDecision } from './Verification';
import { downloadVerificationDocument, submitVerification } from './verification';
import {
  AlertSettingsView,
  DealsPanelView,
  ListingAssistantView,
  NotificationsView,
  OperationsView,
  PublishedExchangeView,
} from './views';
import type { ShellTabProps } from './shell-tab';

/**
 * The team panel, which the shell's renders leave alone while it is kept hidden for the same
 * team: its handlers cannot be reached there, and the rows are redrawn once the panel shows
 * again.
 */
const KeptTeamPanel = memo(
  function KeptTeamPanel({ kept: _kept, ...panel }: TeamPanelProps & { kept: boolean }) {
    return <TeamPanel {...panel} />;
  },
  (before, after) =>
    after.kept &&
    before.orgId === after.orgId &&
    before.members === after.members &&
    before.invites === after.invites,
);

export function AccountTab(props: ShellTabProps) {
  const env = useAccountEnvironment();
  const client = env.client;
  const { t, language, access, organization, run, refreshAccount } = props;
  const orgId = organization?.id ?? '';
  const userId = props.user.id;
  const role = access?.role;
  const owner = role === 'owner';
  const [prepared, setPrepared] = useState<{ orgId: string; token: string } | null>(null);
  const loadingText = <p>{t.loading}</p>;
  const refreshQuietly = () => refreshAccount().catch(() => props.showError(t.error));

  function connected() {
    if (!client) throw new Error(CLOUD_NOT_CONNECTED);
    return client;
  }

  async function rpc(name: string, params: object): Promise<unknown> {
    const client = connected();
    const { data, error } = await client.rpc(name, params);
    if (error) throw error;
    return data;
  }

  switch (props.tab) {
    case 'account':
      return <AccountSection {...props} rpc={rpc} />;
    case 'exchange':
      return (
        <Suspense key={orgId} fallback={loadingText}>
          <PublishedExchangeView
            userId={userId}
            initialListing={props.route.tab === 'exchange' ? props.route.resource : ''}
            orgId={orgId}
            accountType={organization?.account_type ?? 'business'}
            role={role ?? ''}
            language={language}
            onThread={(threadId) => {
              void refreshQuietly();
              props.selectThread(threadId);
              props.setTab('messages');
            }}
          />
        </Suspense>
      );
    case 'team': {
      // While another organisation's data is read, the owner's rows drawn last stay in the
      // document, hidden behind the loading text, and are redrawn for the new data.
      const kept =
        props.accessPending && props.previousAccess?.value.role === 'owner'
          ? props.previousAccess
          : null;
      if (props.accessPending && !kept) return loadingText;
      const team = kept ? kept.value : owner ? access : null;
      if (!team) return <p>{t.ownerOnly}</p>;
      const teamOrg = kept ? kept.orgId : orgId;
      return (
        <>
          {kept && loadingText}
          {/* The kept rows are skipped by the browser's rendering but keep their style and
              layout, so showing them again for the new team redoes only what changed. Skipped
              contents take no focus and no clicks, and they are hidden from assistive
              technology as well. (`inert` would restyle every row, on the path of the
              membership answer.) The wrapper stays either way, so that the panel is never built
              anew for it. */}
          <div
            className="team-keeper"
            aria-hidden={kept ? true : undefined}
            style={kept ? { contentVisibility: 'hidden' } : undefined}
          >
            <KeptTeamPanel
              kept={kept !== null}
              orgId={teamOrg}
              t={t}
              language={language}
              busy={props.busy}
              connected={client !== null}
              members={team.members}
              invites={team.invites}
              preparedToken={prepared?.orgId === teamOrg ? prepared.token : ''}
              now={env.now()}
              onInvite={(email, inviteRole) =>
                void run(async () => {
                  const answer = (await rpc('lq_invite', {
                    p_org: teamOrg,
                    p_email: email,
                    p_role: inviteRole,
                  })) as { token?: string } | null;
                  setPrepared({ orgId: teamOrg, token: answer?.token ?? '' });
                  await refreshAccount();
                }, t.inviteReady)
              }
              onCopy={(text) => void run(() => navigator.clipboard.writeText(text), t.copied)}
              onRevoke={(id) =>
                void run(async () => {
                  await rpc('lq_revoke_invite', { p_id: id });
                  await refreshAccount();
                })
              }
              onUpdate={(change) =>
                void run(async () => {
                  await rpc('lq_update_member', { p_org: teamOrg, ...change });
                  await refreshAccount();
                })
              }
            />
          </div>
        </>
      );
    }
    case 'verification':
      return (
        <VerificationPanel
          t={t}
          language={language}
          individual={organization?.account_type === 'individual'}
          owner={owner}
          busy={props.busy}
          connected={client !== null}
          userId={userId}
          reviewer={props.reviewer}
          summary={access?.summary ?? null}
          requests={access?.requests ?? []}
          now={env.now()}
          onSubmit={async (input) => {
            let done = false;
            await run(async () => {
              await submitVerification(connected(), { ...input, userId, orgId, newId: env.newId });
              done = true;
              await refreshAccount();
            });
            return done;
          }}
          onDownload={(request) =>
            void run(() => downloadVerificationDocument(connected(), request), '')
          }
        />
      );
    case 'review':
      return (
        <ReviewQueue
          t={t}
          busy={props.busy}
          filter={props.reviewFilter}
          queue={props.queue}
          onFilter={(filter) => {
            props.setReviewFilter(filter);
            void run(() => refreshAccount(filter), '');
          }}
          onDownload={(request) =>
            void run(() => downloadVerificationDocument(connected(), request), '')
          }
          onDecide={(decision: ReviewDecision) => {
            if (decision.reason.length < 3) return;
            void run(async () => {
              if (decision.action === 'revoke') {
                await rpc('lq_verification_revoke', {
                  p_id: decision.id,
                  p_reason: decision.reason,
                });
              } else {
                await rpc('lq_verification_review', {
                  p_id: decision.id,
                  p_approve: decision.action === 'approve',
                  p_reason: decision.reason,
                  p_valid_until: decision.validUntil,
                });
              }
              await refreshAccount();
            });
          }}
        />
      );
    case 'messages':
      return (
        <Suspense key={orgId} fallback={loadingText}>
          <DealsPanelView
            orgId={orgId}
            userId={userId}
            language={language}
            threads={access?.threads ?? []}
            threadId={props.selectedThread}
            onSelect={props.selectThread}
            onRefresh={refreshQuietly}
            canAccept={access?.canAccept ?? false}
            onOperations={() => props.setTab('operations')}
            role={role}
          />
        </Suspense>
      );
    case 'operations':
      if (!role) return null;
      return (
        <Suspense key={`${orgId}:${userId}`} fallback={loadingText}>
          <OperationsView
            initialJob={props.route.tab === 'operations' ? props.route.resource : ''}
            orgId={orgId}
            userId={userId}
            role={role}
            language={language}
          />
        </Suspense>
      );
    case 'notifications':
      if (props.accessPending) return loadingText;
      if (role !== 'owner' && role !== 'dispatcher' && role !== 'driver') {
        return <p>{t.ownerOnly}</p>;
      }
      return (
        <Suspense fallback={loadingText}>
          <AlertSettingsView
            org={orgId}
            userId={userId}
            language={language}
            commercial={role === 'owner' || role === 'dispatcher'}
          />
          <NotificationsView
            key={`${userId}:${orgId}`}
            org={orgId}
            userId={userId}
            language={language}
            onJobs={() => props.setTab('operations')}
          />
        </Suspense>
      );
    case 'ai':
      return (
        <>
          <AiCredits
            t={t}
            busy={props.busy}
            connected={client !== null}
            owner={owner}
            wallet={access?.wallet ?? null}
            now={new Date(env.now())}
            onLimit={(limit) =>
              void run(async () => {
                await rpc('lq_ai_limit', { p_org: orgId, p_limit: limit });
                await refreshAccount();
              })
            }
          />
          <Suspense key={orgId} fallback={loadingText}>
            <ListingAssistantView
              orgId={orgId}
              language={language}
              enabled={access?.seat ?? false}
              onDone={refreshQuietly}
            />
          </Suspense>
        </>
      );
  }
}
