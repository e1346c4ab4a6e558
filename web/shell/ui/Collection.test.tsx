import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { Collection, type CollectionProps } from './Collection';
import type { CollectionEntry } from './search';
import { COLLECTION_TEXTS_EN as t } from './collection-texts.fixture';

interface Row {
  name: string;
}

function entry(name: string, rank = 0, status = 'available'): CollectionEntry<Row> {
  return { item: { name }, rank, status, search: name };
}

function numbered(count: number): CollectionEntry<Row>[] {
  return Array.from({ length: count }, (_, index) => entry(`Vozilo ${index + 1}`, index));
}

function List({
  entries,
  pageSize,
  ...changes
}: { entries: CollectionEntry<Row>[] } & Partial<CollectionProps<Row>>) {
  return (
    <Collection
      entries={entries}
      t={t}
      searchLabel="Search vehicles"
      placeholder="Name or plate"
      pageSize={pageSize}
      statuses={[
        { value: 'available', label: 'Available' },
        { value: 'maintenance', label: 'In maintenance' },
      ]}
      sortable
      renderPage={(items) => (
        <ul>
          {items.map((item) => (
            <li key={item.name}>{item.name}</li>
          ))}
        </ul>
      )}
      {...changes}
    />
  );
}

const shown = () => screen.queryAllByRole('listitem').map((item) => item.textContent);
const footer = () => document.querySelector('.collection-count')?.textContent;

describe('Collection search', () => {
  const people = [
    entry('Đorđe Petrović'),
    entry('Hauptstraße 5, Berlin'),
    entry('Čačak, Ćirila i Metodija'),
    entry('Žabalj skladište'),
    entry('Novi Sad depo'),
  ];

  it.each([
    ['dj', ['Đorđe Petrović']],
    ['ĐORĐE', ['Đorđe Petrović']],
    ['strasse', ['Hauptstraße 5, Berlin']],
    ['cacak', ['Čačak, Ćirila i Metodija']],
    ['c', ['Đorđe Petrović', 'Čačak, Ćirila i Metodija']],
    ['z', ['Žabalj skladište']],
    ['depo novi', ['Novi Sad depo']],
    ['novi depo', ['Novi Sad depo']],
    ['novi berlin', []],
    ['   ', people.map((p) => p.item.name)],
  ])('%o finds %o', async (typed, expected) => {
    render(<List entries={people} />);
    await userEvent.type(screen.getByRole('searchbox', { name: 'Search vehicles' }), typed);
    expect(shown()).toEqual(expected);
  });

  it('calls a search function once per change of the entries, only while searching', async () => {
    const search = vi.fn(() => 'Kombi BG-123');
    const entries = [{ item: { name: 'Kombi' }, rank: 0, status: 'available', search }];
    const { rerender } = render(<List entries={entries} />);
    expect(search).not.toHaveBeenCalled();
    await userEvent.type(screen.getByRole('searchbox'), 'bg 12');
    expect(search).toHaveBeenCalledTimes(1);
    expect(shown()).toEqual(['Kombi']);
    rerender(<List entries={[...entries]} />);
    expect(search).toHaveBeenCalledTimes(2);
  });
});

describe('Collection filters and order', () => {
  const entries = [
    entry('C', 3),
    entry('A1', 1, 'maintenance'),
    entry('B', 2),
    entry('A2', 1),
    entry('A3', 1, 'maintenance'),
  ];

  it('filters by exact status and sorts by rank keeping ties in input order', async () => {
    render(<List entries={entries} />);
    expect(shown()).toEqual(['A1', 'A2', 'A3', 'B', 'C']);
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Sort order' }), 'desc');
    expect(shown()).toEqual(['C', 'B', 'A1', 'A2', 'A3']);
    await userEvent.selectOptions(
      screen.getByRole('combobox', { name: 'Availability' }),
      'maintenance',
    );
    expect(shown()).toEqual(['A1', 'A3']);
    expect(footer()).toBe('1–2 of 2');
  });

  it('offers the statuses after the empty filter, in their order', () => {
    render(<List entries={entries} />);
    const options = within(screen.getByRole('combobox', { name: 'Availability' })).getAllByRole(
      'option',
    );
    expect(options.map((option) => [option.getAttribute('value'), option.textContent])).toEqual([
      ['', 'All availability'],
      ['available', 'Available'],
      ['maintenance', 'In maintenance'],
    ]);
  });

  // The list keeps its option lists and page between renders; new texts, statuses or a
  // new page renderer from the caller must still show at once, with the view state kept.
  it('shows new texts, statuses and a new page renderer at once, keeping filter and order', async () => {
    const german = {
      ...t,
      status: 'Verfügbarkeit',
      allStatuses: 'Alle',
      latestFirst: 'Späteste zuerst',
    };
    const { rerender } = render(<List entries={entries} />);
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Sort order' }), 'desc');
    await userEvent.selectOptions(
      screen.getByRole('combobox', { name: 'Availability' }),
      'maintenance',
    );
    // The same component in the same place, so its view state stays.
    rerender(
      <List
        entries={entries}
        t={german}
        statuses={[
          { value: 'maintenance', label: 'In Wartung' },
          { value: 'available', label: 'Verfügbar' },
        ]}
        renderPage={(items) => (
          <ol>
            {items.map((item) => (
              <li key={item.name}>{item.name.toLowerCase()}</li>
            ))}
          </ol>
        )}
      />,
    );
    const status = screen.getByRole('combobox', { name: 'Verfügbarkeit' });
    expect(
      within(status)
        .getAllByRole('option')
        .map((option) => option.textContent),
    ).toEqual(['Alle', 'In Wartung', 'Verfügbar']);
    expect(status).toHaveValue('maintenance');
    expect(screen.getByRole('option', { name: 'Späteste zuerst' })).toBeInTheDocument();
    expect(shown()).toEqual(['a1', 'a3']);
  });

  it('shows the empty panel and clears search and status but keeps the order', async () => {
    render(<List entries={entries} />);
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Sort order' }), 'desc');
    await userEvent.selectOptions(
      screen.getByRole('combobox', { name: 'Availability' }),
      'maintenance',
    );
    await userEvent.type(screen.getByRole('searchbox'), 'zzz');
    expect(screen.getByRole('heading', { name: 'No matching results' })).toBeInTheDocument();
    expect(
      screen.getByText('Try a shorter name or clear the selected filters.'),
    ).toBeInTheDocument();
    expect(footer()).toBe('0–0 of 0');
    await userEvent.click(screen.getByRole('button', { name: 'Clear search and filters' }));
    expect(screen.getByRole('searchbox')).toHaveValue('');
    expect(screen.getByRole('combobox', { name: 'Availability' })).toHaveValue('');
    expect(screen.getByRole('combobox', { name: 'Sort order' })).toHaveValue('desc');
    expect(shown()).toEqual(['C', 'B', 'A1', 'A2', 'A3']);
  });
});

