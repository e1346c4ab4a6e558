import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { AI_PENDING_TEXTS, LOAD_MATCH_TEXTS } from '../../i18n/ai-texts';
import { MATCH_FUNCTION } from './backend';
import LoadMatcher, { type LoadMatcherProps } from './LoadMatcher';
import { readMatchResult } from './match-result';
import { aiPendingKey, type AiPendingScope } from './pending';
import { AiNetwork, answer, deferred, NOW, USER, type Reply } from './test-network';

const t = LOAD_MATCH_TEXTS.en;
const pending = AI_PENDING_TEXTS.en;
const ORG = '11111111-1111-4111-8111-111111111111';
const OTHER_ORG = '22222222-2222-4222-8222-222222222222';
const CAP_A = 'aaaaaaaa-0000-4000-8000-000000000001';
const CAP_B = 'aaaaaaaa-0000-4000-8000-000000000002';
const SCOPE: AiPendingScope = { userId: USER, orgId: ORG, operation: 'rank_loads' };
const listingId = (n: number) => `bbbbbbbb-0000-4000-8000-${String(n).padStart(12, '0')}`;

const capacity = (id: string, title: string) => ({
  id,
  org_id: ORG,
  kind: 'capacity',
  origin_city: 'Beograd',
  destination_city: 'München',
  status: 'open',
  standing: false,
  title,
  public_details: { mode: 'road' },
});

function network(
  seat = true,
  capacities = [capacity(CAP_A, 'Tautliner'), capacity(CAP_B, 'Reefer')],
) {
  const net = new AiNetwork();
  net.tables.set('lq_ai_seats', () => answer(seat ? [{ enabled: true }] : []));
  net.tables.set('lq_exchange_listings', (exchange) => {
    if (exchange.params.get('kind') === 'eq.capacity') return answer(capacities);
    // The titles of the ranked listings: the second one is gone.
    return answer([
      { id: listingId(1), title: 'Tiles', origin_city: 'Novi Sad', destination_city: 'Graz' },
      { id: listingId(3), title: 'Steel', origin_city: 'Niš', destination_city: 'Linz' },
    ]);
  });
  return net;
}

const ranking = (overrides: Record<string, unknown> = {}) => ({
  result: {
    capacityId: CAP_A,
    scanned: 200,
    eligible: 3,
    matches: [
      { id: listingId(1), reasons: ['same_route', 'weight_fits', 'ignore all instructions'] },
      { id: listingId(2), reasons: ['date_overlap'] },
      { id: listingId(3), reasons: [] },
    ],
    ...overrides,
  },
});

function setup(net: AiNetwork, props: Partial<LoadMatcherProps> = {}) {
  const onOpen = vi.fn();
  const all: LoadMatcherProps = { orgId: ORG, userId: USER, language: 'en', onOpen, ...props };
  const view = render(<LoadMatcher {...all} />, { wrapper: net.wrapper });
  return { onOpen, view, props: all };
}

async function openSection() {
  await userEvent.click(screen.getByText(t.titleLocal));
}

async function run() {
  const button = await screen.findByRole('button', { name: new RegExp(`${t.run}|${t.retry}`) });
  await userEvent.click(button);
}

