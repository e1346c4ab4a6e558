import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Handler = (params: Record<string, unknown>) => unknown;
const handlers = new Map<string, Handler>();
const callRpc = vi.fn(async (name: string, params: Record<string, unknown> = {}) => {
  const handler = handlers.get(name);
  return handler ? handler(params) : null;
});

vi.mock('../backend/client', () => ({
  callRpc: (name: string, params?: Record<string, unknown>) => callRpc(name, params),
}));

const { Notifications, INBOX_PAGE_SIZE, INBOX_REFRESH_MS } = await import('./Notifications');

function notification(page: number, index: number, read = false) {
  return {
    id: `n-${page}-${index}`,
    kind: 'created',
    title: `Job ${page}/${index}`,
    created_at: '2026-03-01T08:30:00Z',
    read_at: read ? '2026-03-01T09:00:00Z' : null,
  };
}

function pageOf(page: number, size: number) {
  return Array.from({ length: size }, (_, i) => notification(page, i));
}

/** A backend whose stored notifications fill `pages` pages of 25 and then end. */
function serveNotifications(pages: number) {
  handlers.set('lq_notifications', (params) =>
    (params.p_page as number) < pages ? pageOf(params.p_page as number, INBOX_PAGE_SIZE) : [],
  );
}

function deferred<T>() {
  let resolve: (value: T) => void = () => undefined;
  let reject: (error: unknown) => void = () => undefined;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

function notificationCalls() {
  return callRpc.mock.calls.filter(([name]) => name === 'lq_notifications').map(([, p]) => p);
}

function show(onJobs = vi.fn()) {
  return render(<Notifications org="org-a" userId="user-1" language="en" onJobs={onJobs} />);
}

beforeEach(() => {
  handlers.clear();
  callRpc.mockClear();
  handlers.set('lq_alert_feed', () => []);
  handlers.set('lq_notifications', () => []);
});

afterEach(() => vi.useRealTimers());

describe('Notifications paging', () => {
  it.each([
    [INBOX_PAGE_SIZE, true],
    [INBOX_PAGE_SIZE - 1, false],
  ])('a page of %i rows: next enabled = %s', async (size, nextEnabled) => {
    handlers.set('lq_notifications', () => pageOf(0, size));
    show();
    expect(await screen.findByText('Job 0/0')).toBeInTheDocument();
    expect(screen.getAllByText('Mark read', { selector: 'button' })).toHaveLength(size);
    expect(screen.getByText('Next', { selector: 'button' })).toHaveProperty(
      'disabled',
      !nextEnabled,
    );
    expect(screen.getByText('Previous', { selector: 'button' })).toBeDisabled();
  });

  it('goes on to an empty page, which says so, and back', async () => {
    serveNotifications(1);
    show();
    await screen.findByText('Job 0/24');
    fireEvent.click(screen.getByText('Next', { selector: 'button' }));
    expect(await screen.findByText('No notifications.')).toBeInTheDocument();
    const pages = screen.getByRole('navigation', { name: 'Notifications' });
    expect(within(pages).getByText('2')).toBeInTheDocument();
    expect(within(pages).getByText('Next', { selector: 'button' })).toBeDisabled();
    fireEvent.click(within(pages).getByText('Previous', { selector: 'button' }));
    await screen.findByText('Job 0/0');
    expect(notificationCalls().map((p) => p!.p_page)).toEqual([0, 1, 0]);
  });

  it('reloads the first page when unread-only is switched on from page 3', async () => {
    serveNotifications(5);
    show();
    for (const last of ['Job 0/24', 'Job 1/24']) {
      await screen.findByText(last);
      fireEvent.click(screen.getByText('Next', { selector: 'button' }));
    }
    await screen.findByText('Job 2/24');
    fireEvent.click(screen.getByLabelText('Unread only', { selector: 'input' }));
    await screen.findByText('Job 0/24');
    expect(notificationCalls().at(-1)).toEqual({ p_org: 'org-a', p_page: 0, p_unread: true });
    expect(within(screen.getByRole('navigation')).getByText('1')).toBeInTheDocument();
  });

  it('drops the answer of an older request that arrives after the newer one', async () => {
    const older = deferred<unknown>();
    const newer = deferred<unknown>();
    handlers.set('lq_notifications', (params) => (params.p_unread ? newer.promise : older.promise));
    show();
    fireEvent.click(screen.getByLabelText('Unread only', { selector: 'input' }));
    await act(async () => newer.resolve([{ ...notification(0, 0), title: 'Newest answer' }]));
    await act(async () => older.reject(new Error('late failure')));
    await act(async () => older.resolve([{ ...notification(0, 1), title: 'Stale answer' }]));
    expect(screen.getByText('Newest answer')).toBeInTheDocument();
    expect(screen.queryByText('Stale answer')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByRole('status')).toBeNull();
  });

  it.each<[string, () => unknown]>([
    ['a failed page', () => Promise.reject(new Error('offline'))],
    ['an answer that is no list', () => ({ rows: [] })],
  ])('shows the error for %s, with the loading line gone', async (_case, answer) => {
    handlers.set('lq_notifications', answer);
    show();
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Unable to load. Check connection and company access.',
    );
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.queryByText('No notifications.')).toBeNull();
  });
});

