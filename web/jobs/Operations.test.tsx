import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountEnvironmentContext } from '../account/environment';
import type { MemberRole } from '../account/organization';
import { DealsBackend, TEST_NOW, dealsEnvironment, refused, type Row } from '../deals/test-backend';
import { HEAVY_TEST_TIMEOUT_MS, HEAVY_WAIT_TIMEOUT_MS } from '../domain/test-support';
import { jobListTexts, jobTexts } from '../i18n/job-texts';
import { useJobArea } from './area';
import {
  LIVE_JOB_REFRESH_MS,
  REVIEW_WINDOW_MS,
  dispatchRequestKey,
  type Job,
  type Review,
} from './job-data';
import { ManagementPanel } from './ManagementPanel';
import { JobsArea, type JobDetailProps } from './Operations';
import { ReviewPanel } from './ReviewPanel';

configure({ asyncUtilTimeout: HEAVY_WAIT_TIMEOUT_MS });
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

const t = jobTexts.en;
const ORG = 'org-carrier';
const OTHER_ORG = 'org-shipper';
const USER = 'user-dispatcher';
const KEY = dispatchRequestKey(USER, ORG);
const JOB_ID = '11111111-1111-4111-8111-111111111111';

function jobRow(overrides: Partial<Job> = {}): Job {
  return {
    id: JOB_ID,
    title: 'Tiles Beograd → Novi Sad',
    status: 'assigned',
    version: 4,
    provider_org: ORG,
    driver_id: 'user-driver',
    agreement_id: 'agreement-1',
    vehicle: { label: 'Actros', plate: 'BG-123' },
    cargo: 'Tiles',
    notes: '',
    start_at: '2026-03-16T08:00:00.000Z',
    end_at: '2026-03-16T18:00:00.000Z',
    time_zone: 'Europe/Belgrade',
    completed_at: null,
    ...overrides,
  };
}

const roadBooking: Row = {
  id: 'agreement-road',
  title: 'Pallets to Novi Sad',
  origin: 'Beograd',
  destination: 'Novi Sad',
  provider_org: ORG,
  job_id: null,
  job_status: null,
  public_details: {
    mode: 'road',
    description: 'Pallets',
    fromDate: '2026-03-20',
    untilDate: '2026-03-21',
  },
  details: { origin: { place: 'Zemun' }, destination: { place: 'Novi Sad' } },
};
const seaBooking: Row = {
  ...roadBooking,
  id: 'agreement-sea',
  title: 'Container to Bar',
  origin: 'Bar',
  destination: 'Hamburg',
  public_details: { mode: 'sea' },
};

/** Every load the test detail made: job id and whether it was the live refresh's. */
let loads: Array<{ jobId: string; refresh: boolean }> = [];

/** A job detail of the test's own: loads the job row and reviews and mounts the area's panels. */
function TestDetail({ jobId, onBack }: JobDetailProps) {
  const { registerJobLoader } = useJobArea();
  const [job, setJob] = useState<Job | null>(null);
  const [reviews, setReviews] = useState<Review[]>([]);
  const [backend] = useState(() => currentBackend);
  useEffect(
    () =>
      registerJobLoader(jobId, async (refresh) => {
        loads.push({ jobId, refresh });
        const row = backend.rows('lq_jobs').find((item) => item.id === jobId);
        if (!row) throw Object.assign(new Error('no row'), { code: 'PGRST116' });
        setJob(structuredClone(row) as unknown as Job);
        setReviews(
          backend
            .rows('lq_reviews')
            .filter((item) => item.agreement_id === row.agreement_id) as unknown as Review[],
        );
      }),
    [registerJobLoader, jobId, backend],
  );
  if (!job) return <p>detail loading</p>;
  return (
    <article aria-label="job detail">
      <h3>{job.title}</h3>
      <p>version {job.version}</p>
      <ManagementPanel job={job} />
      <ReviewPanel job={job} reviews={reviews} />
      <button type="button" onClick={onBack}>
        {t.back}
      </button>
    </article>
  );
}

let currentBackend = new DealsBackend();

interface Setup {
  role?: MemberRole;
  jobs?: Job[];
  bookings?: Row[];
  initialJob?: string;
  now?: number;
}