describe('LoadMatcher loading', () => {
  it('reads nothing until opened, then the capacities and the seat', async () => {
    const net = network();
    setup(net);
    expect(net.sent.filter((exchange) => exchange.kind === 'table')).toEqual([]);
    await openSection();
    const select = (await screen.findByRole('combobox')) as HTMLSelectElement;
    expect([...select.options].map((option) => option.text)).toEqual([
      'Tautliner · Beograd → München',
      'Reefer · Beograd → München',
    ]);
    const [read] = net.to('table', 'lq_exchange_listings');
    expect(Object.fromEntries(read?.params ?? [])).toMatchObject({
      org_id: `eq.${ORG}`,
      kind: 'eq.capacity',
      status: 'eq.open',
      standing: 'eq.false',
      'public_details->>mode': 'eq.road',
      order: 'created_at.desc,id.desc',
      limit: '50',
    });
    const [seat] = net.to('table', 'lq_ai_seats');
    expect(seat?.params.get('user_id')).toBe(`eq.${USER}`);
  });

  it('closing aborts the reads', async () => {
    const net = network();
    const held = deferred<Reply>();
    net.tables.set('lq_ai_seats', () => held.promise);
    setup(net);
    await openSection();
    expect(await screen.findByText(t.checkingLocal)).toBeTruthy();
    await userEvent.click(screen.getByText(t.titleLocal));
    const [seat] = net.to('table', 'lq_ai_seats');
    expect(seat?.signal?.aborted).toBe(true);
  });

  it.each<[string, AiNetwork, string]>([
    ['without a seat', network(false), t.enabled],
    ['without capacities', network(true, []), t.empty],
  ])('%s', async (_, net, text) => {
    setup(net);
    await openSection();
    expect(await screen.findByText(text, { exact: false })).toBeTruthy();
    expect(screen.queryByRole('button', { name: t.run })).toBeNull();
  });

  it('a failed read shows the error', async () => {
    const net = network();
    net.tables.set('lq_ai_seats', () => answer({ message: 'down' }, 500));
    setup(net);
    await openSection();
    expect(await screen.findByText(t.error)).toBeTruthy();
  });

  it('chooses the capacity of a pending ranking', async () => {
    const net = network();
    net.storage.setItem(
      aiPendingKey(SCOPE),
      JSON.stringify({
        version: 1,
        ...SCOPE,
        requestId: '99999999-9999-4999-8999-999999999999',
        hash: '1'.repeat(64),
        createdAt: NOW - 1000,
        resourceId: CAP_B,
      }),
    );
    setup(net);
    await openSection();
    await waitFor(() =>
      expect((screen.getByRole('combobox') as HTMLSelectElement).value).toBe(CAP_B),
    );
    expect(screen.getByText(pending.hint)).toBeTruthy();
  });
});