describe('Notifications rows', () => {
  it('titles rows by kind, shows the backend text as text and offers read marks for unread rows', async () => {
    handlers.set('lq_notifications', () => [
      { ...notification(0, 0), kind: 'issue', title: '<b>Flat tyre</b>' },
      { ...notification(0, 1, true), kind: 'cancel' },
    ]);
    const { container } = show();
    expect(await screen.findByText('Issue reported')).toBeInTheDocument();
    expect(screen.getByText('<b>Flat tyre</b>')).toBeInTheDocument();
    expect(container.querySelector('b')).toBeNull();
    expect(screen.getByText('Job cancelled')).toBeInTheDocument();
    expect(screen.getAllByText('Mark read', { selector: 'button' })).toHaveLength(1);
  });

  it('marks a row read and then reloads both lists', async () => {
    serveNotifications(1);
    show();
    await screen.findByText('Job 0/3');
    const before = callRpc.mock.calls.length;
    fireEvent.click(screen.getAllByText('Mark read', { selector: 'button' })[3]!);
    await waitFor(() => expect(notificationCalls()).toHaveLength(2));
    expect(callRpc.mock.calls.slice(before).map(([name]) => name)).toEqual(
      expect.arrayContaining(['lq_notification_read', 'lq_alert_feed', 'lq_notifications']),
    );
    expect(callRpc).toHaveBeenCalledWith('lq_notification_read', { p_id: 'n-0-3' });
  });

  it('shows the error when a read mark fails, and reloads nothing', async () => {
    serveNotifications(1);
    handlers.set('lq_notification_read', () => Promise.reject(new Error('denied')));
    show();
    await screen.findByText('Job 0/0');
    fireEvent.click(screen.getAllByText('Mark read', { selector: 'button' })[0]!);
    expect(await screen.findByRole('alert')).toBeInTheDocument();
    expect(notificationCalls()).toHaveLength(1);
    expect(screen.getByText('Job 0/0')).toBeInTheDocument();
  });

  it('hands the jobs button to the account area', async () => {
    const onJobs = vi.fn();
    show(onJobs);
    fireEvent.click(screen.getByText('Open jobs', { selector: 'button' }));
    expect(onJobs).toHaveBeenCalledTimes(1);
  });
});

