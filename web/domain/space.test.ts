import { describe, expect, it } from 'vitest';
import {
  estimateSpace,
  formatMeasure,
  normalizeLoadSpace,
  normalizeRoadRequirements,
  pickSpaceMeasures,
  roadRequirementsMet,
  round4,
  spaceClasses,
  spaceFits,
  type RoadRequirements,
} from './space';
import { failureCode } from './test-support';

describe('normalizeRoadRequirements', () => {
  it.each([
    [{}, { equipment: [], minC: null, maxC: null }],
    [{ equipment: ['ramps', 'crane'] }, { equipment: ['ramps', 'crane'], minC: null, maxC: null }],
    [
      { minC: -20, maxC: -18, extra: 1 },
      { equipment: [], minC: -20, maxC: -18 },
    ],
    [
      { minC: null, maxC: null },
      { equipment: [], minC: null, maxC: null },
    ],
    [
      { minC: 4, maxC: 4 },
      { equipment: [], minC: 4, maxC: 4 },
    ],
  ])('%o becomes %o', (value, expected) => {
    const result = normalizeRoadRequirements(value);
    expect(result).toEqual(expected);
    expect(Object.keys(result)).toEqual(['equipment', 'minC', 'maxC']);
  });

  it('copies the equipment list', () => {
    const equipment = ['crane'];
    const result = normalizeRoadRequirements({ equipment });
    equipment.push('ramps');
    expect(result.equipment).toEqual(['crane']);
  });

  it.each([
    [[], 'invalid_choice'],
    [null, 'invalid_choice'],
    [{ equipment: ['crane', 'crane'] }, 'invalid_choice'],
    [{ equipment: ['forklift'] }, 'invalid_choice'],
    [{ equipment: 'crane' }, 'invalid_choice'],
    [{ equipment: null }, 'invalid_choice'],
    [{ minC: 2 }, 'invalid_number'],
    [{ maxC: 2, minC: null }, 'invalid_number'],
    [{ minC: 5, maxC: 2 }, 'invalid_number'],
    [{ minC: -101, maxC: 0 }, 'invalid_number'],
    [{ minC: 0, maxC: 100.5 }, 'invalid_number'],
    [{ minC: '2', maxC: 8 }, 'invalid_number'],
  ])('%o fails with %s', (value, expected) => {
    expect(failureCode(() => normalizeRoadRequirements(value))).toBe(expected);
  });
});

describe('roadRequirementsMet', () => {
  const need: RoadRequirements = { equipment: ['tail_lift'], minC: 2, maxC: 8 };
  const reefer: RoadRequirements = { equipment: ['tail_lift', 'crane'], minC: 0, maxC: 25 };
  const ambient: RoadRequirements = { equipment: ['tail_lift', 'crane'], minC: null, maxC: null };

  it.each<[string, RoadRequirements | null, RoadRequirements | null, boolean]>([
    ['equipment and range covered', need, reefer, true],
    ['offer without temperatures', need, ambient, false],
    ['no offer at all', need, null, false],
    ['empty requirement, no offer', { equipment: [], minC: null, maxC: null }, null, true],
    ['no requirement', null, null, true],
    ['missing equipment', { equipment: ['ramps'], minC: null, maxC: null }, reefer, false],
    ['range too narrow below', need, { equipment: ['tail_lift'], minC: 3, maxC: 25 }, false],
    ['range too narrow above', need, { equipment: ['tail_lift'], minC: 0, maxC: 7 }, false],
    ['range exactly equal', need, { equipment: ['tail_lift'], minC: 2, maxC: 8 }, true],
  ])('%s: %s', (_case, required, offered, expected) => {
    expect(roadRequirementsMet(required, offered)).toBe(expected);
  });
});

describe('normalizeLoadSpace', () => {
  it('fills absent measures with null, keeps the key order and drops unknown keys', () => {
    const result = normalizeLoadSpace({ pieces: 3, floorM2: 2.5, colour: 'red' });
    expect(result).toEqual({
      floorM2: 2.5,
      loadingMetres: null,
      pieces: 3,
      lengthCm: null,
      widthCm: null,
      heightCm: null,
      stackable: 'unknown',
    });
    expect(Object.keys(result)).toEqual([
      'floorM2',
      'loadingMetres',
      'pieces',
      'lengthCm',
      'widthCm',
      'heightCm',
      'stackable',
    ]);
  });

  it('keeps a deck width only when one is given', () => {
    expect(normalizeLoadSpace({ deckWidthM: 2.45 }).deckWidthM).toBe(2.45);
    expect('deckWidthM' in normalizeLoadSpace({ deckWidthM: null })).toBe(false);
  });

  it.each([
    [[], 'invalid_number'],
    ['space', 'invalid_number'],
    [{ floorM2: 0 }, 'invalid_number'],
    [{ loadingMetres: 1_000_001 }, 'invalid_number'],
    [{ pieces: 2.5 }, 'invalid_number'],
    [{ heightCm: '100' }, 'invalid_number'],
    [{ deckWidthM: 10.5 }, 'invalid_number'],
    [{ deckWidthM: 0 }, 'invalid_number'],
    [{ stackable: 'maybe' }, 'invalid_choice'],
    [{ stackable: 'YES' }, 'invalid_choice'],
    [{ pieces: 1_000_000, deckWidthM: 10, stackable: 'no' }, 'passes'],
  ])('%o: %s', (value, expected) => {
    expect(failureCode(() => normalizeLoadSpace(value))).toBe(expected);
  });
});