function setup(options: Setup = {}) {
  const backend = new DealsBackend();
  currentBackend = backend;
  const jobs = options.jobs ?? [jobRow()];
  backend.rows('lq_jobs').push(...(jobs as unknown as Row[]));
  backend.functions.set('lq_job_list', () => ({
    data: backend.rows('lq_jobs').map((row) => ({ ...row })),
    error: null,
  }));
  backend.functions.set('lq_dispatch_bookings', () => ({
    data: options.bookings ?? [],
    error: null,
  }));
  backend.functions.set('lq_dispatch_drivers', () => ({
    data: [
      { user_id: USER, email: 'me@carrier.example' },
      { user_id: 'user-driver', email: 'driver@carrier.example' },
      { user_id: 'user-second', email: 'second@carrier.example' },
    ],
    error: null,
  }));
  backend.functions.set('lq_reputation', () => ({
    data: { count: 0, average: 0, reviews: [] },
    error: null,
  }));
  const view = render(
    <AccountEnvironmentContext.Provider
      value={dealsEnvironment(backend, { now: () => options.now ?? TEST_NOW })}
    >
      <JobsArea
        orgId={ORG}
        userId={USER}
        role={options.role ?? 'dispatcher'}
        language="en"
        initialJob={options.initialJob ?? ''}
        detail={TestDetail}
      />
    </AccountEnvironmentContext.Provider>,
  );
  return { backend, view };
}

async function openJob(title = jobRow().title) {
  await userEvent.click(await screen.findByRole('button', { name: new RegExp(title) }));
  return screen.findByRole('article', { name: 'job detail' });
}

function issuePanel() {
  return screen.getByText(t.issue, { selector: 'summary' }).closest('details')!;
}

beforeEach(() => {
  localStorage.clear();
  loads = [];
});
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe('jobs area: the stored request', () => {
  const action = {
    name: 'lq_job_action',
    args: { p_job: JOB_ID, p_request: 'req-1', p_version: 4, p_action: 'issue', p_note: 'Late' },
  };

  it.each([
    [
      'of 140,001 characters',
      JSON.stringify({ version: 1, mutation: action }).padEnd(140_001, ' '),
    ],
    ['of version 2', JSON.stringify({ version: 2, mutation: action })],
    ['with another name', JSON.stringify({ version: 1, mutation: { ...action, name: 'lq_drop' } })],
  ])('ignores an entry %s and lets a new change through', async (_case, stored) => {
    localStorage.setItem(KEY, stored);
    const { backend } = setup();
    const detail = await openJob();
    expect(screen.queryByText(t.pending)).toBeNull();
    fireEvent.click(within(detail).getByText(t.issue, { selector: 'summary' }));
    await userEvent.type(within(issuePanel()).getByRole('textbox'), 'Border queue');
    await userEvent.click(within(issuePanel()).getByRole('button', { name: t.issue }));
    await screen.findByText(t.issueSaved);
    expect(backend.argsOf('lq_job_action')).toHaveLength(1);
  });

  it('shows a stored entry and blocks every other change until it is confirmed', async () => {
    localStorage.setItem(KEY, JSON.stringify({ version: 1, mutation: action }));
    const { backend } = setup();
    expect(screen.getByText(t.pending)).toBeInTheDocument();
    const detail = await openJob();
    fireEvent.click(within(detail).getByText(t.issue, { selector: 'summary' }));
    expect(within(issuePanel()).getByRole('button', { name: t.issue })).toBeDisabled();
    await userEvent.click(screen.getByRole('button', { name: t.retry }));
    await screen.findByText(t.issueSaved);
    expect(backend.argsOf('lq_job_action')).toEqual([action.args]);
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(screen.queryByText(t.pending)).toBeNull();
  });
});

