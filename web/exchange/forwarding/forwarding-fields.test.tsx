import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import {
  FORWARDING_QUOTE_FIELDS,
  FORWARDING_REQUEST_FIELDS,
  MAX_CHARGES,
  MAX_PACKAGES,
  SEA_INCOTERMS,
  validateForwardingQuote,
  validateForwardingRequest,
  type FieldDescriptor,
  type ForwardingQuote,
  type ForwardingRequest,
  type ModeInput,
  type Service,
} from '../../domain';
import { failureCode, HEAVY_TEST_TIMEOUT_MS } from '../../domain/test-support';
import { forwardingText } from '../../i18n/forwarding-texts';
import {
  ForwardingQuoteFields,
  ForwardingRequestFields,
  readForwardingQuoteForm,
  readForwardingRequestForm,
} from './index';
import { fieldChoices } from './schema-fields';

// The row lists draw up to twenty rows of inputs again on every click; leave room for a busy
// machine.
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

const REQUEST_DEFAULTS = validateForwardingRequest({}, 'road');

function request(overrides: Partial<ForwardingRequest> = {}): ForwardingRequest {
  return { ...REQUEST_DEFAULTS, ...overrides };
}

function quote(overrides: Partial<ForwardingQuote> = {}): ForwardingQuote {
  return { ...validateForwardingQuote({}), ...overrides };
}

function formOf(container: HTMLElement): FormData {
  const form = container.querySelector('form');
  if (!form) throw new Error('no form');
  return new FormData(form);
}

function renderRequest(props: {
  value?: ForwardingRequest | null;
  mode: ModeInput;
  service?: Service;
  fields?: readonly FieldDescriptor[];
}) {
  return render(
    <form>
      <ForwardingRequestFields language="en" {...props} />
    </form>,
  );
}

function names(container: HTMLElement): Set<string> {
  return new Set(
    [...container.querySelectorAll<HTMLInputElement>('[name]')].map((element) => element.name),
  );
}

function options(container: HTMLElement, name: string): string[] {
  const select = container.querySelector<HTMLSelectElement>(`select[name="${name}"]`);
  return select ? [...select.options].map((option) => option.value) : [];
}

function entries(pairs: Array<[string, string]>): FormData {
  const form = new FormData();
  for (const [name, value] of pairs) form.append(name, value);
  return form;
}

describe('mode rules of the choice lists', () => {
  const field = (key: string) => {
    const found = [...FORWARDING_REQUEST_FIELDS, ...FORWARDING_QUOTE_FIELDS].find(
      (entry) => entry.key === key,
    );
    if (!found) throw new Error(key);
    return found;
  };

  it.each<[string, ModeInput, string[], string[]]>([
    ['incoterm', 'air', ['', 'EXW', 'DAP'], [...SEA_INCOTERMS]],
    ['incoterm', 'road', ['FCA'], ['FOB']],
    ['incoterm', 'sea', [...SEA_INCOTERMS], []],
    ['incoterm', 'multimodal', ['FOB', 'DDP'], []],
    ['incoterm', '', ['FOB', 'EXW'], []],
    ['documentType', 'air', ['agreement', 'awb', 'hawb', 'mawb'], ['bl', 'seawaybill', 'cim']],
    ['documentType', 'rail', ['agreement', 'cim', 'smgs', 'cim_smgs'], ['awb', 'bl']],
    ['documentType', 'sea', ['bl', 'seawaybill', 'awb'], []],
    ['documentRelease', 'air', ['agreement', 'original', 'electronic'], ['telex']],
    ['documentRelease', 'sea', ['telex'], []],
    ['shipment', 'air', ['general', 'express', 'charter'], ['fcl', 'lcl', 'breakbulk']],
    ['shipment', 'sea', ['fcl', 'lcl', 'breakbulk'], ['general', 'express']],
    ['shipment', 'rail', ['general', 'fcl', 'lcl'], ['express', 'breakbulk']],
    ['shipment', 'road', ['general', 'breakbulk', 'charter'], []],
  ])('%s under %j', (key, mode, kept, removed) => {
    const choices = fieldChoices(field(key), mode);
    for (const value of kept) expect(choices).toContain(value);
    for (const value of removed) expect(choices).not.toContain(value);
  });

  it('keeps the rail-only document list in schema order', () => {
    expect(fieldChoices(field('documentType'), 'rail')).toEqual([
      'agreement',
      'cim',
      'smgs',
      'cim_smgs',
    ]);
  });
});

