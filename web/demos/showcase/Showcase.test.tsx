import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HEAVY_TEST_TIMEOUT_MS } from '../../domain/test-support';
import { fakeBridge, type FakeBridge } from '../../shell/desktop/test-bridge';
import Showcase from './Showcase';
import { COMPANY_AREAS_STORAGE_KEY, SHOWCASE_STORAGE_KEY } from './scenario';

// The board draws its eighteen rows over several frames; leave room for a busy machine.
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

const ALL_LISTINGS = 18;
/** Rows come a few per frame, and frames come slowly on a busy machine. */
const ROWS_WAIT = { timeout: 60_000 };

function stored(): Record<string, unknown> | null {
  const text = localStorage.getItem(SHOWCASE_STORAGE_KEY);
  return text === null ? null : (JSON.parse(text) as Record<string, unknown>);
}

function click(name: string | RegExp) {
  fireEvent.click(screen.getByRole('button', { name }));
}

function type(label: string, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

/** Waits until the board shows `count` rows: it draws them a few per frame. */
async function rowsShown(count: number) {
  await waitFor(
    () => expect(screen.getAllByRole('button', { name: 'Open and bid' })).toHaveLength(count),
    ROWS_WAIT,
  );
}

/** Opens a listing from the board by its title. */
async function openListing(title: string) {
  fireEvent.click(await screen.findByRole('button', { name: title }, ROWS_WAIT));
}

function renderShowcase() {
  return render(<Showcase />);
}

beforeEach(() => {
  localStorage.setItem('lornav-language', 'en');
  window.location.hash = '#/showcase';
});

describe('the showcase scenario', () => {
  it('plays one road job from the offer to the rating and keeps it over a new visit', async () => {
    const first = renderShowcase();
    await openListing('Two pallets of parts');
    expect(screen.getByRole('heading', { name: 'Two pallets of parts' })).toBeInTheDocument();
    expect(screen.getByText('DEMO Cargo Europe')).toBeInTheDocument();
    expect(screen.getByText('Open for offers')).toBeInTheDocument();
    // The default scenario is about this listing: opening it keeps its amount.
    expect(screen.getByLabelText('Whole-job price')).toHaveValue(80);

    type('Whole-job price', '120');
    fireEvent.change(screen.getByLabelText('Payment'), { target: { value: '2' } });
    click('Send demo offer');
    expect(screen.getByText('Offer submitted')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Shipper view' })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
    expect(screen.getByText('Demo Logistics: 120 EUR')).toBeInTheDocument();
    expect(screen.getByText('Demo Carrier B: 145 EUR')).toBeInTheDocument();
    expect(screen.getByText('Demo Carrier C: 160 EUR')).toBeInTheDocument();

    click('Accept demo offer');
    expect(screen.getByText('120 EUR · Immediately after delivery')).toBeInTheDocument();
    expect(screen.queryByLabelText('Whole-job price')).not.toBeInTheDocument();

    // The chat shows the visitor's text as text and keeps no blank message.
    type('Write a demo message', '  <b>Gate 2?</b>  ');
    click('Send message');
    type('Write a demo message', '   ');
    fireEvent.submit(screen.getByLabelText('Write a demo message').closest('form')!);
    expect(screen.getByText('<b>Gate 2?</b>')).toBeInTheDocument();
    expect(document.querySelector('.showcase-chat b')).toBeNull();
    expect(stored()?.messages).toEqual(['<b>Gate 2?</b>']);

    fireEvent.click(screen.getAllByRole('button', { name: 'Dispatcher' }).at(-1)!);
    expect(screen.getByText('10115 Berlin DE: 09:00 · Gate 2 · REF-DEMO-01')).toBeInTheDocument();
    expect(
      screen.getByText('21000 Novi Sad RS: 16:00 · Demo depot · REF-DEMO-02'),
    ).toBeInTheDocument();
    click('Assign vehicle and driver');
    expect(screen.getByText('Assigned to Demo Marko · Demo van NS-DEMO')).toBeInTheDocument();

    fireEvent.click(screen.getAllByRole('button', { name: 'Driver' }).at(-1)!);
    expect(screen.getByRole('heading', { name: 'Next stop: 10115 Berlin DE' })).toBeInTheDocument();
    expect(screen.getByText('Demo contact · demo@example.test')).toBeInTheDocument();
    const map = screen.getByRole('link', { name: 'Open navigation' });
    const url = new URL(map.getAttribute('href')!);
    expect(`${url.origin}${url.pathname}`).toBe('https://www.google.com/maps/dir/');
    expect(url.searchParams.get('api')).toBe('1');
    expect(url.searchParams.get('destination')).toBe('10115 Berlin DE');
    expect(map).toHaveAttribute('target', '_blank');
    expect(map.getAttribute('rel')?.split(' ')).toEqual(
      expect.arrayContaining(['noopener', 'noreferrer']),
    );

    click('Picked up');
    expect(screen.getByText('In transit')).toBeInTheDocument();
    expect(
      screen.getByRole('heading', { name: 'Next stop: 21000 Novi Sad RS' }),
    ).toBeInTheDocument();
    click('Delivered');
    expect(screen.getByText(/^Job completed/)).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText('Rate cooperation (demo)'), { target: { value: '4' } });

    expect(stored()).toEqual({
      id: 'demo-listing-0',
      stage: 5,
      amount: '120',
      messages: ['<b>Gate 2?</b>'],
      stars: 4,
      terms: 2,
    });
    first.unmount();

    // A new visit opens on the exchange with the job as it was left.
    renderShowcase();
    expect(screen.getByRole('tab', { name: 'Exchange' })).toHaveAttribute('aria-selected', 'true');
    fireEvent.click(screen.getByRole('tab', { name: 'Driver' }));
    expect(screen.getByLabelText('Rate cooperation (demo)')).toHaveValue('4');
    fireEvent.click(screen.getByRole('tab', { name: 'Offers and chat' }));
    expect(screen.getByText(/^Job completed/)).toBeInTheDocument();
    expect(screen.queryByLabelText('Write a demo message')).not.toBeInTheDocument();
  });

  it('shows each role its prompt until the job reaches it', () => {
    renderShowcase();
    fireEvent.click(screen.getByRole('tab', { name: 'Dispatcher' }));
    expect(screen.getByText('Accept the offer in shipper view first.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('tab', { name: 'Driver' }));
    expect(
      screen.getByText('The dispatcher must first assign the accepted job.'),
    ).toBeInTheDocument();
    fireEvent.click(screen.getByRole('tab', { name: 'Offers and chat' }));
    click('Shipper view');
    // The shipper cannot send the carrier's offer, and sees offers only once one is sent.
    expect(screen.queryByRole('button', { name: 'Send demo offer' })).not.toBeInTheDocument();
    expect(screen.queryByText(/^Demo Logistics/)).not.toBeInTheDocument();
  });

  it('refuses an amount outside 1 to 1,000,000: no offers, no acceptance, the form kept', () => {
    localStorage.setItem(
      SHOWCASE_STORAGE_KEY,
      JSON.stringify({
        id: 'demo-listing-2',
        stage: 0,
        amount: '350',
        messages: [],
        stars: 0,
        terms: 0,
      }),
    );
    renderShowcase();
    fireEvent.click(screen.getByRole('tab', { name: 'Offers and chat' }));
    type('Whole-job price', '1000001');
    expect(screen.getByRole('alert')).toHaveTextContent(/from 1 to 1,000,000/);
    fireEvent.submit(screen.getByLabelText('Whole-job price').closest('form')!);
    expect(screen.getByText('Open for offers')).toBeInTheDocument();
    expect(stored()).toMatchObject({ stage: 0, amount: '1000001' });

    type('Whole-job price', '200');
    click('Send demo offer');
    expect(screen.getByText('Demo Carrier C: 240 EUR')).toBeInTheDocument();
    // Changed after sending: the shipper no longer sees offers nor can accept one.
    type('Whole-job price', '0');
    expect(screen.queryByText(/^Demo Logistics/)).not.toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Accept demo offer' })).not.toBeInTheDocument();
  });

  it('starts a new scenario for another road listing and keeps the one of its own listing', async () => {
    localStorage.setItem(
      SHOWCASE_STORAGE_KEY,
      JSON.stringify({
        id: 'demo-listing-2',
        stage: 2,
        amount: '300',
        messages: ['hi'],
        stars: 0,
        terms: 1,
      }),
    );
    renderShowcase();
    await openListing('Passenger vehicle transport');
    expect(screen.getByText('Booking accepted')).toBeInTheDocument();
    expect(screen.getByText('hi')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('tab', { name: 'Exchange' }));
    await openListing('Two pallet spaces available');
    expect(screen.getByText('Open for offers')).toBeInTheDocument();
    expect(screen.getByLabelText('Whole-job price')).toHaveValue(120);
    expect(stored()).toEqual({
      id: 'demo-listing-5',
      stage: 0,
      amount: '120',
      messages: [],
      stars: 0,
      terms: 0,
    });

    fireEvent.click(screen.getByRole('tab', { name: 'Exchange' }));
    await openListing('Small parcel along the route');
    expect(screen.getByLabelText('Whole-job price')).toHaveValue(80);

    fireEvent.click(screen.getByRole('tab', { name: 'Exchange' }));
    await openListing('Air freight — urgent spare parts');
    expect(window.location.hash).toBe('#/forwarding-demo');
    expect(stored()).toMatchObject({ id: 'demo-listing-1' });
  });

  it('restarts the scenario on the exchange in the carrier view', () => {
    localStorage.setItem(
      SHOWCASE_STORAGE_KEY,
      JSON.stringify({
        id: 'demo-listing-5',
        stage: 4,
        amount: '99',
        messages: ['a'],
        stars: 0,
        terms: 3,
      }),
    );
    renderShowcase();
    fireEvent.click(screen.getByRole('tab', { name: 'Offers and chat' }));
    click('Shipper view');
    click('Restart scenario');
    expect(screen.getByRole('tab', { name: 'Exchange' })).toHaveAttribute('aria-selected', 'true');
    expect(stored()).toEqual({
      id: 'demo-listing-0',
      stage: 0,
      amount: '80',
      messages: [],
      stars: 0,
      terms: 0,
    });
    fireEvent.click(screen.getByRole('tab', { name: 'Offers and chat' }));
    expect(screen.getByRole('button', { name: 'Carrier view' })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
  });

  it('keeps working for the page when storage refuses writes', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    renderShowcase();
    fireEvent.click(screen.getByRole('tab', { name: 'Offers and chat' }));
    click('Send demo offer');
    click('Accept demo offer');
    expect(screen.getByText('Booking accepted')).toBeInTheDocument();
    click('DE');
    expect(screen.getByText('Auftrag angenommen')).toBeInTheDocument();
    expect(localStorage.getItem(SHOWCASE_STORAGE_KEY)).toBeNull();
  });

  it('rebuilds the listings in a new language without losing the scenario', async () => {
    localStorage.setItem(
      SHOWCASE_STORAGE_KEY,
      JSON.stringify({
        id: 'demo-listing-0',
        stage: 1,
        amount: '150',
        messages: ['m'],
        stars: 0,
        terms: 0,
      }),
    );
    renderShowcase();
    expect(await screen.findByRole('button', { name: 'Two pallets of parts' })).toBeInTheDocument();
    click('DE');
    expect(localStorage.getItem('lornav-language')).toBe('de');
    expect(
      await screen.findByRole('button', { name: 'Zwei Paletten Ersatzteile' }),
    ).toBeInTheDocument();
    fireEvent.click(screen.getByRole('tab', { name: 'Angebote und Chat' }));
    expect(screen.getByText('Angebot gesendet')).toBeInTheDocument();
    expect(screen.getByText('m')).toBeInTheDocument();
    expect(stored()).toMatchObject({ stage: 1, amount: '150' });
  });
});

describe('the showcase board', () => {
  it('filters by the demo company areas, keeps them, and lets the filter be switched off', async () => {
    const first = renderShowcase();
    await rowsShown(ALL_LISTINGS);

    fireEvent.click(screen.getByText('Example company areas'));
    fireEvent.click(await screen.findByRole('checkbox', { name: 'Sea' }));
    await rowsShown(2);
    expect(
      screen.getByRole('button', { name: '40HC container — terminal to terminal' }),
    ).toBeInTheDocument();
    expect(JSON.parse(localStorage.getItem(COMPANY_AREAS_STORAGE_KEY)!)).toEqual({
      modes: ['sea'],
      scopes: [],
    });

    // The demo listings carry no forwarding terms: any scope leaves none of them.
    fireEvent.click(screen.getByRole('checkbox', { name: 'Door to door' }));
    expect(screen.getByText("No listing matches the company's areas.")).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Open and bid' })).not.toBeInTheDocument();

    fireEvent.click(screen.getByRole('checkbox', { name: 'Automatic company filter' }));
    await rowsShown(ALL_LISTINGS);
    first.unmount();

    // The areas are kept; whether they apply is not.
    renderShowcase();
    fireEvent.click(screen.getByText('Example company areas'));
    expect(await screen.findByRole('checkbox', { name: 'Sea' })).toBeChecked();
    expect(screen.getByRole('checkbox', { name: 'Automatic company filter' })).toBeChecked();
    expect(screen.getByText("No listing matches the company's areas.")).toBeInTheDocument();
  });

  it('searches words over the listings and the demo party, and the filter reset clears it', async () => {
    renderShowcase();
    const search = screen.getByRole('searchbox', { name: 'Search demo loads' });
    fireEvent.change(search, { target: { value: 'hamburg' } });
    await rowsShown(2);
    fireEvent.change(search, { target: { value: 'demo cargo europe' } });
    await rowsShown(ALL_LISTINGS);
    fireEvent.change(search, { target: { value: 'nowhere-at-all' } });
    expect(screen.getByText('No listings match. Change or clear the filters.')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Demo exchange filters'));
    fireEvent.click(await screen.findByRole('button', { name: 'Clear filters' }));
    expect(search).toHaveValue('');
    await rowsShown(ALL_LISTINGS);
  });

  it('sorts by the board’s own sort control', async () => {
    renderShowcase();
    await rowsShown(ALL_LISTINGS);
    const titles = () =>
      within(screen.getByRole('table'))
        .getAllByRole('button', { name: /./ })
        .filter((button) => button.classList.contains('board-title'))
        .map((button) => button.textContent);
    expect(titles()[0]).toBe('Two pallets of parts');
    fireEvent.click(screen.getByText('Demo exchange filters'));
    fireEvent.change(await screen.findByLabelText('Sort by'), { target: { value: 'service' } });
    await rowsShown(ALL_LISTINGS);
    // The container listings come first in the order of service keys.
    expect(titles()[0]).toMatch(/container/i);
  });
});

describe('the demo notice', () => {
  let bridge: FakeBridge | null = null;

  afterEach(() => {
    bridge?.remove();
    bridge = null;
    vi.unstubAllGlobals();
  });

  it.each([
    ['answered', () => null],
    [
      'rejected',
      () => {
        throw new Error('no pop-up window');
      },
    ],
  ])(
    'on the desktop asks the shell for its test alert in the language (%s)',
    async (_case, answer) => {
      bridge = fakeBridge();
      bridge.answer('test_alert', answer);
      bridge.install();
      localStorage.setItem('lornav-language', 'de');
      renderShowcase();
      click('Demo-Mitteilung und Ton testen');
      expect(screen.getByRole('status')).toHaveTextContent('DEMO: Neue Tour zugewiesen');
      await waitFor(() =>
        expect(bridge?.calls).toEqual([{ cmd: 'test_alert', args: { language: 'de' } }]),
      );
      await act(() => Promise.resolve());
      expect(screen.queryByRole('alert')).not.toBeInTheDocument();
      click('Schließen');
      expect(screen.queryByRole('status')).not.toBeInTheDocument();
    },
  );

  it('in a browser plays a 660 Hz tone for a quarter second and then closes the audio', () => {
    const tone = {
      frequency: 0,
      gain: 0,
      stoppedAt: 0,
      closed: 0,
      ended: null as (() => void) | null,
    };
    class FakeAudioContext {
      currentTime = 2;
      destination = {};
      createOscillator() {
        return {
          frequency: {
            set value(hz: number) {
              tone.frequency = hz;
            },
          },
          connect: () => undefined,
          start: () => undefined,
          stop: (at: number) => {
            tone.stoppedAt = at;
          },
          set onended(handler: () => void) {
            tone.ended = handler;
          },
        };
      }
      createGain() {
        return {
          gain: {
            set value(level: number) {
              tone.gain = level;
            },
          },
          connect: () => undefined,
        };
      }
      close() {
        tone.closed += 1;
        return Promise.resolve();
      }
    }
    vi.stubGlobal('AudioContext', FakeAudioContext);
    renderShowcase();
    click('Test demo notification and sound');
    expect(screen.getByRole('status')).toHaveTextContent('DEMO: New job assigned');
    expect(tone).toMatchObject({ frequency: 660, gain: 0.1, stoppedAt: 2.25, closed: 0 });
    tone.ended?.();
    expect(tone.closed).toBe(1);
  });

  it('in a browser without audio still shows the notice', () => {
    vi.stubGlobal(
      'AudioContext',
      vi.fn(() => {
        throw new Error('no audio device');
      }),
    );
    renderShowcase();
    click('Test demo notification and sound');
    expect(screen.getByRole('status')).toHaveTextContent('DEMO: New job assigned');
  });
});
