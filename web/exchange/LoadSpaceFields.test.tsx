import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { LoadSpace } from '../domain/space';
import { SPACE_TEXTS } from '../i18n/space-texts';
import { LoadSpaceFields, readLoadSpaceForm } from './LoadSpaceFields';

function formData(entries: Array<[string, string]>): FormData {
  const form = new FormData();
  for (const [name, value] of entries) form.append(name, value);
  return form;
}

const EMPTY_SPACE: LoadSpace = {
  floorM2: null,
  loadingMetres: null,
  pieces: null,
  lengthCm: null,
  widthCm: null,
  heightCm: null,
  stackable: 'unknown',
};

describe('readLoadSpaceForm', () => {
  it.each<[string, Array<[string, string]>, LoadSpace | null]>([
    ['nothing entered', [], null],
    [
      'the deck width alone, as a fresh widget submits it',
      [
        ['sp_floorM2', ''],
        ['sp_deckWidthM', '2.4'],
        ['sp_stackable', 'unknown'],
      ],
      null,
    ],
    [
      'stackable only',
      [
        ['sp_stackable', 'yes'],
        ['sp_deckWidthM', ''],
      ],
      { ...EMPTY_SPACE, stackable: 'yes' },
    ],
    [
      'a filled group with the fresh deck width',
      [
        ['sp_pieces', ' 3 '],
        ['sp_floorM2', '2.5'],
        ['sp_deckWidthM', '2.4'],
        ['sp_stackable', 'no'],
      ],
      { ...EMPTY_SPACE, floorM2: 2.5, pieces: 3, deckWidthM: 2.4, stackable: 'no' },
    ],
    [
      'a cleared deck width',
      [
        ['sp_lengthCm', '120'],
        ['sp_deckWidthM', ''],
      ],
      { ...EMPTY_SPACE, lengthCm: 120 },
    ],
    ['stackable absent from the form', [['sp_heightCm', '90']], { ...EMPTY_SPACE, heightCm: 90 }],
  ])('%s', (_case, entries, expected) => {
    expect(readLoadSpaceForm(formData(entries))).toEqual(expected);
  });

  it.each<[string, Array<[string, string]>, string]>([
    ['fractional pieces', [['sp_pieces', '1.5']], 'invalid_number'],
    ['a zero measure', [['sp_floorM2', '0']], 'invalid_number'],
    ['an unreadable measure', [['sp_loadingMetres', 'abc']], 'invalid_number'],
    [
      'a deck width over 10 m',
      [
        ['sp_pieces', '2'],
        ['sp_deckWidthM', '12'],
      ],
      'invalid_number',
    ],
    ['an unknown stackable choice', [['sp_stackable', 'maybe']], 'invalid_choice'],
  ])('refuses %s', (_case, entries, code) => {
    expect(() => readLoadSpaceForm(formData(entries))).toThrow(
      expect.objectContaining({ name: 'DomainError', code }),
    );
  });
});

/** The widget inside a form that has the caller's own pallets and volume fields. */
function renderInForm(volumeField = 'volumeM3', value: LoadSpace | null = null) {
  const { container } = render(
    <form>
      <input name="pallets" aria-label="pallets" />
      <input name={volumeField} aria-label="volume" />
      <LoadSpaceFields value={value} language="en" volumeField={volumeField} />
    </form>,
  );
  const form = container.querySelector('form')!;
  const field = (name: string) => form.elements.namedItem(name) as HTMLInputElement;
  return { form, field };
}

const texts = SPACE_TEXTS.en;

describe('LoadSpaceFields estimates', () => {
  it('turns 6 EUR pallets into 5.76 m² and 2.4 loading metres at the default deck width', () => {
    const { form, field } = renderInForm();
    fireEvent.change(field('pallets'), { target: { value: '6' } });
    fireEvent.click(screen.getByRole('button', { name: texts.eur }));
    expect(readLoadSpaceForm(new FormData(form))).toMatchObject({
      floorM2: 5.76,
      loadingMetres: 2.4,
      pieces: 6,
      lengthCm: 120,
      widthCm: 80,
      deckWidthM: 2.4,
    });
    // Without a height there is no volume to write.
    expect(field('volumeM3').value).toBe('');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('writes the volume into the caller-named field and fills a blank deck width', () => {
    const { field } = renderInForm('volume');
    fireEvent.change(field('sp_lengthCm'), { target: { value: '100' } });
    fireEvent.change(field('sp_widthCm'), { target: { value: '50' } });
    fireEvent.change(field('sp_heightCm'), { target: { value: '200' } });
    fireEvent.change(field('sp_pieces'), { target: { value: '4' } });
    fireEvent.change(field('sp_deckWidthM'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: texts.calculate }));
    expect(field('sp_floorM2').value).toBe('2');
    expect(field('sp_deckWidthM').value).toBe('2.4');
    expect(field('volume').value).toBe('4');
  });

  it('shows the error line and changes nothing when the estimate cannot run', () => {
    const { field } = renderInForm('volumeM3', { ...EMPTY_SPACE, floorM2: 7 });
    fireEvent.click(screen.getByRole('button', { name: texts.eur }));
    expect(screen.getByRole('alert')).toHaveTextContent(texts.invalid);
    expect(field('sp_floorM2').value).toBe('7');
    expect(field('sp_lengthCm').value).toBe('');
    // Editing a measure clears the line.
    fireEvent.input(field('sp_widthCm'), { target: { value: '80' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('names the group after the kind of listing', () => {
    render(<LoadSpaceFields language="en" kind="capacity" />);
    expect(screen.getByRole('group', { name: texts.free })).toBeInTheDocument();
  });
});
