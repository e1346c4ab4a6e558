import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import {
  emptyWorkspace,
  type Company,
  type Trip,
  type Vehicle,
  type WorkspaceDocument,
} from '../domain';
import { jobTexts } from '../i18n/job-texts';
import { DispatchForm } from './DispatchForm';
import type { DispatchBooking } from './job-data';

const t = jobTexts.en;

const booking: DispatchBooking = {
  id: 'agreement-road',
  title: 'Pallets to Novi Sad',
  origin: 'Beograd',
  destination: 'Novi Sad',
  provider_org: 'org-1',
  job_id: null,
  job_status: null,
  public_details: { fromDate: '2026-03-20', untilDate: '2026-03-21' },
  details: {},
};

function workspace(registrationNumber: string): WorkspaceDocument {
  const trip = {
    id: 'trip-1',
    vehicleId: 'v1',
    driverId: 'd1',
    startAt: '2026-04-01T05:00:00.000Z',
    endAt: '2026-04-01T15:00:00.000Z',
    notes: '',
    stops: [
      {
        id: 's1',
        kind: 'pickup',
        site: 'Port',
        address: 'Beograd Luka',
        contactName: '',
        contactPhone: '',
        reference: '',
        notes: '',
      },
      {
        id: 's2',
        kind: 'delivery',
        site: '',
        address: 'Novi Sad',
        contactName: '',
        contactPhone: '',
        reference: '',
        notes: '',
      },
    ],
    loads: [{ id: 'l1', description: 'Tiles', kg: 800, pallets: 2 }],
  } as unknown as Trip;
  return {
    ...emptyWorkspace('2026-01-01T00:00:00.000Z'),
    company: { registrationNumber } as Company,
    vehicles: [
      { id: 'v1', label: 'Actros', plate: 'BG-1', status: 'available' } as unknown as Vehicle,
    ],
    drivers: [{ id: 'd1', email: 'ANA@carrier.example' } as WorkspaceDocument['drivers'][number]],
    trips: [trip],
  };
}

function renderForm(document: WorkspaceDocument) {
  const onSave = vi.fn();
  render(
    <DispatchForm
      booking={booking}
      drivers={[
        { user_id: 'user-me', email: 'me@carrier.example' },
        { user_id: 'user-ana', email: 'ana@carrier.example' },
      ]}
      language="en"
      disabled={false}
      userId="user-me"
      driverQuery=""
      onDriverQuery={() => undefined}
      onSave={onSave}
      readWorkspace={() => Promise.resolve(document)}
    />,
  );
  return onSave;
}

describe('dispatch form', () => {
  it('takes a local trip with its vehicle and driver and sends it in the browser’s zone', async () => {
    const onSave = renderForm(workspace('12345678'));
    const driver = screen.getAllByRole('combobox', { name: t.driver })[0] as HTMLSelectElement;
    expect(driver.value).toBe('user-me');
    await userEvent.selectOptions(
      await screen.findByRole('combobox', { name: t.template }),
      'trip-1',
    );
    expect(driver.value).toBe('user-ana');
    expect(screen.getByRole('textbox', { name: t.label })).toHaveValue('Actros');
    await userEvent.click(screen.getByRole('button', { name: t.create }));
    expect(onSave).toHaveBeenCalledWith(
      'user-ana',
      expect.objectContaining({
        vehicle: { label: 'Actros', plate: 'BG-1' },
        cargo: 'Tiles; 800 kg; 2 pal.',
        startAt: '2026-04-01T05:00:00.000Z',
        timeZone: Intl.DateTimeFormat().resolvedOptions().timeZone,
        stops: [
          expect.objectContaining({ kind: 'pickup', site: 'Port', address: 'Beograd Luka' }),
          expect.objectContaining({ kind: 'delivery', address: 'Novi Sad' }),
        ],
      }),
    );
  });

  it('offers no templates from the demo data set', async () => {
    const read = vi.fn(() => Promise.resolve(workspace('DEMO-ONLY')));
    render(
      <DispatchForm
        booking={booking}
        drivers={[]}
        language="en"
        disabled={false}
        userId="user-me"
        driverQuery=""
        onDriverQuery={() => undefined}
        onSave={() => undefined}
        readWorkspace={read}
      />,
    );
    await waitFor(() => expect(read).toHaveBeenCalledTimes(1));
    // Let the read's answer reach the form before looking.
    await act(async () => {
      await read.mock.results[0]?.value;
    });
    expect(screen.queryByRole('combobox', { name: t.template })).toBeNull();
    // The member is offered as the driver even when the driver search does not list them.
    const driver = screen.getAllByRole('combobox', { name: t.driver })[0] as HTMLSelectElement;
    expect([...driver.options].map((option) => [option.value, option.text])).toEqual([
      ['', t.choose],
      ['user-me', t.self],
    ]);
  });
});