describe('ForwardingRequestFields', () => {
  it.each<[ModeInput, string[], string[]]>([
    [
      'multimodal',
      ['fr_modeChoice', 'fr_railService', 'fr_wagonType', 'fr_wagonCount', 'fr_railAccess'],
      [],
    ],
    [
      'rail',
      ['fr_railService', 'fr_wagonCount', 'fr_containerType', 'fr_loadingUnit'],
      ['fr_modeChoice'],
    ],
    [
      'road',
      ['fr_containerType', 'fr_loadingUnit'],
      ['fr_modeChoice', 'fr_railService', 'fr_wagonType', 'fr_wagonCount', 'fr_railAccess'],
    ],
    [
      'air',
      ['fr_pieces', 'fr_incoterm'],
      ['fr_containerType', 'fr_containerCount', 'fr_containerOwner', 'fr_railService'],
    ],
  ])('under %s renders and hides the mode fields', (mode, shown, hidden) => {
    const { container } = renderRequest({ value: request(), mode });
    const rendered = names(container);
    for (const name of shown) expect(rendered).toContain(name);
    for (const name of hidden) expect(rendered).not.toContain(name);
  });

  it('offers an air request no sea Incoterms and no container shipments', () => {
    const { container } = renderRequest({ mode: 'air' });
    for (const incoterm of SEA_INCOTERMS) {
      expect(options(container, 'fr_incoterm')).not.toContain(incoterm);
    }
    expect(options(container, 'fr_shipment')).toEqual([
      'general',
      'express',
      'consolidated',
      'charter',
    ]);
  });

  it.each<[ModeInput, string]>([
    ['rail', 'Origin terminal / station code'],
    ['multimodal', 'Origin terminal / station code'],
    ['sea', forwardingText('originCode', 'en')],
  ])('labels the origin code for %s', (mode, label) => {
    renderRequest({ value: request(), mode });
    expect(screen.getByLabelText(label)).toHaveAttribute('name', 'fr_originCode');
  });

  it.each<[string, ModeInput, Service | undefined, boolean, boolean]>([
    ['a road groupage', 'road', 'groupage', false, false],
    ['a road container', 'road', 'container', true, true],
    ['a sea listing', 'sea', 'groupage', true, true],
    ['a rail listing', 'rail', undefined, true, true],
  ])('opens for %s as the mode and service say', (_case, mode, service, open, enabled) => {
    const { container } = renderRequest({ mode, service });
    expect(container.querySelector('details')?.open).toBe(open);
    expect(container.querySelector<HTMLInputElement>('[name="fr_enabled"]')?.checked).toBe(enabled);
    expect(names(container).has('fr_incoterm')).toBe(enabled);
  });

  it('switches on for an existing record and submits nothing once switched off', () => {
    const { container } = renderRequest({ value: request(), mode: 'road', service: 'groupage' });
    const toggle = container.querySelector<HTMLInputElement>('[name="fr_enabled"]');
    expect(toggle?.checked).toBe(true);
    fireEvent.click(toggle!);
    expect(readForwardingRequestForm(formOf(container))).toBeNull();
    expect(names(container)).toEqual(new Set(['fr_enabled']));
  });

  it('shows the defaults of a new request', () => {
    const { container } = renderRequest({ mode: 'sea' });
    const value = (name: string) =>
      container.querySelector<HTMLInputElement | HTMLSelectElement>(`[name="${name}"]`)?.value;
    expect(value('fr_scope')).toBe('door_door');
    expect(value('fr_volumeDivisor')).toBe('6000');
    expect(value('fr_valueCurrency')).toBe('EUR');
    expect(value('fr_shipment')).toBe('fcl');
    expect(value('fr_incoterm')).toBe('');
  });

  it('reads back the record it shows', () => {
    const stored = validateForwardingRequest(
      {
        incoterm: 'FOB',
        namedPlace: 'Koper',
        scope: 'door_terminal',
        modeChoice: 'agent_proposal',
        railService: 'block_train',
        wagonCount: 3,
        shipment: 'fcl',
        originCode: 'RSBEG',
        destinationCode: 'SIKOP',
        containerType: '40HC',
        containerCount: 2,
        pieces: 5,
        dg: 'yes',
        unNumber: 'UN1203',
        tempMin: -2.5,
        tempMax: 8,
        declaredValueMinor: 125050,
        valueCurrency: 'EUR',
        notes: 'Fragile',
        volumeDivisor: 5000,
        routeNotes: 'Avoid Danube crossings',
        packages: [
          { count: 2, lengthCm: 120, widthCm: 80, heightCm: 100.5 },
          { count: 3, lengthCm: 60, widthCm: 40, heightCm: 50 },
        ],
        documents: ['invoice', 'vgm'],
      },
      'multimodal',
    );
    const { container } = renderRequest({ value: stored, mode: 'multimodal' });
    expect(readForwardingRequestForm(formOf(container))).toEqual(stored);
  });

  it('fills the hidden mode choice of a road request with its first choice', () => {
    const { container } = renderRequest({ mode: 'road', service: 'container' });
    const read = readForwardingRequestForm(formOf(container));
    expect(read).toMatchObject({ modeChoice: 'fixed_mode', railService: 'agreement' });
    expect(failureCode(() => validateForwardingRequest(read, 'road'))).toBe('passes');
  });

  it(`adds package rows up to ${MAX_PACKAGES} and numbers the remove buttons`, () => {
    const { container } = renderRequest({ mode: 'sea' });
    const add = screen.getByRole('button', { name: 'Add row' });
    for (let row = 0; row < MAX_PACKAGES + 1; row += 1) fireEvent.click(add);
    expect(container.querySelectorAll('[name="fr_count"]')).toHaveLength(MAX_PACKAGES);
    expect(add).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Remove row 3' }));
    expect(container.querySelectorAll('[name="fr_count"]')).toHaveLength(MAX_PACKAGES - 1);
    expect(add).toBeEnabled();
    expect(screen.queryByRole('button', { name: `Remove row ${MAX_PACKAGES}` })).toBeNull();
  });

  it('keeps the typed values of the other rows when one is removed', () => {
    const stored = request({
      packages: [
        { count: 1, lengthCm: 10, widthCm: 10, heightCm: 10 },
        { count: 2, lengthCm: 20, widthCm: 20, heightCm: 20 },
        { count: 3, lengthCm: 30, widthCm: 30, heightCm: 30 },
      ],
    });
    const { container } = renderRequest({ value: stored, mode: 'sea' });
    fireEvent.click(screen.getByRole('button', { name: 'Remove row 2' }));
    expect(readForwardingRequestForm(formOf(container))?.packages).toEqual([
      stored.packages[0],
      stored.packages[2],
    ]);
  });
});

