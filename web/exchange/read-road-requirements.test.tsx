import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { DomainError } from '../domain/errors';
import type { RoadRequirements } from '../domain/space';
import { readRoadRequirementsForm } from './read-road-requirements';
import { RoadEquipmentFields } from './RoadEquipmentFields';
import { SpaceMeasureInputs } from './SpaceMeasureInputs';

function formData(entries: Array<[string, string]>): FormData {
  const form = new FormData();
  for (const [name, value] of entries) form.append(name, value);
  return form;
}

describe('readRoadRequirementsForm', () => {
  it.each<[string, Array<[string, string]>, RoadRequirements | null]>([
    ['nothing entered', [], null],
    [
      'blank temperatures without equipment',
      [
        ['road_minC', ''],
        ['road_maxC', '  '],
      ],
      null,
    ],
    [
      'equipment without temperatures',
      [
        ['road_equipment', 'tail_lift'],
        ['road_equipment', 'crane'],
        ['road_minC', ''],
        ['road_maxC', ''],
      ],
      { equipment: ['tail_lift', 'crane'], minC: null, maxC: null },
    ],
    [
      'a range without equipment',
      [
        ['road_minC', '-18.5'],
        ['road_maxC', ' 4 '],
      ],
      { equipment: [], minC: -18.5, maxC: 4 },
    ],
    [
      'equal limits',
      [
        ['road_equipment', 'ramps'],
        ['road_minC', '2'],
        ['road_maxC', '2'],
      ],
      { equipment: ['ramps'], minC: 2, maxC: 2 },
    ],
  ])('%s', (_case, entries, expected) => {
    expect(readRoadRequirementsForm(formData(entries))).toEqual(expected);
  });

  it.each<[string, Array<[string, string]>, string]>([
    ['a minimum without a maximum', [['road_minC', '2']], 'invalid_number'],
    ['a maximum without a minimum', [['road_maxC', '8']], 'invalid_number'],
    [
      'a minimum above the maximum',
      [
        ['road_minC', '5'],
        ['road_maxC', '2'],
      ],
      'invalid_number',
    ],
    [
      'a temperature out of range',
      [
        ['road_minC', '-101'],
        ['road_maxC', '0'],
      ],
      'invalid_number',
    ],
    [
      'a temperature that is not a number',
      [
        ['road_minC', 'cold'],
        ['road_maxC', '4'],
      ],
      'invalid_number',
    ],
    ['unknown equipment', [['road_equipment', 'forklift']], 'invalid_choice'],
    [
      'the same equipment twice',
      [
        ['road_equipment', 'crane'],
        ['road_equipment', 'crane'],
      ],
      'invalid_choice',
    ],
  ])('refuses %s', (_case, entries, code) => {
    let failure: unknown = null;
    try {
      readRoadRequirementsForm(formData(entries));
    } catch (error) {
      failure = error;
    }
    expect(failure).toBeInstanceOf(DomainError);
    expect((failure as DomainError).code).toBe(code);
  });
});

describe('the widgets and their readers agree on the field names', () => {
  function submitted(container: HTMLElement): FormData {
    return new FormData(container.querySelector('form')!);
  }

  it('reads back the road requirements that pre-filled the fields', () => {
    const value: RoadRequirements = { equipment: ['pallet_jack', 'ramps'], minC: -20, maxC: 5.5 };
    const { container } = render(
      <form>
        <RoadEquipmentFields value={value} language="en" />
      </form>,
    );
    expect(readRoadRequirementsForm(submitted(container))).toEqual(value);
  });

  it('reads nothing from fresh road equipment fields', () => {
    const { container } = render(
      <form>
        <RoadEquipmentFields language="de" />
      </form>,
    );
    expect(readRoadRequirementsForm(submitted(container))).toBeNull();
  });

  it('submits the stated measures under their plain names and blanks for unknown ones', () => {
    const { container } = render(
      <form>
        <SpaceMeasureInputs value={{ floorM2: 13.6, loadingMetres: null }} language="sr" />
      </form>,
    );
    const form = submitted(container);
    expect([form.get('floorM2'), form.get('loadingMetres'), form.get('volumeM3')]).toEqual([
      '13.6',
      '',
      '',
    ]);
  });
});
