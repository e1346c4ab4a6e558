import { configure, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountEnvironmentContext } from '../account/environment';
import { freightProgressTexts } from '../i18n/deal-texts';
import { ForwardingProgress } from './ForwardingProgress';
import { nextMilestone, progressActionKey, type FreightProgress } from './progress';
import { DealsBackend, TEST_NOW, dealsEnvironment, refused, type Answer } from './test-backend';
import { HEAVY_TEST_TIMEOUT_MS, HEAVY_WAIT_TIMEOUT_MS } from '../domain/test-support';

// Whole components through rounds of loads: the longer limits of a busy machine.
configure({ asyncUtilTimeout: HEAVY_WAIT_TIMEOUT_MS });
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

const T = freightProgressTexts.en;
const DAY = 86_400_000;

function progress(change: Partial<FreightProgress> = {}): FreightProgress {
  return {
    version: 5,
    status: 'departed',
    reference: 'MSKU1234567',
    canUpdate: true,
    ownReviews: [],
    events: [],
    ...change,
  };
}

/** Answers reads with `reads` in turn (the last one repeats) and actions with `act`. */
function backendWith(reads: FreightProgress[], act?: (args: Record<string, unknown>) => Answer) {
  const backend = new DealsBackend();
  let read = 0;
  backend.functions.set('lq_freight_progress', (args) => {
    if ('p_action' in args) return act ? act(args) : { data: null, error: null };
    const answer = reads[Math.min(read, reads.length - 1)];
    read += 1;
    return { data: answer, error: null };
  });
  return backend;
}

function show(backend: DealsBackend, canEdit = true) {
  return render(
    <AccountEnvironmentContext.Provider value={dealsEnvironment(backend)}>
      <ForwardingProgress
        agreementId="agreement-sea"
        orgId="org-owner"
        userId="user-a"
        language="en"
        canEdit={canEdit}
      />
    </AccountEnvironmentContext.Provider>,
  );
}

const actions = (backend: DealsBackend) =>
  backend.argsOf('lq_freight_progress').filter((args) => 'p_action' in args);

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe('forwarding progress', () => {
  it.each([
    ['accepted', 'booking_requested'],
    ['booking_requested', 'booked'],
    ['arrived', 'delivered'],
    ['delivered', null],
    ['cancelled', 'accepted'],
    ['something new', 'accepted'],
  ])('goes from %s to %s', (status, next) => {
    expect(nextMilestone(status)).toBe(next);
  });

  it('keeps version 5 shown when an answer with version 4 arrives after it', async () => {
    const backend = backendWith([progress(), progress({ version: 4, status: 'received' })]);
    show(backend);
    expect(await screen.findByText(T.departed)).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: T.reload }));
    await waitFor(() => expect(backend.argsOf('lq_freight_progress')).toHaveLength(2));
    expect(screen.getByText(T.departed)).toBeInTheDocument();
    expect(screen.queryByText(T.received)).toBeNull();
  });

  it('asks for a reference before booking and sends the next milestone against the shown version', async () => {
    const backend = backendWith([progress({ status: 'booking_requested', reference: '' })], () => ({
      data: progress({ version: 6, status: 'booked', reference: 'BL-9' }),
      error: null,
    }));
    show(backend);
    const reference = await screen.findByLabelText(T.reference);
    expect(reference).toBeRequired();
    const save = screen.getByRole('button', { name: `${T.save}: ${T.booked}` });
    await userEvent.type(reference, 'BL-9');
    await userEvent.click(save);
    expect(await screen.findByText(T.booked)).toBeInTheDocument();
    expect(actions(backend)).toEqual([
      expect.objectContaining({
        p_agreement: 'agreement-sea',
        p_action: 'booked',
        p_version: 5,
        p_reference: 'BL-9',
        p_note: '',
      }),
    ]);
    expect(localStorage.getItem(progressActionKey('user-a', 'agreement-sea'))).toBeNull();
  });

  it('sends no issue or cancellation with a note shorter than three letters', async () => {
    const backend = backendWith([progress()]);
    show(backend);
    await userEvent.type(await screen.findByLabelText(T.note), ' ab ');
    await userEvent.click(screen.getByRole('button', { name: T.issue }));
    expect(screen.getByRole('alert')).toHaveTextContent(T.failure);
    expect(screen.getByLabelText(T.note)).toHaveFocus();
    await userEvent.click(screen.getByRole('button', { name: T.cancelled }));
    await userEvent.click(screen.getByLabelText(T.confirm));
    expect(screen.getByLabelText(T.confirm)).not.toBeChecked();
    expect(actions(backend)).toEqual([]);
  });

  it('keeps an action whose answer was lost and sends it again unchanged after a reload', async () => {
    let lost = true;
    const backend = backendWith([progress()], () =>
      lost
        ? { data: null, error: { message: 'Failed to fetch' } }
        : { data: progress({ version: 6, status: 'arrived' }), error: null },
    );
    const first = show(backend);
    await userEvent.click(await screen.findByRole('button', { name: `${T.save}: ${T.arrived}` }));
    expect(await screen.findByRole('alert')).toHaveTextContent(T.failure);
    expect(screen.getByRole('button', { name: `${T.save}: ${T.arrived}` })).toBeDisabled();
    first.unmount();

    lost = false;
    show(backend);
    await userEvent.click(await screen.findByRole('button', { name: T.retry }));
    expect(await screen.findByText(T.arrived)).toBeInTheDocument();
    const [sent, again] = actions(backend);
    expect(again).toEqual(sent);
    expect(screen.queryByRole('button', { name: T.retry })).toBeNull();
  });

  it('drops a refused action, says why and reads the progress again', async () => {
    const backend = backendWith([progress(), progress({ version: 7, status: 'arrived' })], () =>
      refused('P0001', 'progress_changed'),
    );
    show(backend);
    await userEvent.click(await screen.findByRole('button', { name: `${T.save}: ${T.arrived}` }));
    expect(await screen.findByText(T.arrived)).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent(/another team member changed the status/i);
    expect(screen.queryByRole('button', { name: T.retry })).toBeNull();
    expect(localStorage.length).toBe(0);
  });

  it('offers the provider side’s form only to a member who may write', async () => {
    show(backendWith([progress()]), false);
    expect(await screen.findByText(T.departed)).toBeInTheDocument();
    expect(screen.queryByLabelText(T.note)).toBeNull();
  });
});

