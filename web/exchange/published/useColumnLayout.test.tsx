import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { DEFAULT_COLUMN_LAYOUT, type ColumnLayout } from '../board';
import { StandInBackend, deferred, ok, refused, type Answer } from './test-backend';
import { useColumnLayout } from './useColumnLayout';

const LOAD = 'rpc/lq_exchange_columns_for_user';
const SAVE = 'rpc/lq_exchange_columns_save_for_user';

/** The default layout with `m3` first and the given columns hidden. */
function layout(...hidden: ColumnLayout['hidden']): ColumnLayout {
  const order = DEFAULT_COLUMN_LAYOUT.order.filter((key) => key !== 'm3');
  return { version: 1, order: ['m3', ...order], hidden };
}

/** Answers loads with `stored` and saves with what was sent, unless a test sets otherwise. */
function backend(stored: unknown, save?: (body: { p_layout: unknown }) => Answer) {
  return new StandInBackend((request) => {
    if (request.path === LOAD) return ok(stored);
    if (request.path === SAVE) {
      const body = request.body as { p_layout: unknown };
      return save ? save(body) : ok(body.p_layout);
    }
    return refused('PGRST202');
  });
}

function mount(stand: StandInBackend, userId = 'user-a') {
  return renderHook((props: { userId: string }) => useColumnLayout(props.userId), {
    initialProps: { userId },
    wrapper: stand.wrapper,
  });
}

