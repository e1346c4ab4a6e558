import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge, type FakeBridge } from '../shell/desktop/test-bridge';

type Handler = (params: Record<string, unknown>) => unknown;
const handlers = new Map<string, Handler>();
const callRpc = vi.fn(async (name: string, params: Record<string, unknown> = {}) => {
  const handler = handlers.get(name);
  if (!handler) throw new Error(`unexpected ${name}`);
  return handler(params);
});

/** The route watch rows the table read answers, by organisation and user. */
const routeWatches = new Map<string, { origin: string; destination: string; enabled: boolean }>();
const tableReads: Array<{ table: string; columns: string; filters: [string, unknown][] }> = [];
const backendClient = {
  from(table: string) {
    const read = { table, columns: '', filters: [] as [string, unknown][] };
    tableReads.push(read);
    const query = {
      select(columns: string) {
        read.columns = columns;
        return query;
      },
      eq(column: string, value: unknown) {
        read.filters.push([column, value]);
        return query;
      },
      async maybeSingle() {
        const key = read.filters.map(([, value]) => value).join('/');
        return { data: routeWatches.get(key) ?? null, error: null };
      },
    };
    return query;
  },
};

const push = {
  supported: true,
  active: false,
  subscribe: vi.fn(async (_language: string, _key: string) => undefined),
  revoke: vi.fn(async () => undefined),
};

vi.mock('../shell/backend/client', () => ({
  backendClient,
  CLOUD_NOT_CONNECTED: 'cloud_not_connected',
  callRpc: (name: string, params?: Record<string, unknown>) => callRpc(name, params),
}));
vi.mock('../shell/notifications/push', () => ({
  webPushSupported: () => push.supported,
  browserPushActive: async () => push.active,
  subscribeBrowserPush: (language: string, key: string) => push.subscribe(language, key),
  revokeBrowserPush: () => push.revoke(),
}));

const { AlertSettings } = await import('./AlertSettings');
const { WebPushPanel } = await import('./PushSettings');

