import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountEnvironmentContext } from '../account/environment';
import {
  DealsBackend,
  TEST_NOW,
  dealsEnvironment,
  refused,
  type Answer,
} from '../deals/test-backend';
import { deliveryEvidenceTexts } from '../i18n/job-detail-texts';
import { DeliveryEvidence } from './DeliveryEvidence';
import {
  DELIVERY_PENDING_TTL,
  deliveryPendingKey,
  writeDeliveryPending,
  type DeliverySaveArgs,
} from './delivery-evidence-pending';
import type { JobStop } from './job-data';
import { DELIVERY_ID, DRIVER, JOB_ID, jobRow, stopRows } from './test-fixtures';

const T = deliveryEvidenceTexts.en;
const KEY = deliveryPendingKey(DRIVER, JOB_ID);
const EARLIER = 'eeeeeeee-0000-4000-8000-000000000001';

let clock = TEST_NOW;

function show(backend: DealsBackend, stops: JobStop[] = stopRows('2026-03-15T09:00:00Z')) {
  return render(
    <AccountEnvironmentContext.Provider value={dealsEnvironment(backend, { now: () => clock })}>
      <DeliveryEvidence job={jobRow()} stops={stops} userId={DRIVER} language="en" />
    </AccountEnvironmentContext.Provider>,
  );
}

/** The backend's row for the save arguments, as the database function writes it. */
function rowOf(args: Record<string, unknown>, version = 1) {
  return {
    id: args.p_id,
    job_id: args.p_job,
    stop_id: args.p_stop,
    author_id: DRIVER,
    job_version: args.p_version,
    previous_id: args.p_previous,
    version,
    payload: structuredClone(args.p_payload),
    stop_snapshot: { jobTitle: 'Pallets', address: 'Dock 4, 1100 Wien', reference: 'PO-7' },
    created_at: `2026-03-15T12:0${version}:00Z`,
  };
}

async function fillAndSign() {
  await userEvent.type(screen.getByRole('textbox', { name: T.name }), '  Ana Kovač ');
  const pad = screen
    .getAllByRole('img', { name: T.signature })
    .find((element) => element.tagName === 'CANVAS');
  if (!pad) throw new Error('no signature pad');
  fireEvent.pointerDown(pad, { pointerId: 1, clientX: 5, clientY: 5 });
  fireEvent.pointerMove(pad, { pointerId: 1, clientX: 9, clientY: 9 });
  fireEvent.pointerMove(pad, { pointerId: 1, clientX: 12, clientY: 9 });
  fireEvent.pointerUp(pad, { pointerId: 1 });
  await userEvent.click(screen.getByRole('checkbox'));
}

const saves = (backend: DealsBackend) => backend.argsOf('lq_save_delivery_evidence');

beforeEach(() => {
  clock = TEST_NOW;
});