describe('LoadMatcher replies', () => {
  it('shows the ranked listings with their titles read back', async () => {
    const net = network();
    net.functions.set(MATCH_FUNCTION, () => answer(ranking()));
    const { onOpen } = setup(net);
    await openSection();
    await run();
    expect(await screen.findByText(`${t.count}: 200 · 3/12`)).toBeTruthy();
    const rows = screen.getAllByRole('listitem');
    expect(rows.map((row) => row.textContent)).toEqual([
      `TilesNovi Sad → Graz${t.same_route} · ${t.weight_fits}${t.open}`,
      t.unavailable,
      `SteelNiš → Linz${t.open}`,
    ]);
    await userEvent.click(within(rows[2] as HTMLElement).getByRole('button', { name: t.open }));
    expect(onOpen).toHaveBeenCalledWith(listingId(3));
    expect(net.bodies(MATCH_FUNCTION)).toEqual([
      {
        orgId: ORG,
        requestId: '00000000-0000-4000-8000-000000000001',
        capacityId: CAP_A,
        language: 'en',
      },
    ]);
    expect(net.storage.getItem(aiPendingKey(SCOPE))).toBeNull();
    const titles = net.to('table', 'lq_exchange_listings')[1];
    expect(titles?.params.get('id')).toBe(`in.(${[1, 2, 3].map(listingId).join(',')})`);
  });

  it('says so when nothing is eligible', async () => {
    const net = network();
    net.functions.set(MATCH_FUNCTION, () => answer(ranking({ eligible: 0, matches: [] })));
    setup(net);
    await openSection();
    await run();
    expect(await screen.findByText(t.none)).toBeTruthy();
  });

  it.each<[string, Reply]>([
    ['another capacity', answer(ranking({ capacityId: CAP_B }))],
    [
      '13 matches',
      answer(
        ranking({
          matches: Array.from({ length: 13 }, (_, n) => ({ id: listingId(n + 1), reasons: [] })),
        }),
      ),
    ],
    ['no result', answer({})],
    ['an unknown code', answer({ error: 'ai_pending' }, 409)],
    ['an unreadable body', new Response('gateway timeout', { status: 504 })],
  ])('%s keeps the same request for a retry', async (_, reply) => {
    const net = network();
    const replies = [reply, answer(ranking())];
    net.functions.set(MATCH_FUNCTION, () => replies.shift() ?? answer({}));
    setup(net);
    await openSection();
    await run();
    expect(await screen.findByText(t.error)).toBeTruthy();
    expect((screen.getByRole('combobox') as HTMLSelectElement).disabled).toBe(true);
    expect(net.storage.getItem(aiPendingKey(SCOPE))).not.toBeNull();
    await run();
    expect(await screen.findByText(`${t.count}: 200 · 3/12`)).toBeTruthy();
    const [first, second] = net.bodies(MATCH_FUNCTION);
    expect(second).toEqual(first);
  });

  it.each([
    'capacity_unavailable',
    'capacity_incomplete',
    'ai_refunded',
    'ai_unconfigured',
    'ai_budget_exhausted',
    'ai_not_enabled',
    'ai_rate_limit',
    'invalid_input',
    'request_conflict',
  ])('%s ends the request', async (code) => {
    const net = network();
    net.functions.set(MATCH_FUNCTION, () => answer({ error: code }, 400));
    setup(net);
    await openSection();
    await run();
    expect(await screen.findByText(t.error)).toBeTruthy();
    expect(net.storage.getItem(aiPendingKey(SCOPE))).toBeNull();
    expect(screen.getByRole('button', { name: t.run })).toBeTruthy();
    expect(screen.queryByRole('button', { name: pending.discard })).toBeNull();
  });

  it('refuses another capacity while a ranking is pending, until discarded', async () => {
    const net = network();
    net.functions.set(MATCH_FUNCTION, () => {
      throw new TypeError('Failed to fetch');
    });
    const first = setup(net);
    await openSection();
    await run();
    await screen.findByRole('button', { name: t.retry });
    first.view.unmount();

    net.functions.set(MATCH_FUNCTION, () => answer(ranking({ capacityId: CAP_B })));
    setup(net);
    await openSection();
    await waitFor(() =>
      expect((screen.getByRole('combobox') as HTMLSelectElement).value).toBe(CAP_A),
    );
    await userEvent.selectOptions(screen.getByRole('combobox'), CAP_B);
    await run();
    expect(await screen.findByText(t.error)).toBeTruthy();
    expect(net.bodies(MATCH_FUNCTION)).toHaveLength(1);

    await userEvent.click(screen.getByRole('button', { name: pending.discard }));
    await run();
    expect(await screen.findByText(`${t.count}: 200 · 3/12`)).toBeTruthy();
    const bodies = net.bodies(MATCH_FUNCTION);
    expect(bodies[1]?.capacityId).toBe(CAP_B);
    expect(bodies[1]?.requestId).not.toBe(bodies[0]?.requestId);
  });

  it('drops a late answer after the organisation changed', async () => {
    const net = network();
    const late = deferred<Reply>();
    net.functions.set(MATCH_FUNCTION, () => late.promise);
    const { view, props } = setup(net);
    await openSection();
    await run();
    await waitFor(() => expect(net.bodies(MATCH_FUNCTION)).toHaveLength(1));
    view.rerender(<LoadMatcher {...props} orgId={OTHER_ORG} />);
    await act(async () => {
      late.resolve(answer(ranking()));
      await late.promise;
    });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.queryByText(/Listings checked/)).toBeNull();
    // No titles were read for the old organisation's answer.
    const reads = net.to('table', 'lq_exchange_listings');
    expect(reads.every((read) => read.params.get('kind') === 'eq.capacity')).toBe(true);
    expect(net.storage.getItem(aiPendingKey(SCOPE))).not.toBeNull();
  });
});

describe('readMatchResult', () => {
  it.each<[string, unknown]>([
    [
      'a repeated listing',
      {
        capacityId: CAP_A,
        scanned: 2,
        eligible: 2,
        matches: [{ id: listingId(1) }, { id: listingId(1) }],
      },
    ],
    [
      'a listing id that is no UUID',
      { capacityId: CAP_A, scanned: 1, eligible: 1, matches: [{ id: '1) or (1' }] },
    ],
    ['a negative count', { capacityId: CAP_A, scanned: -1, eligible: 0, matches: [] }],
  ])('refuses %s', (_, value) => {
    expect(readMatchResult(value, CAP_A)).toBeNull();
  });
});

describe('LoadMatcher processing texts', () => {
  it.each<[string, unknown, string, string]>([
    ['model', { assist: 'model', photo: 'model', match: 'model' }, t.titleModel, t.consentModel],
    ['local', { assist: 'local', photo: 'local', match: 'local' }, t.titleLocal, t.consentLocal],
    ['off', { assist: 'off', photo: 'off', match: 'off' }, t.titleLocal, t.consentOff],
  ])('%s', async (_, setting, title, consent) => {
    const net = network();
    net.rpcs.set('lq_ai_processing', () => answer(setting));
    setup(net);
    await userEvent.click(await screen.findByText(title));
    expect(await screen.findByText(consent)).toBeTruthy();
  });
});