describe('pickSpaceMeasures', () => {
  it.each([
    [
      { floorM2: 3, volumeM3: null, kg: 4 },
      { floorM2: 3, volumeM3: null },
    ],
    [{}, {}],
    [{ loadingMetres: 1_000_000 }, { loadingMetres: 1_000_000 }],
  ])('%o gives %o', (value, expected) => {
    expect(pickSpaceMeasures(value)).toStrictEqual(expected);
  });

  it.each([[{ floorM2: 0 }], [{ volumeM3: Number.NaN }], [{ loadingMetres: '2' }]])(
    '%o fails with invalid_number',
    (value) => {
      expect(failureCode(() => pickSpaceMeasures(value))).toBe('invalid_number');
    },
  );
});

describe('estimateSpace', () => {
  type Args = Parameters<typeof estimateSpace>;

  it.each<[Args, object]>([
    [[120, 80, 150, 10], { floorM2: 9.6, loadingMetres: 4, volumeM3: 14.4 }],
    [[120, 80, 150, 10, 2.45], { floorM2: 9.6, loadingMetres: 3.9184, volumeM3: 14.4 }],
    [[120, 80, null, 10], { floorM2: 9.6, loadingMetres: 4, volumeM3: null }],
    // Loading metres and volume come from the rounded floor area.
    [[33.33, 33.33, 33.33, 1], { floorM2: 0.1111, loadingMetres: 0.0463, volumeM3: 0.037 }],
  ])('%o gives %o', (args, expected) => {
    expect(estimateSpace(...args)).toEqual(expected);
  });

  it.each<[Args]>([
    [[120, 80, 150, null]],
    [[null, 80, 150, 10]],
    [[120, undefined, 150, 10]],
    [[120, 80, 150, 10, 0]],
    [[120, 80, 150, 10, 10.5]],
    [[120, 80, 150, 2.5]],
    [[100_000, 100_000, null, 1_000_000]],
    [[120, 80, -1, 10]],
  ])('%o fails with invalid_number', (args) => {
    expect(failureCode(() => estimateSpace(...args))).toBe('invalid_number');
  });
});

describe('spaceFits', () => {
  it.each([
    [{ floorM2: 10.0000005 }, { floorM2: 10 }, true],
    [{ floorM2: 10.01 }, { floorM2: 10 }, false],
    [{ volumeM3: 30 }, {}, true],
    [{}, { volumeM3: 1 }, true],
    [{ volumeM3: null }, { volumeM3: 1 }, true],
    [{ floorM2: 5, loadingMetres: 3, volumeM3: 20 }, { floorM2: 5, loadingMetres: 2.9 }, false],
    [null, { floorM2: 1 }, true],
  ])('%o within %o: %s', (need, capacity, expected) => {
    expect(spaceFits(need, capacity)).toBe(expected);
  });
});

describe('spaceClasses', () => {
  it.each([
    ['cargo', 'groupage', ['furniture'], ['pallet']],
    ['capacity', 'full_load', ['parcels', 'machines'], ['parcel', 'other']],
    ['cargo', 'full_load', ['machines'], ['other']],
    ['cargo', 'parcel', ['machines'], ['parcel']],
    ['cargo', 'groupage', ['parcels'], ['parcel']],
    ['cargo', 'full_load', ['parcels'], ['other']],
    ['capacity', 'full_load', ['parcels', 'pallets'], ['parcel', 'pallet']],
    ['cargo', 'full_load', ['pallets'], ['pallet']],
  ] as const)('%s %s %o: %o', (kind, service, categories, expected) => {
    expect(spaceClasses(kind, service, categories)).toEqual(expected);
  });
});

describe('measures for display', () => {
  it.each([
    [2.123456, '2.1235'],
    [null, '—'],
    [undefined, '—'],
    [4, '4'],
    [1.00005, '1.0001'],
    [0.00004, '0'],
    [1_000_000, '1000000'],
    [1e21, '1000000000000000000000'],
    [-0.00001, '0'],
  ])('%o reads %s', (value, expected) => {
    expect(formatMeasure(value)).toBe(expected);
  });

  it.each([
    [2.00005, 2.0001],
    [1.23455, 1.2346],
    [3.9183673, 3.9184],
    [1e-7, 0],
  ])('rounds %d to %d', (value, expected) => {
    expect(round4(value)).toBe(expected);
  });
});