describe('readForwardingRequestForm', () => {
  const read = (pairs: Array<[string, string]>) =>
    readForwardingRequestForm(entries([['fr_enabled', '1'], ...pairs]));

  it('reads nothing without the switch', () => {
    expect(readForwardingRequestForm(entries([['fr_incoterm', 'EXW']]))).toBeNull();
  });

  it.each<[string, Array<[string, string]>, number | null]>([
    ['an empty amount', [['fr_declaredValueMinor', '']], null],
    ['"0"', [['fr_declaredValueMinor', '0']], 0],
    ['"0.0"', [['fr_declaredValueMinor', ' 0.0 ']], 0],
    ['a decimal comma', [['fr_declaredValueMinor', '12,5']], 1250],
    [
      'an amount in a currency without minor units',
      [
        ['fr_declaredValueMinor', '1500'],
        ['fr_valueCurrency', ' jpy '],
      ],
      1500,
    ],
  ])('reads %s', (_case, pairs, amount) => {
    expect(read(pairs)?.declaredValueMinor).toBe(amount);
  });

  it.each([
    ['"0,00"', '0,00', 'EUR'],
    ['a word', 'much', 'EUR'],
    ['more minor digits than the currency has', '10.5', 'JPY'],
  ])('refuses %s as an amount', (_case, typed, currency) => {
    expect(
      failureCode(() =>
        read([
          ['fr_declaredValueMinor', typed],
          ['fr_valueCurrency', currency],
        ]),
      ),
    ).toBe('invalid_price');
  });

  it('normalises codes, currency and UN number', () => {
    expect(
      read([
        ['fr_originCode', ' rs beg '],
        ['fr_destinationCode', 'de\tham'],
        ['fr_valueCurrency', ' usd '],
        ['fr_unNumber', ' un1203 '],
      ]),
    ).toMatchObject({
      originCode: 'RSBEG',
      destinationCode: 'DEHAM',
      valueCurrency: 'USD',
      unNumber: 'UN1203',
    });
  });

  it.each<[string, string[][], unknown[]]>([
    ['a row with only a count', [['4', '', '', '']], []],
    [
      'rows with and without sides',
      [
        ['2', '120', '80', '100'],
        ['5', ' ', '', ''],
        ['1', '50', '', ''],
      ],
      [
        { count: 2, lengthCm: 120, widthCm: 80, heightCm: 100 },
        { count: 1, lengthCm: 50, widthCm: null, heightCm: null },
      ],
    ],
    [
      'a row with sides and no count',
      [['', '1', '2', '3']],
      [{ count: null, lengthCm: 1, widthCm: 2, heightCm: 3 }],
    ],
  ])('reads packages from %s', (_case, rows, packages) => {
    const pairs = rows.flatMap(([count, length, width, height]): Array<[string, string]> => [
      ['fr_count', count ?? ''],
      ['fr_lengthCm', length ?? ''],
      ['fr_widthCm', width ?? ''],
      ['fr_heightCm', height ?? ''],
    ]);
    expect(read(pairs)?.packages).toEqual(packages);
  });
});

