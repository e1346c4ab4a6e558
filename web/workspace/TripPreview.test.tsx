import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { normalizeWorkspace, type Trip, type WorkspaceDocument } from '../domain';
import {
  sampleLoad,
  sampleStop,
  sampleTrip,
  sampleVehicle,
  sampleWorkspace,
} from '../domain/workspace-fixtures';
import { SPACE_TEXTS } from '../i18n/space-texts';
import { WORKSPACE_TEXTS } from '../i18n/workspace-texts';
import { TripPreview } from './TripPreview';

const t = WORKSPACE_TEXTS.en;

type Plain = Record<string, unknown>;

/** A stored document, as the store hands it over. */
function workspace(overrides: Plain = {}): WorkspaceDocument {
  return normalizeWorkspace(sampleWorkspace(overrides));
}

function show(
  document: WorkspaceDocument,
  tripId = 'trip-1',
  handlers: { onEdit?: (trip: Trip) => void; onDelete?: (id: string) => Promise<boolean> } = {},
) {
  const onEdit = handlers.onEdit ?? vi.fn();
  const onDelete = handlers.onDelete ?? vi.fn(async () => true);
  const view = render(
    <TripPreview
      state={document}
      tripId={tripId}
      language="en"
      t={t}
      onEdit={onEdit}
      onDelete={onDelete}
    />,
  );
  return { ...view, onEdit, onDelete };
}

function capacity(): HTMLElement {
  return screen.getByRole('region', { name: t.plannedCapacity });
}

afterEach(() => {
  window.location.hash = '';
});