describe('useColumnLayout', () => {
  it.each([
    ['a stored layout', layout('ldm'), layout('ldm'), false],
    ['none stored', null, DEFAULT_COLUMN_LAYOUT, false],
    [
      'a 19th column key',
      { ...layout(), order: [...layout().order, 'weight'] },
      DEFAULT_COLUMN_LAYOUT,
      true,
    ],
    ['a required column hidden', layout('price'), DEFAULT_COLUMN_LAYOUT, true],
    ['widths of null', { ...layout(), widths: null }, DEFAULT_COLUMN_LAYOUT, true],
  ])('loads for the user: %s', async (_name, stored, shown, failed) => {
    const stand = backend(stored);
    const { result } = mount(stand);
    await waitFor(() => expect(result.current.loaded || result.current.failed).toBe(true));
    expect(result.current.value).toEqual(shown);
    expect(result.current.failed).toBe(failed);
    expect(stand.calls('lq_exchange_columns_for_user')).toEqual([{ p_user: 'user-a' }]);
  });

  it('refuses to save before the layout has loaded, and after a failed load', async () => {
    const pending = deferred<{ body: unknown }>();
    const stand = new StandInBackend((request) =>
      request.path === LOAD ? pending.promise : ok(null),
    );
    const { result } = mount(stand);
    let saved: boolean | undefined;
    await act(async () => {
      saved = await result.current.persist(layout());
    });
    expect(saved).toBe(false);
    expect(result.current.saveStatus).toBe('error');
    expect(result.current.value).toEqual(DEFAULT_COLUMN_LAYOUT);

    await act(async () => pending.resolve({ body: { ...layout(), extra: true } }));
    await waitFor(() => expect(result.current.failed).toBe(true));
    await act(async () => {
      saved = await result.current.persist(layout());
    });
    expect(saved).toBe(false);
    expect(stand.to(SAVE)).toHaveLength(0);
  });

  it('shows a layout at once, sends only the newest of the queued ones and shows the reply', async () => {
    const first = deferred<{ body: unknown }>();
    const stand = backend(null, (body) =>
      stand.to(SAVE).length === 1 ? first.promise : ok(body.p_layout),
    );
    const { result } = mount(stand);
    await waitFor(() => expect(result.current.loaded).toBe(true));

    const results: Array<Promise<boolean>> = [];
    act(() => {
      results.push(result.current.persist(layout('ldm')));
    });
    expect(result.current.value).toEqual(layout('ldm'));
    expect(result.current.saveStatus).toBe('saving');
    await waitFor(() => expect(stand.to(SAVE)).toHaveLength(1));
    act(() => {
      results.push(result.current.persist(layout('pallets')));
      results.push(result.current.persist(layout('m2', 'payment')));
    });
    expect(result.current.value).toEqual(layout('m2', 'payment'));
    expect(result.current.saving).toBe(true);

    await act(async () => first.resolve(ok(layout('ldm'))));
    expect(await Promise.all(results)).toEqual([true, true, true]);
    // The middle layout never went out; the first's reply did not replace the newer one shown.
    expect(stand.calls('lq_exchange_columns_save_for_user')).toEqual([
      { p_layout: layout('ldm'), p_user: 'user-a' },
      { p_layout: layout('m2', 'payment'), p_user: 'user-a' },
    ]);
    expect(result.current.value).toEqual(layout('m2', 'payment'));
    expect(result.current.saveStatus).toBe('saved');
  });

  it('keeps the shown layout when a save fails and hands it back for a retry', async () => {
    const stand = backend(null, () => refused('42501'));
    const { result } = mount(stand);
    await waitFor(() => expect(result.current.loaded).toBe(true));
    let saved: boolean | undefined;
    await act(async () => {
      saved = await result.current.persist(layout('vehicle'));
    });
    expect(saved).toBe(false);
    expect(result.current.saveStatus).toBe('error');
    expect(result.current.value).toEqual(layout('vehicle'));
    expect(result.current.retrySave()).toEqual(layout('vehicle'));
  });

  it('refuses an invalid layout without sending it', async () => {
    const stand = backend(null);
    const { result } = mount(stand);
    await waitFor(() => expect(result.current.loaded).toBe(true));
    let saved: boolean | undefined;
    await act(async () => {
      saved = await result.current.persist({ ...layout(), hidden: ['action'] });
    });
    expect(saved).toBe(false);
    expect(result.current.value).toEqual(DEFAULT_COLUMN_LAYOUT);
    expect(stand.to(SAVE)).toHaveLength(0);
  });

  it('starts a new generation per user: late answers and queued saves of the old one are dropped', async () => {
    const loads = {
      'user-a': deferred<{ body: unknown }>(),
      'user-b': deferred<{ body: unknown }>(),
    };
    const stand = new StandInBackend((request) => {
      const user = (request.body as { p_user: 'user-a' | 'user-b' }).p_user;
      return request.path === LOAD
        ? loads[user].promise
        : ok((request.body as { p_layout: unknown }).p_layout);
    });
    const { result, rerender } = mount(stand);
    rerender({ userId: 'user-b' });
    await act(async () => loads['user-a'].resolve(ok(layout('ldm'))));
    expect(result.current.loaded).toBe(false);
    expect(result.current.value).toEqual(DEFAULT_COLUMN_LAYOUT);
    await act(async () => loads['user-b'].resolve(ok(layout('m3'))));
    await waitFor(() => expect(result.current.loaded).toBe(true));
    expect(result.current.value).toEqual(layout('m3'));
  });

  it('drops a save queued before a reload', async () => {
    const first = deferred<{ body: unknown }>();
    const stand = backend(null, () => (stand.to(SAVE).length === 1 ? first.promise : ok(layout())));
    const { result } = mount(stand);
    await waitFor(() => expect(result.current.loaded).toBe(true));
    let queued: Promise<boolean> | undefined;
    act(() => {
      void result.current.persist(layout('ldm'));
    });
    await waitFor(() => expect(stand.to(SAVE)).toHaveLength(1));
    act(() => {
      queued = result.current.persist(layout('pallets'));
    });
    act(() => result.current.reload());
    expect(result.current.loaded).toBe(false);
    expect(result.current.value).toEqual(DEFAULT_COLUMN_LAYOUT);
    await act(async () => first.resolve(ok(layout('ldm'))));
    expect(await queued).toBe(false);
    expect(stand.to(SAVE)).toHaveLength(1);
    await waitFor(() => expect(result.current.loaded).toBe(true));
    expect(result.current.value).toEqual(DEFAULT_COLUMN_LAYOUT);
  });
});
