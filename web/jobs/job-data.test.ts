import { describe, expect, it } from 'vitest';
import { jobTexts } from '../i18n/job-texts';
import {
  dispatchRequestKey,
  isJobId,
  mutationFailureText,
  readPendingJobMutation,
  reviewFormOpen,
  writePendingJobMutation,
  type Review,
} from './job-data';

const KEY = dispatchRequestKey('user-1', 'org-1');
const ACTION = {
  name: 'lq_job_action',
  args: { p_job: 'job-1', p_request: 'r-1', p_version: 3, p_action: 'issue', p_note: 'late' },
};

/** The stored text of `entry`, padded inside a note to exactly `length` characters. */
function padded(length: number): string {
  const base = JSON.stringify({
    version: 1,
    mutation: { ...ACTION, args: { ...ACTION.args, p_note: '' } },
  });
  const text = JSON.stringify({
    version: 1,
    mutation: { ...ACTION, args: { ...ACTION.args, p_note: 'x'.repeat(length - base.length) } },
  });
  expect(text).toHaveLength(length);
  return text;
}

describe('the stored dispatch request', () => {
  it.each([
    ['a well-formed entry', JSON.stringify({ version: 1, mutation: ACTION }), true],
    ['an entry of exactly 140,000 characters', padded(140_000), true],
    ['an entry of 140,001 characters', padded(140_001), false],
    ['version 2', JSON.stringify({ version: 2, mutation: ACTION }), false],
    [
      'another function name',
      JSON.stringify({ version: 1, mutation: { ...ACTION, name: 'lq_delete' } }),
      false,
    ],
    [
      'arguments given as a list',
      JSON.stringify({ version: 1, mutation: { ...ACTION, args: [1] } }),
      false,
    ],
    ['arguments missing', JSON.stringify({ version: 1, mutation: { name: 'lq_rate_job' } }), false],
    ['text that is not JSON', '{"version":1,', false],
    ['a bare list', '[]', false],
  ])('reads back %s: %s', (_case, text, usable) => {
    localStorage.setItem(KEY, text);
    const entry = readPendingJobMutation(KEY);
    if (usable) expect(entry?.name).toBe('lq_job_action');
    else expect(entry).toBeNull();
  });

  it('writes the exact call under the user and organisation', () => {
    expect(writePendingJobMutation(KEY, ACTION as never)).toBe(true);
    expect(KEY).toBe('lornav-dispatch-request:user-1:org-1');
    expect(JSON.parse(localStorage.getItem(KEY) ?? '')).toEqual({ version: 1, mutation: ACTION });
    expect(readPendingJobMutation(KEY)).toEqual(ACTION);
  });

  it('reports a storage that refuses the write', () => {
    const refusing = {
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError');
      },
    } as unknown as Storage;
    expect(writePendingJobMutation(KEY, ACTION as never, refusing)).toBe(false);
  });
});

describe('mutation failures', () => {
  const t = jobTexts.en;
  it.each([
    [{ code: 'P0001', message: 'job_changed' }, 'lq_job_action', t.changed],
    [{ code: 'P0001', message: 'action_unavailable' }, 'lq_job_action', t.changed],
    [{ code: 'P0001', message: 'request_conflict' }, 'lq_job_action', t.changed],
    [{ code: 'P0001', message: 'request_conflict' }, 'lq_dispatch_create', t.assignedAlready],
    [{ code: 'P0001', message: 'invalid_dispatch: stops' }, 'lq_dispatch_create', t.invalid],
    [{ code: 'P0001', message: 'driver_unavailable' }, 'lq_job_action', t.invalidDriver],
    [{ code: 'P0001', message: 'already_assigned' }, 'lq_dispatch_create', t.assignedAlready],
    [{ code: 'P0001', message: 'rating_closed' }, 'lq_rate_job', t.reviewUnavailable],
    [new Error('request_storage'), 'lq_job_action', t.storage],
    [new TypeError('Failed to fetch'), 'lq_job_action', t.failure],
    [null, 'lq_dispatch_create', t.failure],
  ] as const)('%j from %s reads %j', (error, mutation, text) => {
    expect(mutationFailureText(error, t, mutation)).toBe(text);
  });
});

describe('the review form window', () => {
  const completed = '2026-03-01T10:00:00.000Z';
  const start = Date.parse(completed);
  const DAY = 86_400_000;
  const job = { status: 'delivered' as const, completed_at: completed };
  const own: Review = {
    id: 'r',
    agreement_id: 'a',
    author_org: 'org-1',
    recipient_org: 'org-2',
    stars: 5,
    comment: '',
  };

  it.each([
    ['14 days less a minute after completion', job, null, start + 14 * DAY - 60_000, true],
    ['exactly 14 days after completion', job, null, start + 14 * DAY, false],
    ['after an own review', job, own, start + DAY, false],
    ['for a job not delivered', { ...job, status: 'in_progress' as const }, null, start, false],
    ['without a completion time', { ...job, completed_at: null }, null, start, false],
  ])('%s: %s', (_case, subject, review, now, open) => {
    expect(reviewFormOpen(subject, review, now)).toBe(open);
  });
});

describe('job ids of alert routes', () => {
  it.each([
    ['0f8fad5b-d9cb-469f-a165-70867728950e', true],
    ['0F8FAD5B-D9CB-469F-A165-70867728950E', true],
    ['0f8fad5b-d9cb-469f-a165-70867728950', false],
    ['../../0f8fad5b-d9cb-469f-a165-70867728', false],
    ['', false],
  ])('%j is a job id: %s', (value, expected) => {
    expect(isJobId(value)).toBe(expected);
  });
});