describe('TripPreview', () => {
  it('shows an unknown draft as missing, with the way back to the trips', () => {
    show(workspace(), 'trip-404');
    expect(screen.getByRole('heading', { name: t.routeMissing })).toBeInTheDocument();
    expect(screen.getByText(t.previewNote)).toBeInTheDocument();
    expect(screen.getByRole('link', { name: t.back })).toHaveAttribute('href', '#/trips');
    expect(screen.queryByRole('button', { name: /Delete/ })).not.toBeInTheDocument();
  });

  it.each([
    {
      route: 'one pickup and one delivery',
      stops: [sampleStop('s1', 'pickup', { site: 'Dock A' }), sampleStop('s2', 'delivery')],
      loads: [sampleLoad('l1', 's1', 's2')],
      headings: [],
    },
    {
      route: 'three stops',
      stops: [
        sampleStop('s1', 'pickup', { site: 'Dock A' }),
        sampleStop('s2', 'delivery', { site: 'Depot B' }),
        sampleStop('s3', 'delivery', { site: 'Store C' }),
      ],
      loads: [sampleLoad('l1', 's1', 's2'), sampleLoad('l2', 's1', 's3')],
      headings: ['1. Dock A → Depot B', '2. Depot B → Store C'],
    },
  ])(
    'numbers the legs of $route only when there is more than one',
    ({ stops, loads, headings }) => {
      show(workspace({ trips: [sampleTrip({ stops, loads })] }));
      const legs = within(capacity())
        .queryAllByRole('heading', { level: 3 })
        .map((heading) => heading.textContent);
      expect(legs).toEqual(headings);
      expect(within(capacity()).getAllByText(new RegExp(t.remaining))).toHaveLength(
        stops.length - 1,
      );
    },
  );

  it('names a stop by its address when the site is empty and shows a missing reference as —', () => {
    const stops = [
      sampleStop('s1', 'pickup', { site: 'Dock A', reference: 'REF-77' }),
      sampleStop('s2', 'delivery', { site: '', address: 'Kralja Petra 5, Novi Sad' }),
    ];
    show(workspace({ trips: [sampleTrip({ stops })] }));
    const cards = screen.getAllByRole('listitem').filter((item) => item.closest('.route-stops'));
    expect(cards).toHaveLength(2);
    const [pickup, delivery] = cards as [HTMLElement, HTMLElement];
    expect(within(pickup).getByRole('heading', { level: 3 })).toHaveTextContent('Dock A');
    expect(within(pickup).getByText(t.pickup)).toBeInTheDocument();
    expect(within(pickup).getByText('REF-77')).toBeInTheDocument();
    expect(within(delivery).getByRole('heading', { level: 3 })).toHaveTextContent(
      'Kralja Petra 5, Novi Sad',
    );
    expect(within(delivery).getByText(t.delivery)).toBeInTheDocument();
    expect(within(delivery).getByText('—')).toBeInTheDocument();
    expect(within(delivery).getByText(t.noContact)).toBeInTheDocument();
    // The route's head runs from the first stop's name to the last one's.
    expect(screen.getByRole('heading', { level: 2, name: /Dock A/ })).toHaveTextContent(
      'Dock A → Kralja Petra 5, Novi Sad',
    );
  });

  it.each([
    ['+381 (11) 123-45-67', 'tel:+381111234567'],
    ['064.123.45.67', 'tel:0641234567'],
    ['+49 (0)30 1234-5678', 'tel:+4903012345678'],
  ])('calls %s as %s', (phone, href) => {
    const stops = [
      sampleStop('s1', 'pickup', { contactName: 'Jelena', contactPhone: phone }),
      sampleStop('s2', 'delivery'),
    ];
    show(workspace({ trips: [sampleTrip({ stops })] }));
    const calls = screen.getAllByRole('link', { name: t.call });
    expect(calls.map((link) => link.getAttribute('href'))).toEqual([href]);
    expect(screen.getByText(`Jelena · ${phone}`)).toBeInTheDocument();
  });

  it('shows — and no bar for a space the vehicle does not state', () => {
    const vehicle = sampleVehicle({ floorM2: null });
    const loads = [sampleLoad('l1', 's1', 's2', { loadingMetres: 2.33333, volumeM3: 12.5 })];
    show(workspace({ vehicles: [vehicle], trips: [sampleTrip({ loads })] }));
    const space = SPACE_TEXTS.en;
    const measure = (key: string) =>
      capacity().querySelector(`[data-measure="${key}"]`) as HTMLElement;

    expect(measure('floorM2')).toHaveTextContent(
      `${space.floorM2}: ${space.used} — / — · ${space.free} —`,
    );
    expect(measure('floorM2').querySelector('progress')).toBeNull();
    expect(measure('loadingMetres')).toHaveTextContent(
      `${space.loadingMetres}: ${space.used} 2.3333 / 6 · ${space.free} 3.6667`,
    );
    const metres = measure('loadingMetres').querySelector('progress');
    expect(metres).toHaveAttribute('max', '6');
    expect(metres).toHaveAttribute('value', '2.33333');
    expect(measure('volumeM3')).toHaveTextContent(`12.5 / 40 · ${space.free} 27.5`);
  });

  it('shows the peak load as a share of the payload', () => {
    const stops = [
      sampleStop('s1', 'pickup'),
      sampleStop('s2', 'pickup'),
      sampleStop('s3', 'delivery'),
    ];
    // 250 kg, then 750 kg on board: the peak is the second leg.
    const loads = [
      sampleLoad('l1', 's1', 's3', { kg: 250, pallets: null }),
      sampleLoad('l2', 's2', 's3', { kg: 500, pallets: 3 }),
    ];
    const vehicle = sampleVehicle({ payloadKg: 1500, palletSpaces: 10 });
    show(workspace({ vehicles: [vehicle], trips: [sampleTrip({ stops, loads })] }));
    expect(within(capacity()).getByText('50%')).toBeInTheDocument();
    const bar = capacity().querySelector('progress');
    expect(bar).toHaveAttribute('max', '1500');
    expect(bar).toHaveAttribute('value', '750');
    expect(
      within(capacity()).getByText(`${t.remaining}: 1250 kg · ${t.palletSpaces}: 10`),
    ).toBeInTheDocument();
    expect(
      within(capacity()).getByText(`${t.remaining}: 750 kg · ${t.palletSpaces}: 7`),
    ).toBeInTheDocument();
    expect(screen.getByText('Load l1 250 kg')).toBeInTheDocument();
    expect(screen.getByText(`Load l2 500 kg · ${t.pallets}: 3`)).toBeInTheDocument();
  });

  it('warns on both of two drafts of one driver that overlap, and on neither when one ends first', () => {
    const second = (startAt: string, endAt: string) =>
      sampleTrip({
        id: 'trip-2',
        vehicleId: 'vehicle-2',
        startAt,
        endAt,
        stops: [sampleStop('t1', 'pickup'), sampleStop('t2', 'delivery')],
        loads: [sampleLoad('m1', 't1', 't2')],
      });
    const vehicles = [sampleVehicle(), sampleVehicle({ id: 'vehicle-2', plate: 'NS 555-XY' })];
    const cases = [
      { startAt: '2026-03-02T12:00:00Z', endAt: '2026-03-02T20:00:00Z', warned: true },
      { startAt: '2026-03-02T18:00:00Z', endAt: '2026-03-02T20:00:00Z', warned: false },
    ];
    for (const { startAt, endAt, warned } of cases) {
      const document = workspace({ vehicles, trips: [sampleTrip(), second(startAt, endAt)] });
      for (const id of ['trip-1', 'trip-2']) {
        const view = show(document, id);
        expect(screen.queryByText(t.conflict) !== null, `${id} from ${startAt}`).toBe(warned);
        view.unmount();
      }
    }
  });

  it('keeps addresses and notes as text and encodes the address for navigation', () => {
    const address = '<script>alert("x")</script> Bulevar & Co, 11000 Beograd';
    const stops = [
      sampleStop('s1', 'pickup', { address, notes: 'Gate B\nRing <b>twice</b>' }),
      sampleStop('s2', 'delivery'),
    ];
    const { container } = show(
      workspace({
        trips: [sampleTrip({ stops, notes: 'Call ahead\n<img src=x onerror=alert(1)>' })],
      }),
    );
    expect(container.querySelector('script, b, img')).toBeNull();
    expect(screen.getAllByText(address, { exact: false }).length).toBeGreaterThan(0);

    const notes = screen.getByRole('heading', { name: t.notes }).nextElementSibling as HTMLElement;
    expect(notes.innerHTML).toBe('Call ahead<br>&lt;img src=x onerror=alert(1)&gt;');
    expect(screen.getByText('Ring <b>twice</b>', { exact: false })).toBeInTheDocument();

    const [navigate] = screen.getAllByRole('link', { name: t.navigate });
    const url = new URL(navigate!.getAttribute('href')!);
    expect(`${url.origin}${url.pathname}`).toBe('https://www.google.com/maps/dir/');
    expect(url.searchParams.get('api')).toBe('1');
    expect(url.searchParams.get('destination')).toBe(address);
    const destination = navigate!.getAttribute('href')!.split('&destination=')[1];
    expect(destination).not.toMatch(/[<>"& ,]/);
    expect(navigate).toHaveAttribute('target', '_blank');
    expect(navigate!.getAttribute('rel')?.split(' ').sort()).toEqual(['noopener', 'noreferrer']);
  });

  it('opens the editor with the trip', () => {
    const { onEdit } = show(workspace());
    fireEvent.click(screen.getByRole('button', { name: t.editTrip }));
    expect(onEdit).toHaveBeenCalledWith(expect.objectContaining({ id: 'trip-1' }));
  });

  it.each([
    { confirmed: false, saved: true, deleted: false, hash: '#/preview/trip-1' },
    { confirmed: true, saved: false, deleted: true, hash: '#/preview/trip-1' },
    { confirmed: true, saved: true, deleted: true, hash: '#/trips' },
  ])(
    'deletes the draft only once confirmed, and leaves for the trips once saved ($confirmed, $saved)',
    async ({ confirmed, saved, deleted, hash }) => {
      window.location.hash = '/preview/trip-1';
      const confirm = vi.spyOn(window, 'confirm').mockReturnValue(confirmed);
      const onDelete = vi.fn(async () => saved);
      show(workspace(), 'trip-1', { onDelete });
      fireEvent.click(screen.getByRole('button', { name: `${t.delete} · draft` }));
      expect(confirm).toHaveBeenCalledWith(t.confirmDelete);
      if (deleted) await waitFor(() => expect(onDelete).toHaveBeenCalledWith('trip-1'));
      else expect(onDelete).not.toHaveBeenCalled();
      await waitFor(() => expect(window.location.hash).toBe(hash));
    },
  );
});
