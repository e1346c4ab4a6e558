import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DomainError } from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import { demoWorkspaceOperations } from '../../workspace/data/demo-workspace';
import { handlerPort } from '../../workspace/data/handler-port';
import type { WorkerCall, WorkspaceWorkerMessage } from '../../workspace/data/protocol';
import { createWorkerCall } from '../../workspace/data/worker-call';
import { createWorkspaceHandler } from '../../workspace/data/worker-handler';
import type { DemoOpening } from './open-demo';
import Welcome from './Welcome';

/** The demo operations over the real worker handler and an in-memory page database, with the
 * message types the page sent. */
function demoStore() {
  const call = createWorkerCall(() => handlerPort(createWorkspaceHandler(new IDBFactory())));
  const sent: string[] = [];
  const recording = ((message: WorkspaceWorkerMessage) => {
    sent.push(message.type);
    return call(message);
  }) as WorkerCall;
  return { sent, operations: demoWorkspaceOperations(recording) };
}

function opening(store = demoStore(), overrides: Partial<DemoOpening> = {}) {
  const setHash = vi.fn();
  const value: DemoOpening = {
    workspace: () => Promise.resolve(store.operations),
    localStorage: () => window.localStorage,
    sessionStorage: () => window.sessionStorage,
    setHash,
    ...overrides,
  };
  return { value, setHash, store };
}

function show(language?: UiLanguage, demo = opening()) {
  if (language) window.localStorage.setItem('lornav-language', language);
  const onOpen = vi.fn();
  render(<Welcome onOpen={onOpen} opening={demo.value} />);
  return { onOpen, ...demo };
}

const demoButton = () => screen.getByRole('button', { name: 'Isprobaj demonstraciju' });

beforeEach(() => {
  window.localStorage.clear();
  window.sessionStorage.clear();
});
afterEach(() => {
  document.documentElement.lang = 'sr-Latn';
});

describe('Welcome: language and links', () => {
  it.each([
    [
      'sr',
      'Teret, flota i ture na jednom mestu',
      'sr-Latn',
      { guide: '/guide.html', download: '/download.html', privacy: '/privacy.html#sr' },
    ],
    [
      'en',
      'Cargo, fleet and trips in one place',
      'en',
      { guide: '/guide-en.html', download: '/download-en.html', privacy: '/privacy.html#en' },
    ],
    [
      'de',
      'Ladung, Fuhrpark und Touren an einem Ort',
      'de',
      { guide: '/guide.html#de', download: '/download.html#de', privacy: '/privacy.html#de' },
    ],
  ] as const)('stored %s: texts, document language and targets', (language, heading, lang, to) => {
    show(language);
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent(heading);
    expect(document.documentElement.lang).toBe(lang);
    expect(screen.getByRole('button', { name: language.toUpperCase() })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
    const bar = screen.getByRole('banner');
    expect(within(bar).getByRole('link')).toHaveAttribute('href', to.guide);
    const actions = within(screen.getByRole('navigation', { name: /ulaska|Ways in|Einstiege/ }));
    expect(actions.getAllByRole('link').map((link) => link.getAttribute('href'))).toEqual([
      '#/service-demo',
      to.download,
      '#/forwarding-demo',
      '#/showcase',
      '#/account',
    ]);
    const legal = within(screen.getByRole('contentinfo')).getAllByRole('link');
    expect(legal.map((link) => link.getAttribute('href'))).toEqual([
      to.privacy,
      to.privacy.replace('privacy', 'terms'),
    ]);
  });

  it('names this build in the download action in every language', () => {
    show('en');
    for (const [code, label] of [
      ['EN', 'Download Linux demo'],
      ['DE', 'Linux-Demo herunterladen'],
      ['SR', 'Preuzmi Linux demo'],
    ]) {
      fireEvent.click(screen.getByRole('button', { name: code }));
      expect(screen.getByRole('link', { name: label })).toBeInTheDocument();
    }
  });

  it('switches language, stores it, and keeps it for the page when storage refuses', () => {
    show();
    fireEvent.click(screen.getByRole('button', { name: 'EN' }));
    expect(window.localStorage.getItem('lornav-language')).toBe('en');
    expect(document.documentElement.lang).toBe('en');

    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('refused', 'QuotaExceededError');
    });
    fireEvent.click(screen.getByRole('button', { name: 'DE' }));
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Ladung, Fuhrpark');
    expect(document.documentElement.lang).toBe('de');
    expect(window.localStorage.getItem('lornav-language')).toBe('en');
  });

  it('sign-in and the active exchange hand over to the workspace', () => {
    const { onOpen } = show('en');
    fireEvent.click(screen.getByRole('link', { name: 'Sign in and save to the database' }));
    fireEvent.click(screen.getByRole('link', { name: /Open the active exchange/ }));
    expect(onOpen).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('link', { name: /Open the active exchange/ })).toHaveAttribute(
      'href',
      '#/account/exchange',
    );
  });

  it('shows the pilot programme with its policy version and the lazy picture', async () => {
    show('en');
    const pilot = await screen.findByRole('region', {
      name: 'Pilot programme: all available features free',
    });
    expect(pilot).toHaveAttribute('data-policy-version', '2026-10-15');
    const picture = document.querySelector('img');
    expect(picture).toHaveAttribute('src', '/assets/hero-logistika.webp');
    expect(picture).toHaveAttribute('loading', 'lazy');
    expect(picture).toHaveAttribute('alt', '');
  });
});

