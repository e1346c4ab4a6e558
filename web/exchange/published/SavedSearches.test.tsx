import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { EMPTY_FILTERS } from '../board';
import { SavedSearches } from './SavedSearches';
import type { SavedSearchState } from './saved-search';
import {
  StandInBackend,
  deferred,
  ok,
  refused,
  type Answer,
  type SentRequest,
} from './test-backend';

const STATE: SavedSearchState = {
  version: 1,
  filters: { ...EMPTY_FILTERS, kind: 'cargo', limitKg: '1000' },
  query: 'frigo',
  mine: false,
  myAreas: true,
  serviceFilter: '',
};

const stored = (n: number, state: unknown = STATE) => ({
  id: `00000000-0000-4000-8000-0000000000${String(n).padStart(2, '0')}`,
  name: `Search ${n}`,
  state,
});

/** A backend holding the given list; saves and deletes change it as the backend would. */
function backend(
  list: Array<ReturnType<typeof stored>>,
  answer?: (request: SentRequest) => Answer | undefined,
) {
  return new StandInBackend((request) => {
    const custom = answer?.(request);
    if (custom) return custom;
    const body = request.body as Record<string, unknown>;
    if (request.path === 'rpc/lq_saved_searches') return ok(list);
    if (request.path === 'rpc/lq_saved_search_save') {
      const entry = { id: String(body.p_id), name: String(body.p_name), state: body.p_state };
      const at = list.findIndex((item) => item.id === entry.id);
      if (at >= 0) list[at] = entry;
      else list.push(entry);
      return ok(null);
    }
    if (request.path === 'rpc/lq_saved_search_delete') {
      list.splice(
        list.findIndex((item) => item.id === body.p_id),
        1,
      );
      return ok(null);
    }
    return refused('PGRST202');
  });
}

function mount(stand: StandInBackend, value: SavedSearchState = STATE, userId = 'user-a') {
  const onApply = vi.fn();
  const view = render(
    <SavedSearches userId={userId} language="en" value={value} onApply={onApply} />,
    { wrapper: stand.wrapper },
  );
  return { onApply, view };
}

const button = (name: string) => screen.getByRole('button', { name });

describe('SavedSearches', () => {
  it('saves the current search as a new one with a new id, selects it and reloads', async () => {
    const list = [stored(1)];
    const stand = backend(list);
    mount(stand, { ...STATE, filters: { ...STATE.filters, dateFrom: '2026-05-01' } });
    await waitFor(() => expect(screen.getAllByRole('option')).toHaveLength(2));
    await userEvent.type(screen.getByLabelText('Search name'), '  Frigo to DE  ');
    await userEvent.click(button('Save as new'));
    expect(await screen.findByRole('status')).toHaveTextContent('Search saved to the database.');
    const [saved] = stand.calls('lq_saved_search_save') as Array<Record<string, unknown>>;
    expect(saved).toEqual({
      p_id: '00000000-0000-4000-8000-000000000001',
      p_name: 'Frigo to DE',
      p_state: { ...STATE, filters: { ...STATE.filters, dateFrom: '2026-05-01' } },
    });
    expect(stand.calls('lq_saved_searches')).toHaveLength(2);
    expect(screen.getByRole('combobox')).toHaveValue('00000000-0000-4000-8000-000000000001');
  });

  it('offers no 21st search', async () => {
    const stand = backend(Array.from({ length: 20 }, (_, n) => stored(n)));
    mount(stand);
    await waitFor(() => expect(screen.getAllByRole('option')).toHaveLength(21));
    await userEvent.type(screen.getByLabelText('Search name'), 'One more');
    expect(button('Save as new')).toBeDisabled();
  });

  it('never sends a search the rules refuse', async () => {
    const stand = backend([]);
    mount(stand, { ...STATE, filters: { ...STATE.filters, dateFrom: '2025-02-30' } });
    await waitFor(() => expect(stand.calls('lq_saved_searches')).toHaveLength(1));
    await userEvent.type(screen.getByLabelText('Search name'), 'Bad date');
    await userEvent.click(button('Save as new'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Not saved.');
    expect(stand.calls('lq_saved_search_save')).toHaveLength(0);
  });

  it('shows the failure and no list when one stored search does not hold', async () => {
    const broken = { ...STATE, filters: { ...STATE.filters, dateFrom: '2025-02-30' } };
    mount(backend([stored(1), stored(2, broken)]));
    expect(await screen.findByRole('alert')).toHaveTextContent('Not saved.');
    expect(screen.getAllByRole('option')).toHaveLength(1);
    expect(button('Save as new')).toBeDisabled();
  });

  it('applies, updates and deletes the chosen search', async () => {
    const list = [stored(1), stored(2, { ...STATE, mine: true, serviceFilter: 'standing' })];
    const stand = backend(list);
    const { onApply } = mount(stand, { ...STATE, query: 'tautliner' });
    await waitFor(() => expect(screen.getAllByRole('option')).toHaveLength(3));
    await userEvent.selectOptions(screen.getByRole('combobox'), 'Search 2');
    expect(screen.getByLabelText('Search name')).toHaveValue('Search 2');

    await userEvent.click(button('Apply search'));
    expect(onApply).toHaveBeenCalledWith({ ...STATE, mine: true, serviceFilter: 'standing' });

    await userEvent.click(button('Update selected'));
    expect(await screen.findByRole('status')).toHaveTextContent('Search saved');
    expect(stand.calls('lq_saved_search_save')).toEqual([
      { p_id: list[1]!.id, p_name: 'Search 2', p_state: { ...STATE, query: 'tautliner' } },
    ]);

    await userEvent.click(button('Delete search'));
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent('Search deleted.'));
    expect(stand.calls('lq_saved_search_delete')).toEqual([
      { p_id: '00000000-0000-4000-8000-000000000002' },
    ]);
    expect(screen.getByLabelText('Search name')).toHaveValue('');
    expect(screen.getAllByRole('option')).toHaveLength(2);
  });

  it('runs one operation at a time', async () => {
    const pending = deferred<{ body: unknown }>();
    const stand = backend([], (request) =>
      request.path === 'rpc/lq_saved_search_save' ? pending.promise : undefined,
    );
    mount(stand);
    await waitFor(() => expect(stand.calls('lq_saved_searches')).toHaveLength(1));
    await userEvent.type(screen.getByLabelText('Search name'), 'Twice');
    await userEvent.click(button('Save as new'));
    expect(button('Save as new')).toBeDisabled();
    await userEvent.click(button('Reload saved searches'));
    expect(stand.calls('lq_saved_searches')).toHaveLength(1);
    pending.resolve(refused('23505', 'duplicate key'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Not saved.');
    expect(stand.calls('lq_saved_search_save')).toHaveLength(1);
  });

  it('ignores a list that arrives for the previous user', async () => {
    const first = deferred<{ body: unknown }>();
    let lists = 0;
    const stand = new StandInBackend(() => (++lists === 1 ? first.promise : ok([stored(7)])));
    const { onApply, view } = mount(stand);
    view.rerender(<SavedSearches userId="user-b" language="en" value={STATE} onApply={onApply} />);
    await waitFor(() => expect(screen.getAllByRole('option')).toHaveLength(2));
    first.resolve(ok([stored(1), stored(2), stored(3)]));
    await first.promise;
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.getAllByRole('option').map((option) => option.textContent)).toEqual([
      '—',
      'Search 7',
    ]);
  });
});
