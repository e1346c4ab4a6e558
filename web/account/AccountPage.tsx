/**
 * The account area: sign-in and sign-up, and for a signed-in member the acting organisation with
 * its tabs (profile, exchange, team, verification, messages, jobs, notifications, AI credits and
 * the reviewers' queue). Every button runs through one action runner; the data of the acting
 * organisation is loaded per organisation and late answers are dropped.
 */
import {
  ArrowLeftRight,
  Bell,
  ClipboardCheck,
  LogOut,
  MessageSquare,
  ShieldCheck,
  Sparkles,
  Truck,
  User as UserIcon,
  Users,
  type LucideIcon,
} from 'lucide-react';
import { Suspense, memo, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { User } from '@supabase/supabase-js';
import type { UiLanguage } from '../i18n/language';
import { parseAccountRoute } from '../shell/app/routes';
import { CLOUD_NOT_CONNECTED, authRedirectUrl } from '../shell/backend';
import { NATIVE_AUTH_EVENT, desktopCallback } from '../shell/desktop/native-auth';
import { useActionRunner } from './actions';
import { AccountTab } from './AccountTabs';
import { AuthForm, type AuthSubmission } from './AuthForm';
import { signInWithGoogle, signOutAccount, type AuthMode } from './auth';
import { useAccountEnvironment } from './environment';
import { memberTypeTexts } from './member-texts';
import {
  chooseActingOrganization,
  loadOrgAccess,
  loadOrganizations,
  type OrgAccess,
  type Organization,
} from './organization';
import { SHELL_TABS, type ShellTab, type ShellTabProps } from './shell-tab';
import { accountTexts, type AccountTextKey, type AccountTexts } from './texts';
import { loadReviewQueue, type ReviewFilter, type VerificationRequest } from './verification';
import { LegalLinksView, PilotProgrammeView } from './views';
import './account.css';

export interface AccountShellProps {
  language: UiLanguage;
  /** The segment after `#/account/`, query included ("" for `#/account`). */
  initialTab: string;
}

const TAB_ICONS: Readonly<Record<ShellTab, LucideIcon>> = {
  account: UserIcon,
  exchange: ArrowLeftRight,
  team: Users,
  verification: ShieldCheck,
  messages: MessageSquare,
  operations: Truck,
  notifications: Bell,
  ai: Sparkles,
  review: ClipboardCheck,
};

const PREVIEW_TEXT: Partial<Record<ShellTab, AccountTextKey>> = {
  operations: 'operationsIntro',
  ai: 'creditsInfo',
  verification: 'verificationIntro',
  messages: 'privacy',
  exchange: 'privacy',
};
const PREVIEW_HINT: Partial<Record<ShellTab, AccountTextKey>> = {
  ai: 'paymentPending',
  verification: 'privateDocuments',
};

interface LoadedAccess {
  orgId: string;
  userId: string;
  value: OrgAccess;
}

interface TabBarProps {
  t: AccountTexts;
  tab: ShellTab;
  reviewer: boolean;
  onSelect: (tab: ShellTab) => void;
}

const TabBar = memo(function TabBar({ t, tab, reviewer, onSelect }: TabBarProps) {
  return (
    <nav className="account-tabs">
      {SHELL_TABS.filter((name) => name !== 'review' || reviewer).map((name) => {
        const Icon = TAB_ICONS[name];
        return (
          <button
            key={name}
            type="button"
            aria-pressed={tab === name}
            onClick={() => onSelect(name)}
          >
            <Icon aria-hidden="true" />
            {t[name]}
          </button>
        );
      })}
    </nav>
  );
});

interface OrganizationChoiceProps {
  label: string;
  language: UiLanguage;
  organizations: Organization[];
  acting: string;
  disabled: boolean;
  onChoose: (orgId: string) => void;
}

/**
 * "Active company / profile": shows a choice at once, while the shell switches its tabs to the
 * chosen organisation behind it; follows the acting organisation whenever that changes.
 */
function OrganizationChoice(props: OrganizationChoiceProps) {
  const { acting } = props;
  const [shown, setShown] = useState({ acting, value: acting });
  const value = shown.acting === acting ? shown.value : acting;
  return (
    <label>
      {props.label}
      <select
        value={value}
        disabled={props.disabled}
        onChange={(event) => {
          const next = event.currentTarget.value;
          // The choice first: its first request is handed to the browser before the page
          // draws anything for it.
          props.onChoose(next);
          setShown({ acting, value: next });
        }}
      >
        {props.organizations.map((org) => (
          <option key={org.id} value={org.id}>
            {org.name} · {memberTypeTexts[props.language][org.account_type ?? 'business']}
          </option>
        ))}
      </select>
    </label>
  );
}

function replaceWithAccount(): void {
  window.history.replaceState(window.history.state, '', `${window.location.pathname}#/account`);
}

function authQuery(): string {
  return new URLSearchParams(window.location.search).get('auth') ?? '';
}

export default function AccountShell({ language, initialTab }: AccountShellProps) {
  const env = useAccountEnvironment();
  const client = env.client;
  const t = accountTexts[language];
  const runner = useActionRunner(t);
  const { run, showError } = runner;
  const [route] = useState(() => parseAccountRoute(initialTab));
  const [tab, setTab] = useState<ShellTab>(route.tab);
  const [user, setUser] = useState<User | null>(null);
  const [loading, setLoading] = useState(client !== null);
  const [mode, setMode] = useState<AuthMode>(() =>
    authQuery() === 'recovery' ? 'recovery' : 'login',
  );
  const [organizations, setOrganizations] = useState<Organization[]>([]);
  const [acting, setActing] = useState('');
  const [reviewer, setReviewer] = useState(false);
  const [loaded, setLoaded] = useState<LoadedAccess | null>(null);
  // The organisation whose data could not be read: its tabs stop waiting for it.
  const [failed, setFailed] = useState<{ orgId: string; userId: string } | null>(null);
  const [queue, setQueue] = useState<VerificationRequest[]>([]);
  const [reviewFilter, setReviewFilter] = useState<ReviewFilter>('pending');
  const [pendingInvite, setPendingInvite] = useState(() => (client ? env.takePendingInvite() : ''));
  const [thread, setThread] = useState<{ orgId: string; id: string } | null>(null);

  const userId = user?.id ?? '';
  const confirmedAt = user?.email_confirmed_at ?? '';
  // What the running loads compare their answers against.
  const latest = useRef({ userId: '', acting: '', pendingInvite: '' });
  // A load of the organisation data started by a choice, until the data effect takes it.
  const early = useRef<{ orgId: string; userId: string; load: Promise<OrgAccess> } | null>(null);
  // The organisation whose membership was just read, for the workspace to learn about.
  const announce = useRef<{ orgId: string; userId: string } | null>(null);
  useEffect(() => {
    latest.current = { userId, acting, pendingInvite };
  });

  const access =
    loaded && loaded.orgId === acting && loaded.userId === userId ? loaded.value : null;
  const role = access?.role ?? '';
  const accessPending =
    access === null && !(failed && failed.orgId === acting && failed.userId === userId);
  const linksWorkspace = (value: OrgAccess | null | undefined) =>
    value?.role === 'owner' || value?.role === 'dispatcher';
  // While another organisation's role is read, the link to the fleet workspace shown for the last
  // one keeps its place unseen: the bar does not close up and open again around it.
  const keepsWorkspaceLink =
    accessPending && loaded !== null && loaded.userId === userId && linksWorkspace(loaded.value);
  const selectedThread = thread && thread.orgId === acting ? thread.id : '';

  const clearOrganizationData = useCallback(() => {
    setOrganizations([]);
    setActing('');
    setLoaded(null);
    setReviewer(false);
    setQueue([]);
    setThread(null);
  }, []);

  // Creation: the desktop sign-in hand-off, failed sign-in returns and the session itself.
  useEffect(() => {
    if (!client) return;
    let live = true;
    if (env.desktop) {
      env.listenForNativeAuth().catch(() => {
        if (live) showError(t.googleCancelled);
      });
    }
    const onNativeAuth = (event: Event) => {
      if ((event as CustomEvent<{ error?: unknown } | null>).detail?.error === true) {
        showError(t.googleCancelled);
      }
    };
    window.addEventListener(NATIVE_AUTH_EVENT, onNativeAuth);
    // The provider reports a refusal in the query or in the hash read as a query string.
    const hash = window.location.hash.slice(1);
    const hashQuery = hash.includes('?') ? hash.slice(hash.indexOf('?') + 1) : hash;
    if (
      new URLSearchParams(window.location.search).has('error') ||
      new URLSearchParams(hashQuery).has('error')
    ) {
      queueMicrotask(() => showError(t.googleCancelled));
      replaceWithAccount();
    }
    const { data: subscription } = client.auth.onAuthStateChange((event, session) => {
      if (!live) return;
      setUser(session?.user ?? null);
      setLoading(false);
      if (event === 'PASSWORD_RECOVERY') setMode('recovery');
      if (!session) {
        env.clearListingPrefill();
        clearOrganizationData();
        setPendingInvite(env.takePendingInvite());
      }
    });
    const callback = authQuery() === 'callback';
    client.auth.getUser().then(
      ({ data, error }) => {
        if (!live) return;
        setUser(data.user ?? null);
        setLoading(false);
        if (data.user && callback) replaceWithAccount();
        if (error && callback) {
          showError(t.googleCancelled);
          replaceWithAccount();
        }
      },
      () => {
        if (!live) return;
        setLoading(false);
        showError(t.authError);
      },
    );
    return () => {
      live = false;
      subscription.subscription.unsubscribe();
      window.removeEventListener(NATIVE_AUTH_EVENT, onNativeAuth);
    };
    // Created once per shell: the workspace application re-creates the shell for a new route.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client]);

  // The user's organisations and the acting one, once the e-mail is confirmed.
  useEffect(() => {
    if (!client || !userId || !confirmedAt) return;
    let live = true;
    loadOrganizations(client).then(
      ({ organizations: list, reviewer: reviews }) => {
        if (!live) return;
        setOrganizations(list);
        setReviewer(reviews);
        setActing((current) =>
          chooseActingOrganization(list, {
            routeOrg: route.org,
            current,
            preferred: env.preferredOrganization(userId),
          }),
        );
      },
      () => live && showError(t.error),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client, userId, confirmedAt]);

  // Everything the tabs show for the acting organisation.
  useEffect(() => {
    if (!client || !userId || !acting) return;
    let live = true;
    const started = early.current;
    early.current = null;
    const load =
      started && started.orgId === acting && started.userId === userId
        ? started.load
        : loadOrgAccess(client, acting, userId);
    load.then(
      (value) => {
        if (!live) return;
        setLoaded({ orgId: acting, userId, value });
        announce.current = { orgId: acting, userId };
        if (value.role === 'driver' && !latest.current.pendingInvite) setTab('operations');
        if (
          route.tab === 'messages' &&
          route.resource &&
          value.threads.some((label) => label.id === route.resource)
        ) {
          setThread({ orgId: acting, id: route.resource });
        }
      },
      () => {
        if (!live) return;
        setFailed({ orgId: acting, userId });
        showError(t.error);
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client, userId, acting]);

  // The rest of the page follows the chosen organisation once its tabs are drawn: the workspace
  // re-reads its own context then, instead of drawing along with the tabs.
  useEffect(() => {
    const next = announce.current;
    announce.current = null;
    if (next) env.selectWorkspaceOrganization(next.userId, next.orgId);
  }, [env, loaded]);

  /** Reloads the organisations and the acting one's data for the user it started with. */
  const refreshAccount = useCallback(
    async (status?: ReviewFilter) => {
      const started = { ...latest.current };
      if (!client || !started.userId) return;
      const stale = () =>
        latest.current.userId !== started.userId || latest.current.acting !== started.acting;
      const list = await loadOrganizations(client);
      if (stale()) return;
      setOrganizations(list.organizations);
      setReviewer(list.reviewer);
      if (started.acting && !list.organizations.some((org) => org.id === started.acting)) {
        const next = list.organizations[0]?.id ?? '';
        latest.current = { ...latest.current, acting: next };
        setActing(next);
        setLoaded(null);
        setThread(null);
        env.selectWorkspaceOrganization(started.userId, next);
        return;
      }
      if (!started.acting) {
        const first = list.organizations[0]?.id ?? '';
        if (first) {
          latest.current = { ...latest.current, acting: first };
          setActing(first);
        }
      } else {
        const value = await loadOrgAccess(client, started.acting, started.userId);
        if (stale()) return;
        setLoaded({ orgId: started.acting, userId: started.userId, value });
      }
      if (list.reviewer) {
        const requests = await loadReviewQueue(client, status ?? reviewFilter);
        if (stale()) return;
        setQueue(requests);
      }
    },
    [client, env, reviewFilter],
  );

  /** Makes an organisation acting right away (a new profile or an accepted invitation). */
  const actAs = useCallback(
    (orgId: string) => {
      // The chosen organisation's reads start with the choice, not after the page has drawn
      // the cleared tab: the data effect takes this load over.
      const current = latest.current;
      if (client && current.userId && orgId && orgId !== current.acting) {
        const load = loadOrgAccess(client, orgId, current.userId);
        load.catch(() => undefined);
        early.current = { orgId, userId: current.userId, load };
      }
      latest.current = { ...current, acting: orgId };
      // The cleared tabs are drawn once the membership read is on its way (its request goes
      // out a step ahead of any render), and before its answer can arrive: the tab that stays
      // is hidden rather than taken down, so this costs little.
      setFailed(null);
      setActing(orgId);
    },
    [client],
  );

  function auth() {
    if (!client) throw new Error(CLOUD_NOT_CONNECTED);
    return client.auth;
  }

  function submitAuth(form: AuthSubmission) {
    const redirect = authRedirectUrl('callback');
    const mismatch = () => {
      if (form.password !== form.confirm) throw new Error('password_mismatch');
    };
    const steps: Record<AuthMode, [() => Promise<void>, string]> = {
      signup: [
        async () => {
          mismatch();
          const { error } = await auth().signUp({
            email: form.email,
            password: form.password,
            options: { emailRedirectTo: redirect },
          });
          if (error) throw error;
        },
        t.checkEmail,
      ],
      reset: [
        async () => {
          const { error } = await auth().resetPasswordForEmail(form.email, {
            redirectTo: authRedirectUrl('recovery'),
          });
          if (error) throw error;
        },
        t.checkEmail,
      ],
      recovery: [
        async () => {
          mismatch();
          const { error } = await auth().updateUser({ password: form.password });
          if (error) throw error;
          setMode('login');
          replaceWithAccount();
        },
        t.saved,
      ],
      login: [
        async () => {
          const { error } = await auth().signInWithPassword({
            email: form.email,
            password: form.password,
          });
          if (error) throw error;
        },
        t.saved,
      ],
    };
    if (!client) return;
    const [action, success] = steps[form.mode];
    void run(action, success);
  }

  function startGoogle() {
    void run(
      () =>
        signInWithGoogle({
          client,
          backendOrigin: env.backendOrigin,
          publishableKey: env.publishableKey,
          fetch: env.fetch,
          desktop: env.desktop,
          redirectTo: env.desktop ? desktopCallback : authRedirectUrl('callback'),
          openNativeSignIn: env.openNativeSignIn,
          navigate: env.navigate,
        }),
      '',
    );
  }

  function signOut() {
    void run(async () => {
      if (!client) return;
      await signOutAccount({
        userId,
        loadPushRevoker: env.loadPushRevoker,
        loadEvidenceClearer: env.loadEvidenceClearer,
        signOut: () => client.auth.signOut(),
      });
      setMode('login');
    }, '');
  }

  function resendConfirmation() {
    void run(async () => {
      const { error } = await auth().resend({
        type: 'signup',
        email: user?.email ?? '',
        options: { emailRedirectTo: authRedirectUrl('callback') },
      });
      if (error) throw error;
    }, t.checkEmail);
  }

  function selectTab(next: ShellTab) {
    setTab(next);
    runner.clearTexts();
    if (next === 'review') void run(() => refreshAccount(), '');
  }
  // The tab bar keeps one handler, so the shell's other renders (a load, a busy action) leave
  // the bar and its icons alone.
  const selectTabNow = useRef(selectTab);
  useEffect(() => {
    selectTabNow.current = selectTab;
  });
  const onSelectTab = useCallback((next: ShellTab) => selectTabNow.current(next), []);

  const currentOrg = organizations.find((org) => org.id === acting) ?? null;
  const accountType = currentOrg?.account_type ?? 'business';
  const driverView = role === 'driver' && tab === 'operations';
  const showTabs = !driverView && (!client || (user !== null && mode !== 'recovery'));

  let body: ReactNode;
  if (!client && tab !== 'account') {
    body = (
      <section className="tab-preview">
        <h2>{t[tab]}</h2>
        <p>{t[PREVIEW_TEXT[tab] ?? 'ownerOnly']}</p>
        <p className="hint">{t[PREVIEW_HINT[tab] ?? 'disconnectedText']}</p>
      </section>
    );
  } else if (loading) {
    body = <p>{t.loading}</p>;
  } else if (!user || mode === 'recovery') {
    body = (
      <AuthForm
        t={t}
        mode={mode}
        busy={runner.busy}
        connected={client !== null}
        email={user?.email ?? ''}
        pendingInvite={pendingInvite !== ''}
        onMode={(next) => {
          setMode(next);
          runner.clearTexts();
        }}
        onSubmit={submitAuth}
        onGoogle={startGoogle}
      />
    );
  } else if (user.email_confirmed_at) {
    const tabProps: ShellTabProps = {
      tab,
      t,
      language,
      user,
      route,
      organization: currentOrg,
      organizations,
      access,
      accessPending,
      previousAccess:
        accessPending && loaded && loaded.userId === userId
          ? { orgId: loaded.orgId, value: loaded.value }
          : null,
      reviewer,
      queue,
      reviewFilter,
      busy: runner.busy,
      run,
      showError,
      refreshAccount,
      actAs,
      pendingInvite,
      clearPendingInvite: () => {
        env.clearPendingInvite();
        setPendingInvite('');
      },
      setReviewFilter,
      selectedThread,
      selectThread: (id) => setThread({ orgId: acting, id }),
      setTab: selectTab,
    };
    body = (
      <>
        {!driverView && (
          <div className="context-bar">
            {linksWorkspace(access) && <a href="#/home">{t.fleetWorkspace}</a>}
            {keepsWorkspaceLink && (
              <span className="context-bar-kept" aria-hidden="true">
                {t.fleetWorkspace}
              </span>
            )}
            <span>
              {user.email} <span className="tag">{t.confirmed}</span>
            </span>
            {organizations.length > 0 && (
              <OrganizationChoice
                label={t.organization}
                language={language}
                organizations={organizations}
                acting={acting}
                disabled={runner.busy}
                onChoose={actAs}
              />
            )}
            {tab !== 'operations' && (
              <button
                type="button"
                disabled={runner.busy}
                onClick={() => void run(() => refreshAccount(), '')}
              >
                {t.refresh}
              </button>
            )}
          </div>
        )}
        {!driverView && currentOrg && (
          <span className="tag">{memberTypeTexts[language][accountType]}</span>
        )}
        {tab !== 'account' && !currentOrg ? (
          <p className="warning">{t.noOrg}</p>
        ) : (
          <AccountTab {...tabProps} />
        )}
      </>
    );
  } else {
    body = (
      <section className="unconfirmed">
        <p>{t.unconfirmed}</p>
        <button type="button" disabled={runner.busy} onClick={resendConfirmation}>
          {t.resend}
        </button>
      </section>
    );
  }

  return (
    <main className="account-shell">
      {!driverView && (
        <Suspense fallback={null}>
          <LegalLinksView language={language} />
        </Suspense>
      )}
      {driverView ? (
        <header className="driver-bar">
          <strong>{currentOrg?.name}</strong>
          <button type="button" className="text" onClick={() => selectTab('account')}>
            {t.driverSettings}
          </button>
          <button type="button" className="text" onClick={() => selectTab('notifications')}>
            {t.notifications}
          </button>
        </header>
      ) : (
        <header>
          <h1>{t.title}</h1>
          <p>{t.subtitle}</p>
          {user && (
            <button type="button" disabled={runner.busy} onClick={signOut}>
              <LogOut aria-hidden="true" /> {t.signout}
            </button>
          )}
        </header>
      )}
      {showTabs && <TabBar t={t} tab={tab} reviewer={reviewer} onSelect={onSelectTab} />}
      {!client && (
        <section className="notice">
          <h2>{t.disconnected}</h2>
          <p>{t.disconnectedText}</p>
        </section>
      )}
      {runner.error && <p role="alert">{runner.error}</p>}
      {runner.success && <p role="status">{runner.success}</p>}
      {tab === 'account' && !driverView && (
        <Suspense fallback={null}>
          <PilotProgrammeView language={language} />
        </Suspense>
      )}
      {body}
    </main>
  );
}
