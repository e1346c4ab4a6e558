import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { LoadSpace, RoadRequirements } from '../domain/space';
import { SPACE_TEXTS } from '../i18n/space-texts';
import { LoadSpaceSummary, RoadRequirementsSummary } from './summaries';

const space: LoadSpace = {
  floorM2: 5.76,
  loadingMetres: null,
  pieces: 6,
  lengthCm: 120,
  widthCm: null,
  heightCm: 150.5,
  stackable: 'no',
};

/** The summary's definition list as term → description. */
function definitions(container: HTMLElement): Record<string, string> {
  const entries: Record<string, string> = {};
  for (const term of container.querySelectorAll('dt')) {
    entries[term.textContent ?? ''] = term.nextElementSibling?.textContent ?? '';
  }
  return entries;
}

describe('LoadSpaceSummary', () => {
  const texts = SPACE_TEXTS.en;

  it('shows nothing without a space', () => {
    const { container } = render(<LoadSpaceSummary value={null} language="en" />);
    expect(container).toBeEmptyDOMElement();
  });

  it('lists known measures, unknown ones by text and each missing side as a dash', () => {
    const { container } = render(<LoadSpaceSummary value={space} language="en" kind="capacity" />);
    expect(screen.getByRole('heading')).toHaveTextContent(texts.free);
    expect(definitions(container)).toEqual({
      [texts.floorM2]: '5.76',
      [texts.loadingMetres]: texts.unknown,
      [texts.pieces]: '6',
      [texts.stackable]: texts.no,
      [texts.dimensions]: '120 × — × 150.5 cm',
    });
  });

  it('shows the deck width only when the space states one', () => {
    const { container } = render(
      <LoadSpaceSummary value={{ ...space, deckWidthM: 2.45 }} language="en" />,
    );
    expect(screen.getByRole('heading')).toHaveTextContent(texts.required);
    expect(definitions(container)[texts.deck]).toBe('2.45');
  });
});

describe('RoadRequirementsSummary', () => {
  it.each<[string, RoadRequirements | null, string | null]>([
    ['no requirement', null, null],
    ['nothing asked for', { equipment: [], minC: null, maxC: null }, null],
    [
      'equipment only',
      { equipment: ['tail_lift', 'crane'], minC: null, maxC: null },
      'Tail lift · Crane',
    ],
    ['a range only', { equipment: [], minC: -18.5, maxC: -15 }, '-18.5 … -15 °C'],
    ['both', { equipment: ['ramps'], minC: 2, maxC: 8 }, 'Loading ramps · 2 … 8 °C'],
  ])('%s', (_case, value, line) => {
    const { container } = render(<RoadRequirementsSummary value={value} language="en" />);
    if (line === null) expect(container).toBeEmptyDOMElement();
    else expect(container.textContent).toBe(line);
  });
});