describe('ForwardingQuoteFields', () => {
  function renderQuote(props: {
    value?: ForwardingQuote | null;
    request?: ForwardingRequest | null;
    mode?: ModeInput;
    currency?: string;
  }) {
    return render(
      <form>
        <ForwardingQuoteFields language="en" mode={props.mode ?? 'sea'} {...props} />
      </form>,
    );
  }

  it('stays off without a quote or request', () => {
    const { container } = renderQuote({});
    expect(container.querySelector<HTMLInputElement>('[name="fq_enabled"]')?.checked).toBe(false);
    expect(readForwardingQuoteForm(formOf(container), 'EUR')).toBeNull();
  });

  it('starts a new quote from the request it answers', () => {
    const asked = request({
      incoterm: 'FCA',
      namedPlace: 'Beograd',
      scope: 'terminal_door',
      originCode: 'RSBEG',
      destinationCode: 'DEHAM',
      notes: 'not taken over',
    });
    const { container } = renderQuote({ request: asked, mode: 'road' });
    expect(readForwardingQuoteForm(formOf(container), 'EUR')).toMatchObject({
      incoterm: 'FCA',
      namedPlace: 'Beograd',
      scope: 'terminal_door',
      originCode: 'RSBEG',
      destinationCode: 'DEHAM',
      notes: '',
      charges: [],
    });
  });

  it('reads back the quote it shows, charges in the offer currency', () => {
    const stored = validateForwardingQuote(
      {
        incoterm: 'CIF',
        namedPlace: 'Hamburg',
        priceStatus: 'indicative',
        basis: 'wm',
        unitRateMinor: 4550,
        ratedQuantity: 2.5,
        depositPercent: 30,
        etd: '2026-03-10',
        cutoffDate: '2026-03-08',
        storageDailyMinor: 0,
        actualMode: 'sea',
        routePlan: 'Koper – Hamburg',
        charges: [
          { kind: 'main', status: 'included', amountMinor: 120000 },
          { kind: 'customs', status: 'estimated', amountMinor: null },
          { kind: 'other', status: 'excluded', amountMinor: 0 },
        ],
      },
      'sea',
    );
    const { container } = renderQuote({ value: stored, currency: 'EUR' });
    expect(readForwardingQuoteForm(formOf(container), 'EUR')).toEqual(stored);
  });

  it(`adds charge rows up to ${MAX_CHARGES}, each starting as included main carriage`, () => {
    const { container } = renderQuote({ value: quote() });
    const add = screen.getByRole('button', { name: 'Add row' });
    for (let row = 0; row < MAX_CHARGES + 1; row += 1) fireEvent.click(add);
    expect(container.querySelectorAll('[name="fq_charge_kind"]')).toHaveLength(MAX_CHARGES);
    expect(add).toBeDisabled();
    expect(readForwardingQuoteForm(formOf(container), 'EUR')?.charges[MAX_CHARGES - 1]).toEqual({
      kind: 'main',
      status: 'included',
      amountMinor: null,
    });
  });

  it('reads charges as parallel rows and refuses a charge typed as "0,00"', () => {
    const pairs: Array<[string, string]> = [
      ['fq_enabled', '1'],
      ['fq_charge_kind', 'fuel'],
      ['fq_charge_status', 'included'],
      ['fq_charge_amount', '99,90'],
      ['fq_charge_kind', 'security'],
      ['fq_charge_status', 'excluded'],
      ['fq_charge_amount', ''],
    ];
    expect(readForwardingQuoteForm(entries(pairs), 'EUR')?.charges).toEqual([
      { kind: 'fuel', status: 'included', amountMinor: 9990 },
      { kind: 'security', status: 'excluded', amountMinor: null },
    ]);
    pairs[3] = ['fq_charge_amount', '0,00'];
    expect(failureCode(() => readForwardingQuoteForm(entries(pairs), 'EUR'))).toBe('invalid_price');
  });

  it('limits the document choices of an air quote', () => {
    const { container } = renderQuote({ value: quote(), mode: 'air' });
    expect(options(container, 'fq_documentType')).not.toContain('bl');
    expect(options(container, 'fq_documentRelease')).not.toContain('telex');
  });
});