describe('jobs area: job actions', () => {
  it('keeps a change whose answer was lost and sends it again unchanged', async () => {
    const { backend } = setup();
    let answer = { data: null, error: { message: 'TypeError: Failed to fetch' } } as {
      data: unknown;
      error: unknown;
    };
    backend.functions.set('lq_job_action', () => answer);
    const detail = await openJob();
    fireEvent.click(within(detail).getByText(t.issue, { selector: 'summary' }));
    await userEvent.type(within(issuePanel()).getByRole('textbox'), '  Refused pallet  ');
    await userEvent.click(within(issuePanel()).getByRole('button', { name: t.issue }));
    expect(await screen.findByText(t.failure)).toBeInTheDocument();
    expect(screen.getByText(t.pending)).toBeInTheDocument();
    const [first] = backend.argsOf('lq_job_action');
    expect(first).toEqual({
      p_job: JOB_ID,
      p_request: expect.stringMatching(/^[0-9a-f-]{36}$/),
      p_version: 4,
      p_action: 'issue',
      p_stop: null,
      p_driver: null,
      p_note: 'Refused pallet',
    });
    expect(JSON.parse(localStorage.getItem(KEY) ?? '')).toEqual({
      version: 1,
      mutation: { name: 'lq_job_action', args: first },
    });

    answer = { data: null, error: null };
    await userEvent.click(screen.getByRole('button', { name: t.retry }));
    expect(await screen.findByText(t.issueSaved)).toBeInTheDocument();
    expect(backend.argsOf('lq_job_action')).toEqual([first, first]);
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it.each([
    ['job_changed', t.changed],
    ['deal_forbidden', t.failure],
  ])('drops the stored change on the permanent refusal %s', async (word, text) => {
    const { backend } = setup();
    backend.functions.set('lq_job_action', () =>
      refused(word === 'job_changed' ? 'P0001' : '42501', word),
    );
    const detail = await openJob();
    fireEvent.click(within(detail).getByText(t.issue, { selector: 'summary' }));
    await userEvent.type(within(issuePanel()).getByRole('textbox'), 'Border queue');
    await userEvent.click(within(issuePanel()).getByRole('button', { name: t.issue }));
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(screen.queryByText(t.pending)).toBeNull();
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it('changes the driver among the others and cancels through the dialog', async () => {
    const { backend } = setup();
    backend.functions.set('lq_job_action', (args) => {
      const row = backend.rows('lq_jobs')[0]!;
      row.version = Number(row.version) + 1;
      if (args.p_action === 'cancel') row.status = 'cancelled';
      return { data: null, error: null };
    });
    const detail = await openJob();
    fireEvent.click(within(detail).getByText(t.reassign, { selector: 'summary' }));
    const panel = within(detail).getByText(t.reassign, { selector: 'summary' }).closest('details')!;
    const choice = within(panel).getByRole('combobox', { name: t.driver });
    expect([...(choice as HTMLSelectElement).options].map((option) => option.value)).toEqual([
      '',
      USER,
      'user-second',
    ]);
    await userEvent.selectOptions(choice, 'user-second');
    await userEvent.type(within(panel).getByRole('textbox'), 'Driver sick');
    await userEvent.click(within(panel).getByRole('button', { name: t.apply }));
    await screen.findByText(t.recorded);
    expect(await within(detail).findByText('version 5')).toBeInTheDocument();

    await userEvent.click(within(detail).getByRole('button', { name: t.cancelJob }));
    const dialog = screen.getByRole('dialog', { name: t.cancelJob });
    expect(dialog).toHaveTextContent(t.cancelHint);
    await userEvent.type(within(dialog).getByRole('textbox'), 'No cargo');
    await userEvent.click(within(dialog).getByRole('button', { name: t.confirm }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(
      backend.argsOf('lq_job_action').map((args) => [args.p_action, args.p_version, args.p_driver]),
    ).toEqual([
      ['reassign', 4, 'user-second'],
      ['cancel', 5, null],
    ]);
    expect(await within(detail).findByText(t.resume, { selector: 'summary' })).toBeInTheDocument();
  });

  it('offers a driver only the problem report', async () => {
    setup({ role: 'driver' });
    const detail = await openJob();
    expect(within(detail).getByText(t.issue, { selector: 'summary' })).toBeInTheDocument();
    expect(within(detail).queryByText(t.reassign)).toBeNull();
    expect(within(detail).queryByRole('button', { name: t.cancelJob })).toBeNull();
    expect(screen.getByRole('heading', { level: 1, name: t.title })).toBeInTheDocument();
  });
});

describe('jobs area: the job of an alert', () => {
  it.each([
    [JOB_ID.toUpperCase(), true],
    [`${JOB_ID}x`, false],
    ['', false],
  ])('opens %j at mount: %s', async (initialJob, opens) => {
    setup({ initialJob, jobs: [jobRow({ id: initialJob === '' ? JOB_ID : initialJob })] });
    if (opens) {
      expect(await screen.findByRole('article', { name: 'job detail' })).toBeInTheDocument();
      expect(loads).toEqual([{ jobId: initialJob, refresh: false }]);
    } else {
      await screen.findByRole('button', { name: /Tiles/ });
      expect(screen.queryByRole('article', { name: 'job detail' })).toBeNull();
      expect(loads).toEqual([]);
    }
  });
});

describe('jobs area: live refresh', () => {
  async function listedAfterTick(backend: DealsBackend) {
    const before = backend.argsOf('lq_job_list').length;
    await act(async () => {
      vi.advanceTimersByTime(LIVE_JOB_REFRESH_MS);
      await Promise.resolve();
    });
    return backend.argsOf('lq_job_list').length - before;
  }

  it('waits while the member types in the area, then refreshes the list', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { backend } = setup();
    await screen.findByRole('button', { name: /Tiles/ });
    expect(await listedAfterTick(backend)).toBe(1);
    const search = screen.getByRole('searchbox', { name: t.search });
    act(() => search.focus());
    expect(await listedAfterTick(backend)).toBe(0);
    act(() => search.blur());
    expect(await listedAfterTick(backend)).toBe(1);
    expect(screen.getByText(jobListTexts.en.liveStatus)).toBeInTheDocument();
  });

  it('waits while a management panel is expanded or the cancel dialog is open', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { view } = setup();
    const detail = await openJob();
    const area = view.container.querySelector('.jobs-area')!;
    const holds = (count: number) =>
      waitFor(() => expect(area).toHaveAttribute('data-refresh-holds', String(count)));
    const refreshes = () => loads.filter((load) => load.refresh).length;
    const tick = () => act(async () => vi.advanceTimersByTime(LIVE_JOB_REFRESH_MS));
    await tick();
    await waitFor(() => expect(refreshes()).toBe(1));

    fireEvent.click(within(detail).getByText(t.issue, { selector: 'summary' }));
    await holds(1);
    await tick();
    expect(refreshes()).toBe(1);
    fireEvent.click(within(detail).getByText(t.issue, { selector: 'summary' }));
    await holds(0);

    fireEvent.click(within(detail).getByRole('button', { name: t.cancelJob }));
    await holds(1);
    await tick();
    expect(refreshes()).toBe(1);
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: t.cancel }));
    await holds(0);
    await tick();
    await waitFor(() => expect(refreshes()).toBe(2));
  });

  it('says so when an automatic refresh fails and keeps the rows', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { backend } = setup();
    await screen.findByRole('button', { name: /Tiles/ });
    backend.functions.set('lq_job_list', () => ({ data: null, error: { message: 'offline' } }));
    await act(async () => vi.advanceTimersByTime(LIVE_JOB_REFRESH_MS));
    expect(await screen.findByText(jobListTexts.en.refreshDelayed)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /Tiles/ })).toBeInTheDocument();
  });
});

