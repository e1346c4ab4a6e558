import { describe, expect, it } from 'vitest';
import { EMPTY_FILTERS, type BoardFilters } from '../board';
import { PAGE_SIZE, buildBoardQuery, fetchBoardPage, type BoardQueryInput } from './board-query';
import { StandInBackend, ok, refused } from './test-backend';
import type { PublishedListingRow } from './types';

const ORG = '7d1c2f4e-0000-4000-8000-000000000001';

function input(filters: Partial<BoardFilters> = {}, rest: Partial<BoardQueryInput> = {}) {
  return {
    orgId: ORG,
    query: '',
    filters: { ...EMPTY_FILTERS, ...filters },
    mine: false,
    serviceFilter: '',
    areas: { modes: [], scopes: [] },
    useAreas: false,
    page: 0,
    ...rest,
  } satisfies BoardQueryInput;
}

/** The request the page's client library sends for a board query: relation and query pairs. */
async function sent(value: BoardQueryInput) {
  const backend = new StandInBackend();
  const query = buildBoardQuery(value);
  expect(query).not.toBeNull();
  await fetchBoardPage(backend.client, query!);
  expect(backend.sent).toHaveLength(1);
  const [request] = backend.sent;
  return { relation: request!.path, pairs: [...request!.params.entries()] };
}

/** The query pairs other than the always-present ones. */
async function filterPairs(value: BoardQueryInput) {
  const always = new Set(['select', 'order', 'offset', 'limit', 'service_source_id', 'status']);
  return (await sent(value)).pairs.filter(([key]) => !always.has(key));
}

