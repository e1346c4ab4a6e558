import { act, configure, render, renderHook, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { AccountEnvironmentContext } from '../account/environment';
import { messageHistoryTexts } from '../i18n/deal-texts';
import { MessageHistoryControls } from './MessageHistoryControls';
import { DealsBackend, dealsEnvironment, type Row } from './test-backend';
import { useMessageHistory } from './useMessageHistory';
import { HEAVY_TEST_TIMEOUT_MS, HEAVY_WAIT_TIMEOUT_MS } from '../domain/test-support';

// Whole components through rounds of loads: the longer limits of a busy machine.
configure({ asyncUtilTimeout: HEAVY_WAIT_TIMEOUT_MS });
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

const T = messageHistoryTexts.en;

/** `count` messages of `thread`, one a second from `start`, ids in the same order. */
function messages(thread: string, count: number, start = 0, at?: (index: number) => string): Row[] {
  return Array.from({ length: count }, (_, offset) => {
    const index = start + offset;
    return {
      id: `${thread}-${String(index).padStart(4, '0')}`,
      thread_id: thread,
      sender_id: 'user-a',
      body: `message ${index}`,
      created_at: at ? at(index) : new Date(Date.UTC(2026, 2, 1) + index * 1000).toISOString(),
    };
  });
}

function setup(rows: Row[]) {
  const backend = new DealsBackend();
  backend.rows('lq_messages').push(...rows);
  const wrapper = ({ children }: { children: ReactNode }) => (
    <AccountEnvironmentContext.Provider value={dealsEnvironment(backend)}>
      {children}
    </AccountEnvironmentContext.Provider>
  );
  const hook = renderHook(
    ({ id, tick }: { id: string; tick: number }) =>
      useMessageHistory('lq_messages', 'thread_id', id, tick),
    { wrapper, initialProps: { id: 't1', tick: 0 } },
  );
  return { backend, hook };
}

const bodies = (rows: Array<{ body: string }>) => rows.map((row) => row.body);
const range = (from: number, to: number) =>
  Array.from({ length: to - from }, (_, index) => `message ${from + index}`);

describe('message history', () => {
  it('shows the newest 100 of 250 and loads the rest page by page until a short page', async () => {
    const { backend, hook } = setup(messages('t1', 250));
    await waitFor(() => expect(hook.result.current.loading).toBe(false));
    expect(bodies(hook.result.current.rows)).toEqual(range(150, 250));
    expect(hook.result.current.more).toBe(true);
    expect(backend.reads('lq_messages')).toHaveLength(1);

    act(() => hook.result.current.older());
    await waitFor(() => expect(hook.result.current.rows).toHaveLength(200));
    expect(hook.result.current.more).toBe(true);
    act(() => hook.result.current.older());
    await waitFor(() => expect(hook.result.current.rows).toHaveLength(250));
    expect(bodies(hook.result.current.rows)).toEqual(range(0, 250));
    expect(hook.result.current.more).toBe(false);
    expect(hook.result.current.olderBusy).toBe(false);
    // The first page is one query; each older page two.
    expect(backend.reads('lq_messages')).toHaveLength(5);
  });

  it('neither loses nor repeats messages with the same time at either edge of a page', async () => {
    // Messages 1, 2 and 3 share a time: 3 is the oldest of the first page, 1 and 2 lie beyond.
    const tied = (index: number) =>
      new Date(
        Date.UTC(2026, 2, 1) + (index <= 3 ? Math.min(index, 1) : index) * 1000,
      ).toISOString();
    const { backend, hook } = setup(messages('t1', 103, 0, tied));
    await waitFor(() => expect(hook.result.current.rows).toHaveLength(100));
    expect(hook.result.current.rows[0]?.body).toBe('message 3');
    act(() => hook.result.current.older());
    await waitFor(() => expect(hook.result.current.more).toBe(false));
    expect(bodies(hook.result.current.rows)).toEqual(range(0, 103));

    // Newer messages written with the newest held row's time, ordered after it by id.
    const newest = hook.result.current.rows[102]!;
    backend.rows('lq_messages').push(...messages('t1', 2, 103, () => newest.created_at));
    hook.rerender({ id: 't1', tick: 1 });
    await waitFor(() => expect(hook.result.current.rows).toHaveLength(105));
    expect(bodies(hook.result.current.rows)).toEqual(range(0, 105));
  });

  it('catches up 230 new messages in three pages and keeps "more" as it was', async () => {
    const { backend, hook } = setup(messages('t1', 100));
    await waitFor(() => expect(hook.result.current.rows).toHaveLength(100));
    expect(hook.result.current.more).toBe(true);
    backend.rows('lq_messages').push(...messages('t1', 230, 100));
    const before = backend.reads('lq_messages').length;
    hook.rerender({ id: 't1', tick: 1 });
    await waitFor(() => expect(hook.result.current.rows).toHaveLength(330));
    expect(bodies(hook.result.current.rows)).toEqual(range(0, 330));
    // Two queries per page: 100, 100, then 30, which ends the catch-up.
    await waitFor(() => expect(backend.reads('lq_messages').length - before).toBe(6));
    expect(hook.result.current.more).toBe(true);
  });

  it('shows nothing of an older page that answers after the conversation was switched', async () => {
    const { backend, hook } = setup([...messages('t1', 150), ...messages('t2', 3)]);
    await waitFor(() => expect(hook.result.current.rows).toHaveLength(100));
    backend.hold('lq_messages');
    act(() => hook.result.current.older());
    expect(hook.result.current.olderBusy).toBe(true);
    hook.rerender({ id: 't2', tick: 0 });
    expect(hook.result.current.rows).toEqual([]);
    act(() => backend.release('lq_messages'));
    await waitFor(() => expect(hook.result.current.rows).toHaveLength(3));
    expect(hook.result.current.rows.every((row) => row.id.startsWith('t2-'))).toBe(true);
    expect(hook.result.current.olderBusy).toBe(false);
    expect(hook.result.current.more).toBe(false);
  });

  it('loads nothing for no conversation and shows an empty one as empty', async () => {
    const { backend, hook } = setup([]);
    await waitFor(() => expect(hook.result.current.loading).toBe(false));
    expect(hook.result.current).toMatchObject({ rows: [], more: false, error: false });
    hook.rerender({ id: '', tick: 1 });
    expect(hook.result.current.loading).toBe(false);
    expect(backend.reads('lq_messages')).toHaveLength(1);
  });
});

function Harness({ tick }: { tick: number }) {
  const history = useMessageHistory('lq_messages', 'thread_id', 't1', tick);
  return (
    <>
      <MessageHistoryControls history={history} language="en" />
      <ul>
        {history.rows.map((row) => (
          <li key={row.id}>{row.body}</li>
        ))}
      </ul>
    </>
  );
}

describe('message history controls', () => {
  it('keep the loaded messages on a failed refresh, say so, and recover on the next one', async () => {
    const backend = new DealsBackend();
    backend.rows('lq_messages').push(...messages('t1', 100));
    render(
      <AccountEnvironmentContext.Provider value={dealsEnvironment(backend)}>
        <Harness tick={0} />
      </AccountEnvironmentContext.Provider>,
    );
    expect(await screen.findByText('message 99')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: T.older })).toBeEnabled();

    backend.failingTables.add('lq_messages');
    await userEvent.click(screen.getByRole('button', { name: T.retry }));
    expect(await screen.findByRole('alert')).toHaveTextContent(T.error);
    expect(screen.getByText('message 99')).toBeInTheDocument();

    backend.failingTables.delete('lq_messages');
    backend.rows('lq_messages').push(...messages('t1', 1, 100));
    await userEvent.click(screen.getByRole('button', { name: T.retry }));
    expect(await screen.findByText('message 100')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
