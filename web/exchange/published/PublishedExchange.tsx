/**
 * The exchange tab of the account area: the shared board of published listings, publishing a
 * draft of the fleet workspace, and the listing detail. Owners and dispatchers act; every other
 * role browses. Actions run one at a time behind a guard set synchronously; each clears the
 * error and status lines first and shows one of them when it ends.
 */
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Listing, ListingPhoto } from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import { useAccountEnvironment } from '../../account/environment';
import type { CompanyAreas } from '../../account/member-profile';
import type { AccountType, MemberRole } from '../../account/organization';
import { CLOUD_NOT_CONNECTED } from '../../shell/backend';
import { BoardSection } from './BoardSection';
import { readListing, readVerificationScore, type OpenedListing } from './detail';
import { usePublishedEnvironment } from './environment';
import { ListingDetail } from './ListingDetail';
import {
  actionFailureText,
  isActingRole,
  isListingId,
  publishableDrafts,
  vehicleTypesOf,
  type VehicleTypes,
} from './publish';
import { PublishSection, type PublishOutcome } from './PublishSection';
import { PUBLISHED_EXCHANGE_TEXTS } from './texts';
import { loadCargoPhotos, uploadCargoPhoto } from './upload';
import './published.css';

export interface PublishedExchangeProps {
  userId: string;
  orgId: string;
  /** The organisation's account type. */
  accountType: AccountType;
  /** The member's role in the organisation. */
  role: MemberRole | '';
  language: UiLanguage;
  /** The account area switches to the conversation. */
  onThread: (threadId: string) => unknown;
  /** A listing id from an alert route, or ''. */
  initialListing: string;
}

// The matcher's code loads when an acting member first sees the board.
const LoadMatcherView = lazy(() => import('../ai/LoadMatcher'));

type AreasState =
  { status: 'loading' | 'failed'; areas: null } | { status: 'ready'; areas: CompanyAreas };

const ALL_AREAS: CompanyAreas = Object.freeze({ modes: [], scopes: [] }) as CompanyAreas;

interface Drafts {
  drafts: Listing[];
  vehicles: VehicleTypes;
}

function threadIdOf(answer: unknown): string {
  if (typeof answer === 'string' && answer !== '') return answer;
  const id = (answer as { id?: unknown } | null)?.id;
  if (typeof id === 'string' && id !== '') return id;
  throw new Error('invalid_thread');
}