describe('jobs area: dispatch', () => {
  it('offers road bookings for dispatch and follows forwarding ones', async () => {
    setup({ bookings: [roadBooking, seaBooking] });
    const forwarding = await screen.findByRole('combobox', { name: jobListTexts.en.forwarding });
    expect([...(forwarding as HTMLSelectElement).options].map((option) => option.value)).toEqual([
      '',
      'agreement-sea',
    ]);
    const choice = screen.getByRole('combobox', { name: t.booking });
    expect([...(choice as HTMLSelectElement).options].map((option) => option.value)).toEqual([
      '',
      'agreement-road',
    ]);
  });

  it('stores the dispatch before sending it and opens the new job', async () => {
    const { backend } = setup({ bookings: [roadBooking] });
    backend.hold('lq_dispatch_create');
    backend.functions.set('lq_dispatch_create', (args) => {
      backend
        .rows('lq_jobs')
        .push(jobRow({ id: String(args.p_id), title: 'Dispatched pallets' }) as unknown as Row);
      return { data: args.p_id, error: null };
    });
    fireEvent.click(screen.getByText(t.create, { selector: 'summary' }));
    await userEvent.selectOptions(
      await screen.findByRole('combobox', { name: t.booking }),
      'agreement-road',
    );
    const driver = screen.getAllByRole('combobox', { name: t.driver })[0]!;
    await waitFor(() =>
      expect((driver as HTMLSelectElement).selectedOptions[0]?.text).toBe(
        `${t.self} (me@carrier.example)`,
      ),
    );
    await userEvent.type(screen.getByRole('textbox', { name: t.label }), 'Actros');
    await userEvent.type(screen.getByRole('textbox', { name: t.plate }), 'BG-123');
    await userEvent.click(screen.getByRole('button', { name: t.create }));
    await waitFor(() => expect(backend.argsOf('lq_dispatch_create')).toHaveLength(1));
    const [sent] = backend.argsOf('lq_dispatch_create');
    expect(JSON.parse(localStorage.getItem(KEY) ?? '')).toEqual({
      version: 1,
      mutation: { name: 'lq_dispatch_create', args: sent },
    });
    expect(sent).toMatchObject({ p_agreement: 'agreement-road', p_driver: USER });
    expect(sent?.p_payload).toMatchObject({
      vehicle: { label: 'Actros', plate: 'BG-123' },
      startAt: '2026-03-20T08:00:00Z',
      endAt: '2026-03-21T18:00:00Z',
      timeZone: Intl.DateTimeFormat().resolvedOptions().timeZone,
    });
    backend.release('lq_dispatch_create');
    const detail = await screen.findByRole('article', { name: 'job detail' });
    expect(within(detail).getByText('Dispatched pallets')).toBeInTheDocument();
    expect(await screen.findByText(t.recorded)).toBeInTheDocument();
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it('tells a refused storage and sends nothing', async () => {
    const { backend } = setup({ bookings: [roadBooking] });
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    try {
      fireEvent.click(screen.getByText(t.create, { selector: 'summary' }));
      await userEvent.selectOptions(
        await screen.findByRole('combobox', { name: t.booking }),
        'agreement-road',
      );
      await userEvent.type(screen.getByRole('textbox', { name: t.label }), 'Actros');
      await userEvent.type(screen.getByRole('textbox', { name: t.plate }), 'BG-123');
      await userEvent.click(screen.getByRole('button', { name: t.create }));
      expect(await screen.findByText(t.storage)).toBeInTheDocument();
    } finally {
      setItem.mockRestore();
    }
    expect(backend.argsOf('lq_dispatch_create')).toEqual([]);
  });
});

describe('jobs area: reviews', () => {
  const delivered = (completedAgo: number) =>
    jobRow({
      status: 'delivered',
      completed_at: new Date(TEST_NOW - completedAgo).toISOString(),
    });

  it('offers the form 14 days less a minute after completion and rates through the runner', async () => {
    const { backend } = setup({ jobs: [delivered(REVIEW_WINDOW_MS - 60_000)] });
    const detail = await openJob();
    await userEvent.click(within(detail).getByRole('radio', { name: '4' }));
    await userEvent.type(within(detail).getByRole('textbox', { name: t.comment }), ' On time ');
    await userEvent.click(within(detail).getByRole('button', { name: t.submitRating }));
    expect(await screen.findByText(t.ratingSaved)).toBeInTheDocument();
    expect(backend.argsOf('lq_rate_job')).toEqual([
      { p_agreement: 'agreement-1', p_org: ORG, p_stars: 4, p_comment: 'On time' },
    ]);
  });

  it('offers no form at 14 days, nor after the own review', async () => {
    const { view } = setup({ jobs: [delivered(REVIEW_WINDOW_MS)] });
    let detail = await openJob();
    expect(within(detail).queryByRole('button', { name: t.submitRating })).toBeNull();
    expect(within(detail).getByText(t.reviewUnavailable)).toBeInTheDocument();
    view.unmount();

    const { backend } = setup({ jobs: [delivered(60_000)] });
    backend.rows('lq_reviews').push({
      id: 'r1',
      agreement_id: 'agreement-1',
      author_org: ORG,
      recipient_org: OTHER_ORG,
      stars: 5,
      comment: 'Fine',
    });
    detail = await openJob();
    expect(within(detail).queryByRole('button', { name: t.submitRating })).toBeNull();
    expect(within(detail).getByText(`${t.yourRating}: 5/5 Fine`)).toBeInTheDocument();
    expect(within(detail).getByText(t.hiddenRating)).toBeInTheDocument();
  });

  it('closes the form when the backend says the window has passed on its clock', async () => {
    const { backend } = setup({ jobs: [delivered(REVIEW_WINDOW_MS - 60_000)] });
    backend.functions.set('lq_rate_job', () => refused('P0001', 'rating_closed'));
    const detail = await openJob();
    await userEvent.click(within(detail).getByRole('radio', { name: '5' }));
    await userEvent.click(within(detail).getByRole('button', { name: t.submitRating }));
    await waitFor(() =>
      expect(within(detail).queryByRole('button', { name: t.submitRating })).toBeNull(),
    );
    expect(screen.getAllByText(t.reviewUnavailable).length).toBeGreaterThan(0);
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});