describe('receiver acknowledgement', () => {
  it('stores the request before sending it, names the newest version it replaces, and ends saved', async () => {
    const backend = new DealsBackend();
    backend.rows('lq_job_delivery_evidence').push(
      rowOf({
        p_id: EARLIER,
        p_job: JOB_ID,
        p_stop: DELIVERY_ID,
        p_version: 2,
        p_previous: null,
        p_payload: {
          receiverName: 'Old',
          condition: 'received',
          notes: '',
          consent: true,
          strokes: [
            [
              [0, 0],
              [1, 1],
            ],
          ],
        },
      }),
    );
    let storedWhenCalled: string | null = null;
    backend.functions.set('lq_save_delivery_evidence', (args) => {
      storedWhenCalled = localStorage.getItem(KEY);
      backend.rows('lq_job_delivery_evidence').push(rowOf(args, 2));
      return { data: null, error: null };
    });
    show(backend);
    await waitFor(() => expect(screen.getByRole('textbox', { name: T.name })).toBeEnabled());
    await fillAndSign();
    await userEvent.click(screen.getByRole('button', { name: T.save }));
    expect(await screen.findByText(T.saved)).toBeInTheDocument();

    const [sent] = saves(backend);
    expect(Object.keys(sent ?? {})).toEqual([
      'p_id',
      'p_job',
      'p_stop',
      'p_version',
      'p_previous',
      'p_payload',
    ]);
    expect(sent).toMatchObject({
      p_job: JOB_ID,
      p_stop: DELIVERY_ID,
      p_version: 3,
      p_previous: EARLIER,
    });
    expect(sent?.p_payload).toEqual({
      receiverName: 'Ana Kovač',
      condition: 'received',
      notes: '',
      consent: true,
      strokes: [
        [
          [0, 0],
          [0, 0],
          [0, 0],
        ],
      ],
    });
    expect(JSON.parse(storedWhenCalled ?? 'null')).toMatchObject({ schema: 1, args: sent });
    expect(localStorage.getItem(KEY)).toBeNull();
    // The new version is current, the one it replaced is listed as earlier.
    await waitFor(() => expect(screen.getByText(T.earlier)).toBeInTheDocument());
  });

  it('keeps a request whose answer was lost, re-sends it unchanged, and recognises it in the list', async () => {
    const backend = new DealsBackend();
    backend.functions.set('lq_save_delivery_evidence', () => refused('', 'Failed to fetch'));
    show(backend);
    await waitFor(() => expect(screen.getByRole('textbox', { name: T.name })).toBeEnabled());
    await fillAndSign();
    await userEvent.click(screen.getByRole('button', { name: T.save }));
    expect(await screen.findByText(T.pending)).toBeInTheDocument();
    expect(screen.getByRole('textbox', { name: T.name })).toBeDisabled();
    expect(localStorage.getItem(KEY)).not.toBeNull();

    backend.functions.set('lq_save_delivery_evidence', (args) => {
      backend.rows('lq_job_delivery_evidence').push(rowOf(args));
      return refused('', 'Failed to fetch');
    });
    await userEvent.click(screen.getByRole('button', { name: T.retry }));
    await waitFor(() => expect(saves(backend)).toHaveLength(2));
    expect(saves(backend)[1]).toEqual(saves(backend)[0]);
    await userEvent.click(screen.getByRole('button', { name: T.reload }));
    expect(await screen.findByText(T.saved)).toBeInTheDocument();
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(screen.queryByText(T.pending)).not.toBeInTheDocument();
  });

  it.each([
    ['version_conflict', refused('P0001', 'version_conflict'), false],
    ['request_conflict', refused('P0001', 'request_conflict'), false],
    ['a lost connection', refused('', 'Failed to fetch'), true],
  ] as Array<[string, Answer, boolean]>)(
    'after %s the stored request is ended or kept',
    async (_name, answer, kept) => {
      const backend = new DealsBackend();
      backend.functions.set('lq_save_delivery_evidence', () => answer);
      show(backend);
      await waitFor(() => expect(screen.getByRole('textbox', { name: T.name })).toBeEnabled());
      await fillAndSign();
      await userEvent.click(screen.getByRole('button', { name: T.save }));
      expect(await screen.findByText(T.error)).toBeInTheDocument();
      expect(localStorage.getItem(KEY) !== null).toBe(kept);
      expect(screen.queryByRole('button', { name: T.retry }) !== null).toBe(kept);
    },
  );

  it('sends nothing when the device cannot store the request', async () => {
    const backend = new DealsBackend();
    show(backend);
    await waitFor(() => expect(screen.getByRole('textbox', { name: T.name })).toBeEnabled());
    await fillAndSign();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    await userEvent.click(screen.getByRole('button', { name: T.save }));
    expect(await screen.findByText(T.recovery)).toBeInTheDocument();
    expect(saves(backend)).toHaveLength(0);
    expect(screen.getByRole('button', { name: T.save })).toBeDisabled();
  });

  it('drops a stored request at 15 minutes and asks for an explicit discard', async () => {
    const args: DeliverySaveArgs = {
      p_id: 'dddddddd-0000-4000-8000-000000000001',
      p_job: JOB_ID,
      p_stop: DELIVERY_ID,
      p_version: 3,
      p_previous: null,
      p_payload: {
        receiverName: 'Ana',
        condition: 'received',
        notes: '',
        consent: true,
        strokes: [
          [
            [0, 0],
            [1, 1],
          ],
        ],
      },
    };
    expect(writeDeliveryPending(DRIVER, JOB_ID, args, TEST_NOW - DELIVERY_PENDING_TTL + 2000)).toBe(
      true,
    );
    const backend = new DealsBackend();
    show(backend);
    expect(screen.getByText(T.pending)).toBeInTheDocument();
    expect(screen.getByRole('textbox', { name: T.name })).toHaveValue('Ana');
    clock = TEST_NOW + 2000;
    expect(await screen.findByText(T.recovery, {}, { timeout: 3000 })).toBeInTheDocument();
    expect(localStorage.getItem(KEY)).toBeNull();
    const discard = screen.getByRole('button', { name: T.discard });
    await act(async () => {
      await userEvent.click(discard);
    });
    expect(screen.queryByText(T.recovery)).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: T.save })).toBeInTheDocument();
  });

  it('offers no delivery stop whose earlier pickup is still open', async () => {
    show(new DealsBackend(), stopRows(null));
    expect(await screen.findByText(T.readonly)).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: T.save })).not.toBeInTheDocument();
  });
});