describe('rating after delivery', () => {
  const delivered = (daysAgo: number, change: Partial<FreightProgress> = {}) =>
    progress({
      status: 'delivered',
      events: [
        {
          id: 'e1',
          action: 'delivered',
          createdAt: new Date(TEST_NOW - daysAgo * DAY).toISOString(),
          note: '',
          reference: '',
        },
      ],
      ...change,
    });

  it('rates once and then shows the rating as saved', async () => {
    const backend = backendWith([delivered(2)]);
    show(backend);
    const form = (await screen.findByRole('group', { name: T.rate })) as HTMLFieldSetElement;
    expect(screen.queryByLabelText(T.note)).toBeNull();
    await userEvent.selectOptions(within(form).getByLabelText(T.rating), '4');
    await userEvent.type(within(form).getByLabelText(T.comment), 'On time');
    await userEvent.click(within(form).getByRole('button', { name: T.rate }));
    expect(await screen.findByText(T.rated)).toBeInTheDocument();
    expect(form).toBeDisabled();
    expect(backend.argsOf('lq_rate_job')).toEqual([
      { p_agreement: 'agreement-sea', p_org: 'org-owner', p_stars: 4, p_comment: 'On time' },
    ]);
  });

  it.each([
    ['13 days after delivery', 'open', delivered(13)],
    ['14 days after delivery', 'hidden', delivered(14)],
    [
      'with the organisation’s own review',
      'done',
      delivered(20, { ownReviews: [{ orgId: 'org-owner', stars: 4 }] }),
    ],
  ])('%s the form is %s', async (_name, expected, answer) => {
    show(backendWith([answer]));
    expect(await screen.findByRole('progressbar')).toHaveAttribute('value', '6');
    const form = screen.queryByRole('group', { name: T.rate });
    if (expected === 'hidden') expect(form).toBeNull();
    if (expected === 'open') expect(form).toBeEnabled();
    if (expected === 'done') {
      expect(form).toBeDisabled();
      expect(screen.getByText(`${T.rated} 4/5`)).toBeInTheDocument();
    }
  });
});