describe('Welcome: savings estimate', () => {
  const results = () =>
    screen.getAllByRole('status').map((output) => output.textContent?.replace(/\s+/g, ' '));

  it('starts at 60, 36 and 20 minutes: 40% and 67% less', () => {
    show('en');
    expect(screen.getByLabelText('Manual: calls, search and messages')).toHaveValue(60);
    expect(results()).toEqual(['40% less administrative time', '67% less administrative time']);
  });

  it.each([
    ['0 in the manual field stores 1', 0, '0', 1, '3500% more administrative time'],
    ['2000 in the manual field stores 1440', 0, '2000', 1440, '98% less administrative time'],
    ['2000 in another field stores 1440', 1, '2000', 1440, '2300% more administrative time'],
    ['clearing another field stores 0', 1, '', 0, '100% less administrative time'],
    ['90 against 60 is 50% more', 1, '90', 90, '50% more administrative time'],
  ])('%s', (_case, index, typed, stored, first) => {
    show('en');
    const field = document.getElementById(`planning-minutes-${index}`) as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });
    expect(field).toHaveValue(stored);
    expect(results()[0]).toBe(first);
  });
});

describe('Welcome: the demonstration button', () => {
  it('fills an empty demo document, remembers it for the session and opens the exchange', async () => {
    const { onOpen, setHash, store } = show('en');
    fireEvent.click(screen.getByRole('button', { name: 'Try the demonstration' }));
    // A second click while it works does nothing.
    fireEvent.click(screen.getByRole('button', { name: 'Opening…' }));
    await waitFor(() => expect(onOpen).toHaveBeenCalledTimes(1));
    expect(setHash).toHaveBeenCalledWith('/market');
    expect(window.sessionStorage.getItem('lornav-demo-open')).toBe('1');
    expect(store.sent).toEqual(['read-demo', 'demo']);
    const document = await store.operations.readDemoWorkspace();
    expect(document.company?.registrationNumber).toBe('DEMO-ONLY');
    expect(document.market.listings[0]?.title).toBe('Two pallets of parts');
  });

  it('opens a demo document that already has a company without rebuilding it', async () => {
    const store = demoStore();
    await store.operations.loadDemoWorkspace('sr', 0);
    store.sent.length = 0;
    const { onOpen, setHash } = show(undefined, opening(store));
    fireEvent.click(demoButton());
    await waitFor(() => expect(onOpen).toHaveBeenCalled());
    expect(setHash).toHaveBeenCalledWith('/market');
    expect(store.sent).toEqual(['read-demo']);
    expect((await store.operations.readDemoWorkspace()).revision).toBe(1);
  });

  it('with a stored session reads only the demo document and opens the showcase', async () => {
    window.localStorage.setItem('lornav-cloud-auth', '{"access_token":"t"}');
    const { onOpen, setHash, store } = show();
    fireEvent.click(demoButton());
    await waitFor(() => expect(onOpen).toHaveBeenCalled());
    expect(setHash).toHaveBeenCalledWith('/showcase');
    expect(store.sent).toEqual(['read-demo', 'demo']);
  });

  it.each([
    ['the workspace code does not load', { workspace: () => Promise.reject(new Error('chunk')) }],
    [
      'the store is unavailable',
      {
        workspace: () =>
          Promise.resolve({
            ...demoStore().operations,
            readDemoWorkspace: () => Promise.reject(new DomainError('storage_unavailable')),
          }),
      },
    ],
    [
      'the session refuses the marker',
      {
        sessionStorage: () =>
          ({
            setItem: () => {
              throw new DOMException('refused', 'SecurityError');
            },
          }) as unknown as Storage,
      },
    ],
  ] as const)('shows the error and stores no marker when %s', async (_case, overrides) => {
    const { onOpen, setHash } = show(undefined, opening(demoStore(), overrides));
    fireEvent.click(demoButton());
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Nije uspelo otvaranje. Pokušajte ponovo.',
    );
    expect(demoButton()).toBeEnabled();
    expect(onOpen).not.toHaveBeenCalled();
    expect(setHash).not.toHaveBeenCalled();
    expect(window.sessionStorage.getItem('lornav-demo-open')).toBeNull();
  });
});