describe('Collection pages', () => {
  it('pages 26 entries by 25 and moves focus to the results', async () => {
    render(<List entries={numbered(26)} />);
    expect(footer()).toBe('1–25 of 26');
    const pages = screen.getByRole('navigation', { name: 'Result pages' });
    expect(within(pages).getByText('1 / 2')).toBeInTheDocument();
    expect(within(pages).getByRole('button', { name: 'Previous page' })).toBeDisabled();
    await userEvent.click(within(pages).getByRole('button', { name: 'Next page' }));
    expect(footer()).toBe('26–26 of 26');
    expect(shown()).toEqual(['Vozilo 26']);
    expect(within(pages).getByText('2 / 2')).toBeInTheDocument();
    expect(within(pages).getByRole('button', { name: 'Next page' })).toBeDisabled();
    expect(document.activeElement).toHaveClass('collection-results');
  });

  it('has no page navigation for a single page or no entries', () => {
    const { rerender } = render(<List entries={numbered(25)} />);
    expect(screen.queryByRole('navigation')).toBeNull();
    rerender(<List entries={[]} />);
    expect(screen.queryByRole('navigation')).toBeNull();
    expect(footer()).toBe('0–0 of 0');
    expect(screen.getByRole('heading', { name: 'No matching results' })).toBeInTheDocument();
  });

  it('shows the new last page when entries disappear, and keeps that page', async () => {
    const { rerender } = render(<List entries={numbered(30)} pageSize={10} />);
    const next = () => userEvent.click(screen.getByRole('button', { name: 'Next page' }));
    await next();
    await next();
    expect(footer()).toBe('21–30 of 30');
    rerender(<List entries={numbered(15)} pageSize={10} />);
    expect(footer()).toBe('11–15 of 15');
    expect(shown()).toEqual(['Vozilo 11', 'Vozilo 12', 'Vozilo 13', 'Vozilo 14', 'Vozilo 15']);
    rerender(<List entries={numbered(30)} pageSize={10} />);
    expect(footer()).toBe('11–20 of 30');
  });

  it('returns to the first page when the search changes', async () => {
    render(<List entries={numbered(60)} />);
    await userEvent.click(screen.getByRole('button', { name: 'Next page' }));
    expect(footer()).toBe('26–50 of 60');
    await userEvent.type(screen.getByRole('searchbox'), 'vozilo');
    expect(footer()).toBe('1–25 of 60');
  });

  it('marks the results busy and says so in the footer while the search lags behind', async () => {
    render(<List entries={numbered(3)} />);
    const region = document.querySelector('.collection-results')!;
    const count = document.querySelector('.collection-count')!;
    expect(region).toHaveAttribute('aria-busy', 'false');
    expect(region).toHaveAttribute('tabindex', '-1');
    // Each record keeps the value before its change, so the in-between state stays visible.
    const before: string[] = [];
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        before.push(
          record.type === 'childList'
            ? [...record.removedNodes].map((node) => node.textContent).join('')
            : (record.oldValue ?? ''),
        );
      }
    });
    observer.observe(region, { attributeFilter: ['aria-busy'], attributeOldValue: true });
    observer.observe(count, {
      childList: true,
      characterData: true,
      characterDataOldValue: true,
      subtree: true,
    });
    const seen = () => new Promise((resolve) => setTimeout(resolve, 0));
    await userEvent.type(screen.getByRole('searchbox'), '2');
    await seen();
    observer.disconnect();
    expect(region).toHaveAttribute('aria-busy', 'false');
    expect(shown()).toEqual(['Vozilo 2']);
    expect(footer()).toBe('1–1 of 1');
    expect(before).toContain('true');
    expect(before).toContain('Searching…');
  });
});
