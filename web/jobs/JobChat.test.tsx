import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { AccountEnvironmentContext } from '../account/environment';
import { DealsBackend, dealsEnvironment, refused } from '../deals/test-backend';
import { jobChatTexts } from '../i18n/job-detail-texts';
import { JobChat } from './JobChat';
import { DISPATCHER, DRIVER, JOB_ID } from './test-fixtures';

const T = jobChatTexts.en;

function show(backend: DealsBackend, active = true) {
  return render(
    <AccountEnvironmentContext.Provider value={dealsEnvironment(backend)}>
      <JobChat jobId={JOB_ID} active={active} language="en" userId={DISPATCHER} driverId={DRIVER} />
    </AccountEnvironmentContext.Provider>,
  );
}

const sent = (backend: DealsBackend) => backend.argsOf('lq_job_message');

describe('job chat', () => {
  it('labels each sender and is read-only once the job has ended', async () => {
    const backend = new DealsBackend();
    const message = (id: string, sender: string, body: string) => ({
      id,
      job_id: JOB_ID,
      sender_id: sender,
      body,
      created_at: `2026-03-15T10:0${id}:00Z`,
    });
    backend
      .rows('lq_job_messages')
      .push(
        message('1', DISPATCHER, 'Gate 3'),
        message('2', DRIVER, 'On my way'),
        message('3', 'someone-else', '<b>ok</b>'),
      );
    show(backend, false);
    const log = await screen.findByRole('log');
    await waitFor(() => expect(within(log).getAllByRole('listitem')).toHaveLength(3));
    expect(log.querySelector('b')).toBeNull();
    expect(log.textContent).toContain(`${T.you}Gate 3`);
    expect(log.textContent).toContain(`${T.driver}On my way`);
    expect(log.textContent).toContain(`${T.team}<b>ok</b>`);
    expect(screen.getByText(T.closed)).toBeInTheDocument();
    expect(screen.queryByRole('textbox')).not.toBeInTheDocument();
  });

  it('sends the text as typed, refuses a blank one, and repeats the request id only for the same text', async () => {
    const backend = new DealsBackend();
    backend.functions.set('lq_job_message', () => refused('', 'Failed to fetch'));
    show(backend);
    const box = screen.getByRole('textbox', { name: T.title });
    await userEvent.type(box, '   ');
    await userEvent.click(screen.getByRole('button', { name: T.send }));
    expect(sent(backend)).toHaveLength(0);

    await userEvent.type(box, 'Ramp 2 ');
    await userEvent.click(screen.getByRole('button', { name: T.send }));
    expect(await screen.findByRole('alert')).toHaveTextContent(T.error);
    await userEvent.click(screen.getByRole('button', { name: T.send }));
    await waitFor(() => expect(sent(backend)).toHaveLength(2));
    await userEvent.type(box, 'please');
    await userEvent.click(screen.getByRole('button', { name: T.send }));
    await waitFor(() => expect(sent(backend)).toHaveLength(3));

    const [first, repeat, edited] = sent(backend);
    expect(first).toEqual({ p_job: JOB_ID, p_body: '   Ramp 2 ', p_request: first?.p_request });
    expect(repeat?.p_request).toBe(first?.p_request);
    expect(edited?.p_body).toBe('   Ramp 2 please');
    expect(edited?.p_request).not.toBe(first?.p_request);
    expect(box).toHaveAttribute('maxlength', '2000');

    backend.functions.set('lq_job_message', () => ({ data: null, error: null }));
    await userEvent.click(screen.getByRole('button', { name: T.send }));
    await waitFor(() => expect(box).toHaveValue(''));
    expect(sent(backend)[3]?.p_request).toBe(edited?.p_request);
  });
});
