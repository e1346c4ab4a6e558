import { configure, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { AccountEnvironmentContext } from '../account/environment';
import type { MemberRole } from '../account/organization';
import { DealsBackend, dealsEnvironment } from '../deals/test-backend';
import { HEAVY_TEST_TIMEOUT_MS, HEAVY_WAIT_TIMEOUT_MS } from '../domain/test-support';
import { jobTexts } from '../i18n/job-texts';
import { JobDetail } from './JobDetail';
import { NAVIGATION_KEY } from './navigation';
import { JobsArea } from './Operations';
import { DISPATCHER, DRIVER, JOB_ID, ORG, PICKUP_ID, jobRow, seedJob } from './test-fixtures';

configure({ asyncUtilTimeout: HEAVY_WAIT_TIMEOUT_MS });
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

const t = jobTexts.en;

function setup(userId: string, role: MemberRole) {
  const backend = new DealsBackend();
  seedJob(backend);
  backend.functions.set('lq_job_list', () => ({ data: [], error: null }));
  backend.functions.set('lq_dispatch_bookings', () => ({ data: [], error: null }));
  backend.functions.set('lq_dispatch_drivers', () => ({
    data: [{ user_id: DRIVER, email: 'driver@carrier.example' }],
    error: null,
  }));
  backend.functions.set('lq_reputation', () => ({
    data: { count: 0, average: 0, reviews: [] },
    error: null,
  }));
  // Confirming a stop: the backend completes it and raises the job's version.
  backend.functions.set('lq_job_action', (args) => {
    const stop = backend.rows('lq_job_stops').find((row) => row.id === args.p_stop);
    if (stop) stop.completed_at = '2026-03-15T12:00:00Z';
    const job = backend.rows('lq_jobs')[0];
    if (job) job.version = Number(job.version) + 1;
    return { data: null, error: null };
  });
  render(
    <AccountEnvironmentContext.Provider value={dealsEnvironment(backend)}>
      <JobsArea
        orgId={ORG}
        userId={userId}
        role={role}
        language="en"
        initialJob={JOB_ID}
        detail={JobDetail}
      />
    </AccountEnvironmentContext.Provider>,
  );
  return backend;
}

describe('job detail', () => {
  it('leads the driver to the next stop and confirms it at the loaded version', async () => {
    localStorage.setItem(NAVIGATION_KEY, 'waze');
    const backend = setup(DRIVER, 'driver');
    const next = await screen.findByRole('region', { name: t.next });
    expect(within(next).getByText('Warehouse North')).toBeInTheDocument();
    expect(within(next).getByRole('link', { name: t.call })).toHaveAttribute(
      'href',
      'tel:+381215550101',
    );
    const navigate = within(next).getByRole('link', { name: t.navigate });
    expect(navigate).toHaveAttribute(
      'href',
      'https://www.google.com/maps/dir/?api=1&destination=Industrijska%201%2C%2021000%20Novi%20Sad',
    );
    await userEvent.selectOptions(within(next).getByRole('combobox', { name: t.maps }), 'external');
    expect(navigate).toHaveAttribute('href', 'geo:0,0?q=Industrijska%201%2C%2021000%20Novi%20Sad');
    expect(navigate).not.toHaveAttribute('target');
    expect(localStorage.getItem(NAVIGATION_KEY)).toBe('external');

    await userEvent.click(within(next).getByRole('button', { name: t.pickedUp }));
    const dialog = await screen.findByRole('dialog', { name: t.confirmPickup });
    await userEvent.click(within(dialog).getByRole('button', { name: t.confirm }));
    await waitFor(() => expect(backend.argsOf('lq_job_action')).toHaveLength(1));
    expect(backend.argsOf('lq_job_action')[0]).toMatchObject({
      p_job: JOB_ID,
      p_action: 'complete',
      p_stop: PICKUP_ID,
      p_version: 3,
    });
    // The job is read again: the delivery is next and the progress counts the pickup.
    expect(await screen.findByText(`${t.next}: 2. ${t.delivery}`)).toBeInTheDocument();
    expect(screen.getByText(new RegExp(`${t.progress}: 1/2`))).toBeInTheDocument();
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('shows a dispatcher the driver and the progress, but not the driver’s confirmation', async () => {
    setup(DISPATCHER, 'dispatcher');
    const next = await screen.findByRole('region', { name: t.next });
    expect(within(next).getByText(t.driverRestricted)).toBeInTheDocument();
    expect(within(next).queryByRole('button', { name: t.pickedUp })).not.toBeInTheDocument();
    expect(screen.getByText('driver@carrier.example')).toBeInTheDocument();
    expect(screen.getByText(jobRow().title)).toBeInTheDocument();
  });
});