describe('Notifications feed rows', () => {
  const feed = [
    { id: 'a1', kind: 'bid', org_id: 'org-a', resource_id: 'thread 1', created_at: '' },
    { id: 'a2', kind: 'bid', org_id: 'org-b', resource_id: 't2', created_at: '' },
    { id: 'a3', kind: 'created', org_id: 'org-a', resource_id: 'job-1', created_at: '' },
    { id: 'a4', kind: 'listing', org_id: 'org-a', resource_id: 'l/9', created_at: '' },
  ];

  it('keeps the commercial alerts of the acting organisation, in the order received', async () => {
    handlers.set('lq_alert_feed', () => feed);
    const { container } = show();
    await screen.findByText('New private offer');
    const rows = [...container.querySelectorAll('.notification-row')];
    expect(rows.map((row) => row.querySelector('a')!.getAttribute('href'))).toEqual([
      '#/account/messages?org=org-a&resource=thread%201',
      '#/account/exchange?org=org-a&resource=l%2F9',
    ]);
    expect(rows[1]).toHaveTextContent('New load on your watched route');
  });

  it('marks a followed alert read and removes it only once the backend took the mark', async () => {
    handlers.set('lq_alert_feed', () => feed);
    const mark = deferred<unknown>();
    handlers.set('lq_alert_read', () => mark.promise);
    show();
    const link = (await screen.findByText('New private offer')).parentElement!.querySelector('a')!;
    fireEvent.click(link);
    expect(callRpc).toHaveBeenCalledWith('lq_alert_read', { p_id: 'a1' });
    expect(screen.getByText('New private offer')).toBeInTheDocument();
    await act(async () => mark.resolve(null));
    expect(screen.queryByText('New private offer')).toBeNull();
    expect(screen.getByText('New load on your watched route')).toBeInTheDocument();
  });

  it('keeps an alert whose read mark failed, and keeps the rows when a reload fails', async () => {
    let answer: () => unknown = () => feed;
    handlers.set('lq_alert_feed', () => answer());
    handlers.set('lq_alert_read', () => Promise.reject(new Error('offline')));
    show();
    const link = (await screen.findByText('New private offer')).parentElement!.querySelector('a')!;
    fireEvent.click(link);
    await act(async () => undefined);
    answer = () => Promise.reject(new Error('offline'));
    await waitFor(() => expect(screen.getByText('Refresh', { selector: 'button' })).toBeEnabled());
    fireEvent.click(screen.getByText('Refresh', { selector: 'button' }));
    await waitFor(() =>
      expect(callRpc.mock.calls.filter(([name]) => name === 'lq_alert_feed')).toHaveLength(2),
    );
    expect(screen.getByText('New private offer')).toBeInTheDocument();
  });

  it('drops a feed answer for an organisation that is no longer acting', async () => {
    const first = deferred<unknown>();
    handlers.set('lq_alert_feed', () => first.promise);
    const view = show();
    handlers.set('lq_alert_feed', () => []);
    view.rerender(<Notifications org="org-b" userId="user-1" language="en" onJobs={vi.fn()} />);
    await act(async () => first.resolve(feed.map((row) => ({ ...row, org_id: 'org-b' }))));
    expect(screen.queryByText('New private offer')).toBeNull();
  });
});

describe('Notifications refresh', () => {
  function setVisibility(state: DocumentVisibilityState) {
    Object.defineProperty(document, 'visibilityState', { value: state, configurable: true });
  }
  afterEach(() => setVisibility('visible'));

  it('reloads once a minute while visible and when the tab becomes visible, not while hidden', async () => {
    vi.useFakeTimers();
    serveNotifications(1);
    const view = show();
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(notificationCalls()).toHaveLength(1);

    await act(async () => vi.advanceTimersByTimeAsync(INBOX_REFRESH_MS));
    expect(notificationCalls()).toHaveLength(2);

    setVisibility('hidden');
    await act(async () => vi.advanceTimersByTimeAsync(INBOX_REFRESH_MS));
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(notificationCalls()).toHaveLength(2);

    setVisibility('visible');
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(notificationCalls()).toHaveLength(3);

    view.unmount();
    await act(async () => vi.advanceTimersByTimeAsync(INBOX_REFRESH_MS * 3));
    expect(notificationCalls()).toHaveLength(3);
  });
});
