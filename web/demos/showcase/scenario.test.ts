import { describe, expect, it } from 'vitest';
import {
  DEFAULT_SHOWCASE_STATE,
  MAX_STORED_TEXT,
  advanced,
  fitShowcaseState,
  readCompanyAreas,
  readShowcaseState,
  receivedOffers,
  scenarioFor,
  withMessage,
  type ShowcaseState,
} from './scenario';

const ROAD_IDS = ['demo-listing-0', 'demo-listing-1', 'demo-listing-5'];

const SAVED: ShowcaseState = {
  id: 'demo-listing-5',
  stage: 3,
  amount: '120',
  messages: ['first', 'second'],
  stars: 0,
  terms: 2,
};

const text = (fields: Record<string, unknown>) => JSON.stringify({ ...SAVED, ...fields });
const many = (count: number, length = 1) =>
  Array.from({ length: count }, (_, index) => String(index).padEnd(length, 'x'));

describe('reading the saved scenario', () => {
  it('keeps a valid scenario whole', () => {
    expect(readShowcaseState(JSON.stringify(SAVED), ROAD_IDS)).toEqual(SAVED);
  });

  it.each([
    ['nothing stored', null],
    ['no JSON', '{"id":'],
    ['JSON that is no object', '[1,2]'],
    ['a stage of 6', text({ stage: 6 })],
    ['a stage of 1.5', text({ stage: 1.5 })],
    ['an id that is no text', text({ id: 7 })],
    ['an amount that is no text', text({ amount: 120 })],
    ['messages that are no list', text({ messages: 'hi' })],
    ['101 messages', text({ messages: many(101) })],
    ['a message that is no text', text({ messages: ['ok', 5] })],
    ['a message over 2,000 characters', text({ messages: [many(1, 2_001)[0]] })],
    ['a text over 300,000 characters', text({ id: 'x'.repeat(MAX_STORED_TEXT) })],
  ])('gives the default for %s', (_case, stored) => {
    expect(readShowcaseState(stored, ROAD_IDS)).toEqual(DEFAULT_SHOWCASE_STATE);
  });

  it.each([
    ['terms 7', { terms: 7 }, { terms: 0 }],
    ['terms missing', { terms: undefined }, { terms: 0 }],
    ['stars 9', { stars: 9 }, { stars: 0 }],
    ['stars "5"', { stars: '5' }, { stars: 0 }],
    ['stars 4', { stars: 4 }, { stars: 4 }],
    ['an id of no demo listing', { id: 'somewhere-else' }, { id: 'demo-listing-0' }],
    ['the id of a non-road listing', { id: 'demo-listing-13' }, { id: 'demo-listing-0' }],
    ['an amount of 0', { amount: '0' }, { amount: '80' }],
    ['an amount over 1,000,000', { amount: '1000001' }, { amount: '80' }],
    ['an amount of words', { amount: 'free' }, { amount: '80' }],
    ['an empty amount', { amount: '' }, { amount: '80' }],
    ['an amount of 1,000,000', { amount: '1000000' }, { amount: '1000000' }],
    ['an amount with cents', { amount: '99.5' }, { amount: '99.5' }],
  ])('keeps the other fields with %s', (_case, stored, read) => {
    expect(readShowcaseState(text(stored), ROAD_IDS)).toEqual({ ...SAVED, ...read });
  });
});

describe('offers', () => {
  it.each([
    ['120', ['120', '145', '160']],
    [' 120 ', ['120', '145', '160']],
    ['1', ['1', '26', '41']],
    ['99.5', ['99.50', '124.50', '139.50']],
    ['1000000', ['1000000', '1000025', '1000040']],
    ['0', null],
    ['0.99', null],
    ['1000000.01', null],
    ['1e3', null],
    ['-5', null],
    ['12.345', null],
    ['', null],
  ])('%j received as %j', (amount, offers) => {
    expect(receivedOffers(amount)).toEqual(offers);
  });

  it('sends and accepts only a valid amount, and moves one stage at a time', () => {
    const open = { ...DEFAULT_SHOWCASE_STATE, messages: [], amount: '120' };
    expect(advanced(open, 0)).toMatchObject({ stage: 1 });
    expect(advanced({ ...open, amount: '2000000' }, 0)).toBeNull();
    expect(advanced({ ...open, stage: 1, amount: 'x' }, 1)).toBeNull();
    expect(advanced({ ...open, stage: 1 }, 0)).toBeNull();
    expect(advanced({ ...open, stage: 2, amount: '' }, 2)).toMatchObject({ stage: 3 });
    expect(advanced({ ...open, stage: 5 }, 5)).toBeNull();
  });

  it.each([
    ['an asking price', { amountMinor: 18_000 }, '180'],
    ['a price with cents', { amountMinor: 12_345 }, '123.45'],
    ['no asking price', null, '80'],
  ])('starts a new scenario with %s', (_case, price, amount) => {
    expect(scenarioFor('demo-listing-1', price)).toEqual({
      id: 'demo-listing-1',
      stage: 0,
      amount,
      messages: [],
      stars: 0,
      terms: 0,
    });
  });
});

describe('messages', () => {
  it('adds the trimmed text, nothing for blanks, and keeps the last 100', () => {
    expect(withMessage(['a'], '  hello \n')).toEqual(['a', 'hello']);
    expect(withMessage(['a'], ' \n\t ')).toBeNull();
    expect(withMessage(['a'], 'x'.repeat(2_001))).toBeNull();
    const full = many(100);
    expect(withMessage(full, 'new')).toEqual([...full.slice(1), 'new']);
  });

  it('writes a scenario that reads back, dropping the oldest messages that would not fit', () => {
    // Control characters are written six times as long: 100 such messages cannot all be kept.
    const messages = Array.from({ length: 100 }, (_, index) => `${index}${'\u0001'.repeat(1_990)}`);
    const { state, text: written } = fitShowcaseState({ ...SAVED, messages });
    expect(written.length).toBeLessThanOrEqual(MAX_STORED_TEXT);
    expect(state.messages.length).toBeGreaterThan(20);
    expect(state.messages).toEqual(messages.slice(-state.messages.length));
    expect(readShowcaseState(written, ROAD_IDS)).toEqual(state);
    expect(fitShowcaseState(SAVED)).toEqual({ state: SAVED, text: JSON.stringify(SAVED) });
  });
});

describe('reading the demo company areas', () => {
  it.each([
    ['nothing stored', null, [], []],
    ['no JSON', 'modes', [], []],
    ['no scopes list', '{"modes":["sea"]}', [], []],
    ['modes that are no list', '{"modes":"sea","scopes":[]}', [], []],
    ['both lists', '{"modes":["sea","air"],"scopes":["door_door"]}', ['sea', 'air'], ['door_door']],
    [
      'unknown and repeated values',
      '{"modes":["space","road","road",1],"scopes":["door_moon","terminal_door"]}',
      ['road'],
      ['terminal_door'],
    ],
  ])('%s', (_case, stored, modes, scopes) => {
    expect(readCompanyAreas(stored)).toEqual({ modes, scopes });
  });
});