describe('the rows of both sections', () => {
  it.each<[string, () => ReturnType<typeof render>, string, string]>([
    [
      'package',
      () =>
        render(
          <form>
            <ForwardingRequestFields language="en" mode="sea" />
          </form>,
        ),
      'fr_enabled',
      'fr_count',
    ],
    [
      'charge',
      () =>
        render(
          <form>
            <ForwardingQuoteFields language="en" mode="sea" value={quote()} />
          </form>,
        ),
      'fq_enabled',
      'fq_charge_kind',
    ],
  ])('keeps the %s rows added before the section is switched off and on', (_, show, on, field) => {
    const { container } = show();
    const add = screen.getByRole('button', { name: 'Add row' });
    fireEvent.click(add);
    fireEvent.click(add);
    const toggle = container.querySelector<HTMLInputElement>(`[name="${on}"]`)!;
    fireEvent.click(toggle);
    expect(container.querySelectorAll(`[name="${field}"]`)).toHaveLength(0);
    fireEvent.click(toggle);
    expect(container.querySelectorAll(`[name="${field}"]`)).toHaveLength(2);
    expect(screen.getByRole('button', { name: 'Remove row 2' })).toBeInTheDocument();
  });
});

describe('a descriptor added to a schema', () => {
  const REQUEST_WITH_EXTRA: readonly FieldDescriptor[] = [
    ...FORWARDING_REQUEST_FIELDS,
    { key: 'hsCode', kind: 'text', limit: 10 },
    { key: 'palletExchange', kind: 'choice', choices: ['agreement', 'yes', 'no'] },
    { key: 'handlingMinor', kind: 'number', min: 0, max: 1_000_000, integer: true },
  ];

  it('is rendered in the further part and read back without further code', () => {
    const { container } = renderRequest({
      mode: 'road',
      service: 'container',
      fields: REQUEST_WITH_EXTRA,
    });
    const advanced = within(container.querySelector<HTMLElement>('.forwarding-advanced')!);
    const hsCode = advanced.getByRole('textbox', { name: 'hsCode' });
    expect(hsCode).toHaveAttribute('maxlength', '10');
    fireEvent.change(hsCode, { target: { value: ' 8471 ' } });
    expect(options(container, 'fr_palletExchange')).toEqual(['agreement', 'yes', 'no']);
    fireEvent.change(advanced.getByRole('spinbutton', { name: 'handlingMinor' }), {
      target: { value: '12.5' },
    });
    const read = readForwardingRequestForm(formOf(container), REQUEST_WITH_EXTRA);
    expect(read).toMatchObject({
      hsCode: '8471',
      palletExchange: 'agreement',
      handlingMinor: 1250,
    });
  });
});