export default function PublishedExchange(props: PublishedExchangeProps) {
  const { userId, orgId, accountType, role, language, onThread } = props;
  const { client } = useAccountEnvironment();
  const env = usePublishedEnvironment();
  const t = PUBLISHED_EXCHANGE_TEXTS[language];
  const acting = isActingRole(role);

  const [areasRound, setAreasRound] = useState(0);
  // The answer of the latest areas load, by its key; another key means "loading".
  const [areasLoad, setAreasLoad] = useState<{ key: string; areas: CompanyAreas | null }>({
    key: '',
    areas: null,
  });
  const areasKey = `${orgId}:${areasRound}`;
  let areas: AreasState = { status: 'ready', areas: ALL_AREAS };
  if (acting) {
    if (areasLoad.key !== areasKey) areas = { status: 'loading', areas: null };
    else if (areasLoad.areas) areas = { status: 'ready', areas: areasLoad.areas };
    else areas = { status: 'failed', areas: null };
  }
  const [drafts, setDrafts] = useState<Drafts>({ drafts: [], vehicles: new Map() });
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [error, setError] = useState('');
  const [status, setStatus] = useState('');
  const [opened, setOpened] = useState<OpenedListing | null>(null);
  const opening = useRef(0);
  const live = useRef(true);
  const photoJob = useRef<{ cancel: () => void } | null>(null);
  const refreshBoard = useRef<() => void>(() => undefined);
  const keepRefresh = useCallback((refresh: () => void) => {
    refreshBoard.current = refresh;
  }, []);
  const publishStorage = useMemo(() => ({ storage: env.storage }), [env]);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      // Late detail answers are ignored and a running photo preparation stops.
      opening.current += 1;
      photoJob.current?.cancel();
    };
  }, []);

  // Company areas: acting members wait for them before the board loads.
  useEffect(() => {
    if (!acting) return undefined;
    let current = true;
    const settle = (value: CompanyAreas | null) => {
      if (current) setAreasLoad({ key: areasKey, areas: value });
    };
    const read = client
      ? client.rpc('lq_forwarder_settings', { p_org: orgId })
      : Promise.reject(new Error(CLOUD_NOT_CONNECTED));
    read.then(
      ({ data, error: failure }) => {
        if (failure) {
          settle(null);
          return;
        }
        const value = (data ?? {}) as Partial<CompanyAreas>;
        settle({
          modes: Array.isArray(value.modes) ? value.modes : [],
          scopes: Array.isArray(value.scopes) ? value.scopes : [],
        });
      },
      () => settle(null),
    );
    return () => {
      current = false;
    };
  }, [client, orgId, acting, areasKey]);

  // The drafts of the workspace document on this device.
  useEffect(() => {
    if (!acting) return undefined;
    let current = true;
    env.readWorkspace().then(
      (document) =>
        current &&
        setDrafts({ drafts: publishableDrafts(document), vehicles: vehicleTypesOf(document) }),
      () => current && setDrafts({ drafts: [], vehicles: new Map() }),
    );
    return () => {
      current = false;
    };
  }, [env, acting]);

  const run = useCallback(
    async (action: () => Promise<unknown>) => {
      if (busyRef.current) return;
      busyRef.current = true;
      setBusy(true);
      setError('');
      setStatus('');
      try {
        const text = await action();
        if (live.current && typeof text === 'string') setStatus(text);
      } catch (failure) {
        if (live.current) setError(actionFailureText(failure, language));
      } finally {
        busyRef.current = false;
        if (live.current) setBusy(false);
      }
    },
    [language],
  );

  /**
   * Reads a listing and shows it at once; the review score and the photos follow in the
   * background. Answers of an earlier opening are ignored.
   */
  const openDetail = useCallback(
    async (id: string) => {
      opening.current += 1;
      const mine = opening.current;
      const current = () => live.current && opening.current === mine;
      const row = await readListing(client, id);
      if (!current()) return;
      setOpened({
        row,
        photoCount: null,
        photos: [],
        photosLoading: true,
        photosFailed: false,
        score: null,
      });
      const update = (change: Partial<OpenedListing>) => {
        if (current()) setOpened((shown) => (shown ? { ...shown, ...change } : shown));
      };
      readVerificationScore(client, row.org_id).then(
        (score) => update({ score }),
        () => undefined,
      );
      loadCargoPhotos(row.id, client).then(
        ({ photos, failed, count }) =>
          update({ photos, photosFailed: failed, photoCount: count, photosLoading: false }),
        () => update({ photosFailed: true, photosLoading: false }),
      );
    },
    [client],
  );

  // An alert route opens its listing once at start.
  useEffect(() => {
    if (!isListingId(props.initialListing)) return;
    openDetail(props.initialListing).catch(() => {
      if (live.current) setError(t.failure);
    });
    // Only the route the view was opened with counts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  function closeDetail() {
    opening.current += 1;
    setOpened(null);
  }

  async function send(name: string, args: Record<string, unknown>): Promise<unknown> {
    if (!client) throw new Error(CLOUD_NOT_CONNECTED);
    const { data, error: failure } = await client.rpc(name, args);
    if (failure) throw failure;
    return data;
  }

  const upload = (listingId: string, photo: ListingPhoto) =>
    uploadCargoPhoto(listingId, photo, client);

  async function published(outcome: PublishOutcome): Promise<string> {
    refreshBoard.current();
    await openDetail(outcome.listingId);
    return outcome.photoFailed ? t.photoPartial : t.published;
  }

  const askListing = (listingId: string) =>
    run(async () => {
      const answer = await send('lq_open_thread', { p_listing: listingId, p_org: orgId });
      await onThread(threadIdOf(answer));
    });

  const current = opened;
  const detail = current && (
    <ListingDetail
      opened={current}
      orgId={orgId}
      language={language}
      acting={acting}
      busy={busy}
      onBack={closeDetail}
      onAsk={() => void askListing(current.row.id)}
      onThread={(threadId) => onThread(threadId)}
      onUpload={(file) =>
        void run(async () => {
          const job = env.preparePhoto(file);
          photoJob.current = job;
          let photo: ListingPhoto;
          try {
            photo = await job.promise;
          } finally {
            photoJob.current = null;
          }
          await upload(current.row.id, photo);
          await openDetail(current.row.id);
        })
      }
      onRemovePhoto={(photoId) =>
        void run(async () => {
          await send('lq_remove_photo', { p_listing: current.row.id, p_photo: photoId });
          await openDetail(current.row.id);
        })
      }
      onCloseListing={() =>
        void run(async () => {
          await send('lq_close_listing', {
            p_listing: current.row.id,
            p_version: current.row.version,
          });
          await openDetail(current.row.id);
          refreshBoard.current();
        })
      }
      onServiceChanged={() => {
        refreshBoard.current();
        void openDetail(current.row.id).catch(() => live.current && setError(t.failure));
      }}
    />
  );

  return (
    <section className="published-exchange">
      {error && <p role="alert">{error}</p>}
      {status && <p role="status">{status}</p>}
      {detail}
      <BoardSection
        hidden={current !== null}
        userId={userId}
        orgId={orgId}
        accountType={accountType}
        language={language}
        acting={acting}
        busy={busy}
        areas={areas.areas}
        areasFailed={areas.status === 'failed'}
        onRetryAreas={() => setAreasRound((round) => round + 1)}
        onRefreshReady={keepRefresh}
        onOpen={(id) =>
          void run(async () => {
            await openDetail(id);
          })
        }
        onAsk={(id) => void askListing(id)}
        onThread={(threadId) => onThread(threadId)}
      >
        {!acting && <p className="hint">{t.readOnly}</p>}
        {acting && (
          <Suspense fallback={null}>
            <LoadMatcherView
              orgId={orgId}
              userId={userId}
              language={language}
              onOpen={(id) =>
                void run(async () => {
                  await openDetail(id);
                })
              }
            />
          </Suspense>
        )}
        {acting && (
          <PublishSection
            userId={userId}
            orgId={orgId}
            accountType={accountType}
            language={language}
            drafts={drafts.drafts}
            vehicles={drafts.vehicles}
            busy={busy}
            run={run}
            send={send}
            upload={upload}
            onPublished={published}
            storage={publishStorage}
          />
        )}
      </BoardSection>
    </section>
  );
}