function deferred<T = unknown>() {
  let resolve: (value: T) => void = () => undefined;
  let reject: (error: unknown) => void = () => undefined;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

function saves() {
  return callRpc.mock.calls.filter(([name]) => name === 'lq_route_watch_save').map(([, p]) => p);
}

beforeEach(() => {
  handlers.clear();
  callRpc.mockClear();
  routeWatches.clear();
  tableReads.length = 0;
  handlers.set('lq_live_preferences', () => ({ refreshSeconds: 60, soundEnabled: true }));
  handlers.set('lq_push_config', () => ({ configured: true, publicKey: 'BPz-_w' }));
  handlers.set('lq_route_watch_save', () => null);
  Object.assign(push, { supported: true, active: false });
  push.subscribe.mockReset().mockImplementation(async () => {
    push.active = true;
  });
  push.revoke.mockReset().mockImplementation(async () => {
    push.active = false;
  });
});

describe('AlertSettings route watch', () => {
  // Text queries: role queries over the whole settings page are slow in a busy test run.
  const origin = () => screen.getByLabelText('Alert origin');
  const destination = () => screen.getByLabelText('Alert destination');
  const save = () => screen.getByText('Save route watch', { selector: 'button' });
  const stop = () => screen.getByText('Stop watching', { selector: 'button' });

  it('fills the form from the member own row and saves the trimmed texts', async () => {
    routeWatches.set('org-a/user-1', { origin: 'Beograd', destination: 'Wien', enabled: false });
    render(<AlertSettings org="org-a" userId="user-1" language="en" commercial />);
    await waitFor(() => expect(origin()).toHaveValue('Beograd'));
    expect(destination()).toHaveValue('Wien');
    expect(tableReads).toEqual([
      {
        table: 'lq_route_watch',
        columns: 'origin,destination,enabled',
        filters: [
          ['org_id', 'org-a'],
          ['user_id', 'user-1'],
        ],
      },
    ]);
    fireEvent.change(origin(), { target: { value: '  Novi Sad ' } });
    fireEvent.click(save());
    expect(await screen.findByText('Settings saved in the database.')).toHaveAttribute(
      'role',
      'status',
    );
    expect(saves()).toEqual([
      { p_org: 'org-a', p_origin: 'Novi Sad', p_destination: 'Wien', p_enabled: true },
    ]);
    expect(origin()).toHaveAttribute('maxLength', '100');
  });

  it('cannot save a blank route, but can stop watching with blank texts', async () => {
    render(<AlertSettings org="org-a" userId="user-1" language="en" commercial />);
    fireEvent.change(origin(), { target: { value: '   ' } });
    expect(save()).toBeDisabled();
    fireEvent.submit(save().closest('form')!);
    fireEvent.click(stop());
    await screen.findByText('Settings saved in the database.');
    expect(saves()).toEqual([
      { p_org: 'org-a', p_origin: '', p_destination: '', p_enabled: false },
    ]);
  });

  it('saves one at a time and keeps the texts when saving fails', async () => {
    const answer = deferred();
    handlers.set('lq_route_watch_save', () => answer.promise);
    render(<AlertSettings org="org-a" userId="user-1" language="en" commercial />);
    fireEvent.change(destination(), { target: { value: 'Skopje' } });
    fireEvent.click(save());
    fireEvent.click(stop());
    expect(saves()).toHaveLength(1);
    expect(stop()).toBeDisabled();
    await act(async () => answer.reject(new Error('denied')));
    expect(screen.getByText('Not saved. Check connection and permissions.')).toHaveAttribute(
      'role',
      'alert',
    );
    expect(destination()).toHaveValue('Skopje');
    expect(save()).toBeEnabled();
  });

  it('drops a late row of the previous organisation and starts the next one empty', async () => {
    routeWatches.set('org-a/user-1', { origin: 'Niš', destination: 'Sofia', enabled: true });
    const view = render(<AlertSettings org="org-a" userId="user-1" language="en" commercial />);
    await waitFor(() => expect(origin()).toHaveValue('Niš'));
    view.rerender(<AlertSettings org="org-b" userId="user-1" language="en" commercial />);
    expect(origin()).toHaveValue('');
    await act(async () => undefined);
    expect(origin()).toHaveValue('');
    expect(tableReads.at(-1)!.filters).toEqual([
      ['org_id', 'org-b'],
      ['user_id', 'user-1'],
    ]);
  });

  it('has no route watch for drivers', async () => {
    render(<AlertSettings org="org-a" userId="user-1" language="en" commercial={false} />);
    await act(async () => undefined);
    expect(screen.queryByRole('form', { name: 'Watch new offers on a route' })).toBeNull();
    expect(tableReads).toEqual([]);
  });
});

describe('AlertSettings on the desktop and in a browser', () => {
  let bridge: FakeBridge | null = null;
  afterEach(() => bridge?.remove());

  it('in a browser: the web text and no test button', async () => {
    render(<AlertSettings org="org-a" userId="user-1" language="en" commercial={false} />);
    expect(screen.getByText(/^An active website refreshes the inbox/)).toBeInTheDocument();
    expect(screen.queryByText('Test sound and notification', { selector: 'button' })).toBeNull();
    await act(async () => undefined);
  });

  it('on the desktop: the tray text, a test alert, and the error text when it fails', async () => {
    bridge = fakeBridge();
    bridge.install();
    bridge.answer('test_alert', () => Promise.reject(new Error('no pop-up window')));
    render(<AlertSettings org="org-a" userId="user-1" language="de" commercial={false} />);
    expect(screen.getByText(/^Schließen minimiert in den Tray/)).toBeInTheDocument();
    fireEvent.click(screen.getByText('Ton und Mitteilung testen', { selector: 'button' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Nicht gespeichert. Verbindung und Berechtigung prüfen.',
    );
    expect(bridge.calls).toEqual([{ cmd: 'test_alert', args: { language: 'de' } }]);
  });
});

describe('WebPushPanel', () => {
  const button = (name: string) => screen.getByText(name, { selector: 'button' });

  it('subscribes this device with the backend key and shows the new state', async () => {
    render(<WebPushPanel userId="user-1" language="en" />);
    await waitFor(() => expect(button('Enable push on this device')).toBeEnabled());
    expect(screen.getByText('Push is off on this device.')).toBeInTheDocument();
    fireEvent.click(button('Enable push on this device'));
    fireEvent.click(button('Enable push on this device'));
    expect(await screen.findByRole('status')).toHaveTextContent('Device setting saved.');
    expect(push.subscribe.mock.calls).toEqual([['en', 'BPz-_w']]);
    expect(screen.getByText('This device is subscribed to push.')).toBeInTheDocument();

    fireEvent.click(button('Disable push on this device'));
    await waitFor(() => expect(push.revoke).toHaveBeenCalledTimes(1));
    expect(await screen.findByText('Push is off on this device.')).toBeInTheDocument();
  });

  it.each<[string, () => unknown]>([
    ['answers configured false', () => ({ configured: false, publicKey: 'BPz-_w' })],
    ['has no key', () => ({ configured: true, publicKey: '' })],
    ['fails', () => Promise.reject(new Error('offline'))],
  ])(
    'without a key when the configuration %s: enable is off, disable still works',
    async (_c, config) => {
      handlers.set('lq_push_config', config);
      render(<WebPushPanel userId="user-1" language="en" />);
      await act(async () => undefined);
      expect(button('Enable push on this device')).toBeDisabled();
      expect(
        screen.getByText(
          'Push is currently not configured. In-account notifications remain available.',
        ),
      ).toBeInTheDocument();

      push.active = true;
      const view = render(<WebPushPanel userId="user-1" language="en" />);
      await waitFor(() =>
        expect(view.getByText('Disable push on this device', { selector: 'button' })).toBeEnabled(),
      );
    },
  );

  it('shows the failure and is ready for another try when subscribing fails or never ends', async () => {
    push.subscribe.mockRejectedValue(new Error('push_timed_out'));
    render(<WebPushPanel userId="user-1" language="en" />);
    await waitFor(() => expect(button('Enable push on this device')).toBeEnabled());
    fireEvent.click(button('Enable push on this device'));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Change not confirmed. Check notification permission and connection, then retry.',
    );
    expect(button('Enable push on this device')).toBeEnabled();
  });

  it('offers no button where web push is unavailable, as on the desktop', async () => {
    push.supported = false;
    render(<WebPushPanel userId="user-1" language="en" />);
    await act(async () => undefined);
    expect(screen.getByText(/^Web push is unavailable here\./)).toHaveTextContent(
      'The desktop client uses its own notifications.',
    );
    expect(screen.queryByRole('button')).toBeNull();
  });
});