describe('board query', () => {
  it('reads open board rows without derived service rows, 21 rows from the page start', async () => {
    const { relation, pairs } = await sent(input({}, { page: 2 }));
    expect(relation).toBe('lq_exchange_listings');
    const params = new Map(pairs);
    expect(params.get('select')!.split(',')).toHaveLength(20);
    expect(params.get('service_source_id')).toBe('is.null');
    expect(params.get('status')).toBe('eq.open');
    expect(params.get('offset')).toBe(String(2 * PAGE_SIZE));
    expect(params.get('limit')).toBe(String(PAGE_SIZE + 1));
    expect(params.get('order')).toBe('created_at.desc.nullslast,id.asc.nullslast');
  });

  it('reads the own organisation’s rows of any status for "only my listings"', async () => {
    const { relation, pairs } = await sent(input({}, { mine: true }));
    expect(relation).toBe('lq_exchange_rows');
    expect(pairs).toContainEqual(['org_id', `eq.${ORG}`]);
    expect(pairs.map(([key]) => key)).not.toContain('status');
  });

  it.each([
    ['pickup', 'public_details->>fromDate.asc.nullslast,'],
    ['latest', 'public_details->>fromDate.desc.nullslast,'],
    ['service', 'public_details->>service.asc.nullslast,'],
    ['newest', ''],
  ] as const)('orders %s by its key, missing last, then newest and id', async (sort, first) => {
    const { pairs } = await sent(input({ sort }));
    expect(new Map(pairs).get('order')).toBe(`${first}created_at.desc.nullslast,id.asc.nullslast`);
  });

  it.each([
    [
      'no kind',
      '',
      [['or', '(and(kind.eq.cargo,search_kg.lte.1000),and(kind.eq.capacity,search_kg.gte.1000))']],
    ],
    [
      'capacity',
      'capacity',
      [
        ['kind', 'eq.capacity'],
        ['search_kg', 'gte.1000'],
      ],
    ],
    [
      'cargo',
      'cargo',
      [
        ['kind', 'eq.cargo'],
        ['search_kg', 'lte.1000'],
      ],
    ],
  ] as const)('a kg limit of 1000 with %s', async (_name, kind, expected) => {
    expect(await filterPairs(input({ limitKg: '1000', kind }))).toEqual(expected);
  });

  it('sends every limit against its own column', async () => {
    const pairs = await filterPairs(
      input({ kind: 'cargo', limitPallets: '33', limitM3: '0.5', limitM2: '13.6', limitLdm: '7' }),
    );
    expect(pairs).toEqual([
      ['kind', 'eq.cargo'],
      ['search_pallets', 'lte.33'],
      ['search_m3', 'lte.0.5'],
      ['search_m2', 'lte.13.6'],
      ['search_ldm', 'lte.7'],
    ]);
  });

  it.each([
    ['limit 0', { limitKg: '0' }],
    ['limit abc', { limitKg: 'abc' }],
    ['limit in exponent form', { limitM3: '1e3' }],
    ['limit over a million', { limitPallets: '1000001' }],
    ['negative limit', { limitLdm: '-5' }],
    ['temperature below -100', { temperatureMinC: '-101' }],
    ['temperature not a number', { temperatureMaxC: 'cold' }],
    ['reversed temperatures', { temperatureMinC: '5', temperatureMaxC: '-5' }],
    ['reversed period', { dateFrom: '2026-05-02', dateTo: '2026-05-01' }],
  ])('%s gives an empty board without a request', (_name, filters) => {
    expect(buildBoardQuery(input(filters))).toBeNull();
  });

  it.each([
    ['plain words, folded', 'Čačak  Straße', ['%cacak%', '%strasse%']],
    [
      'backslash, percent and underscore escaped',
      'a\\b 50% x_y',
      ['%a\\\\b%', '%50\\%%', '%x\\_y%'],
    ],
    ['split at the asterisk', 'ber*lin **', ['%ber%', '%lin%']],
    ['REST grammar characters kept as text', 'a,b (c) "d"', ['%a,b%', '%(c)%', '%"d"%']],
    ['blank', '   ', []],
  ])('word search: %s', async (_name, query, patterns) => {
    const pairs = await filterPairs(input({}, { query }));
    expect(pairs).toEqual(patterns.map((pattern) => ['search_text', `ilike.${pattern}`]));
  });

  it('looks for from/to words in their place columns and postal prefixes at their start', async () => {
    const pairs = await filterPairs(
      input({
        from: 'Novi Sad',
        to: 'Đakovo',
        originPostalCode: '01-0',
        destinationPostalCode: 'd_1',
      }),
    );
    expect(pairs).toEqual([
      ['search_origin', 'ilike.%novi%'],
      ['search_origin', 'ilike.%sad%'],
      ['search_destination', 'ilike.%djakovo%'],
      ['search_origin_postal', 'ilike.010%'],
      ['search_destination_postal', 'ilike.d\\_1%'],
    ]);
  });

  it('compares choices with the public details and the forwarding terms', async () => {
    const pairs = await filterPairs(
      input({
        mode: 'sea',
        service: 'full_load',
        customs: 'customs',
        vehicleType: 'tractor',
        originCountry: 'rs',
        destinationCountry: 'DE',
        freightShipment: 'fcl',
        freightScope: 'door_door',
        incoterm: 'FOB',
        terminalFrom: 'RSBEG',
        terminalTo: 'DEHAM',
        dangerousGoods: 'no',
      }),
    );
    expect(pairs).toEqual([
      ['public_details->>mode', 'eq.sea'],
      ['public_details->>service', 'eq.full_load'],
      ['public_details->>customs', 'eq.customs'],
      ['public_details->>vehicleType', 'eq.tractor'],
      ['public_details->>originCountry', 'eq.RS'],
      ['public_details->>destinationCountry', 'eq.DE'],
      ['public_details->forwarding->>shipment', 'eq.fcl'],
      ['public_details->forwarding->>scope', 'eq.door_door'],
      ['public_details->forwarding->>incoterm', 'eq.FOB'],
      ['public_details->forwarding->>originCode', 'eq.RSBEG'],
      ['public_details->forwarding->>destinationCode', 'eq.DEHAM'],
      ['public_details->forwarding->>dg', 'eq.no'],
    ]);
  });

  it('checks groups, equipment, categories, temperatures and the period against the search columns', async () => {
    const pairs = await filterPairs(
      input({
        cargoGroup: 'pallet',
        equipment: 'tail_lift',
        temperatureMinC: '-18',
        temperatureMaxC: '4.5',
        category: 'machines',
        dateFrom: '2026-05-01',
        dateTo: '2026-05-31',
      }),
    );
    expect(pairs).toEqual([
      ['search_groups', 'cs.{pallet}'],
      ['public_details', 'cs.{"roadRequirements":{"equipment":["tail_lift"]}}'],
      ['search_min_c', 'lte.-18'],
      ['search_max_c', 'gte.4.5'],
      ['public_details', 'cs.{"categories":["machines"]}'],
      ['search_until', 'gte.2026-05-01'],
      ['search_from', 'lte.2026-05-31'],
    ]);
  });

  it.each([
    ['standing', [['standing', 'eq.true']]],
    ['spot', [['standing', 'eq.false']]],
    ['', []],
  ] as const)('kind of offer %j', async (serviceFilter, expected) => {
    expect(await filterPairs(input({}, { serviceFilter }))).toEqual(expected);
  });

  describe('company areas', () => {
    const areas = { modes: ['road', 'sea'], scopes: ['door_door', 'terminal_terminal'] } as const;
    const modes =
      '(public_details->>mode.in.(road,sea),and(public_details->>mode.eq.multimodal,public_details->forwarding->>modeChoice.eq.agent_proposal))';

    it.each([
      [
        'switched on',
        { useAreas: true },
        [
          ['or', modes],
          ['public_details->forwarding->>scope', 'in.(door_door,terminal_terminal)'],
        ],
      ],
      ['switched off', { useAreas: false }, []],
      ['for only my listings', { useAreas: true, mine: true }, [['org_id', `eq.${ORG}`]]],
    ] as const)('%s', async (_name, rest, expected) => {
      const value = input(
        {},
        { areas: { modes: [...areas.modes], scopes: [...areas.scopes] }, ...rest },
      );
      expect(await filterPairs(value)).toEqual(expected);
    });

    it('an empty list allows everything', async () => {
      const value = input({}, { useAreas: true, areas: { modes: [], scopes: ['door_door'] } });
      expect(await filterPairs(value)).toEqual([
        ['public_details->forwarding->>scope', 'in.(door_door)'],
      ]);
    });
  });
});

describe('fetchBoardPage', () => {
  const row = (n: number) => ({ id: `row-${n}` }) as PublishedListingRow;
  const rows = (count: number) => Array.from({ length: count }, (_, n) => row(n));

  it.each([
    [21, 20, true],
    [20, 20, false],
    [3, 3, false],
    [0, 0, false],
  ])('an answer of %i rows shows %i and next page %s', async (answered, shown, hasNext) => {
    const backend = new StandInBackend(() => ok(rows(answered)));
    const page = await fetchBoardPage(backend.client, buildBoardQuery(input())!);
    expect(page.rows).toEqual(rows(shown));
    expect(page.hasNext).toBe(hasNext);
  });

  it('throws the backend’s error as it came', async () => {
    const backend = new StandInBackend(() => refused('42501', 'permission denied'));
    await expect(fetchBoardPage(backend.client, buildBoardQuery(input())!)).rejects.toMatchObject({
      code: '42501',
    });
  });
});
