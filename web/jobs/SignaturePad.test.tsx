import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { SignaturePad } from './SignaturePad';
import type { SignatureStroke } from './delivery-evidence-pending';

const line = (points: number): SignatureStroke =>
  Array.from({ length: points }, (_, index): [number, number] => [index / points, 0.5]);

/** Draws one stroke of `moves` moves on a pad holding `value`; returns what it reported. */
function draw(value: SignatureStroke[], moves: number, disabled = false) {
  const onChange = vi.fn();
  render(<SignaturePad value={value} onChange={onChange} disabled={disabled} label="Signature" />);
  const pad = screen.getByRole('img', { name: 'Signature' });
  pad.getBoundingClientRect = () => ({ left: 10, top: 20, width: 300, height: 90 }) as DOMRect;
  fireEvent.pointerDown(pad, { pointerId: 1, clientX: 10 + 300 / 3, clientY: 20 + 90 });
  for (let move = 1; move <= moves; move += 1) {
    fireEvent.pointerMove(pad, { pointerId: 1, clientX: 400, clientY: 20 + move });
  }
  fireEvent.pointerUp(pad, { pointerId: 1 });
  return onChange.mock.calls.map(([strokes]) => strokes as SignatureStroke[]);
}

describe('signature pad', () => {
  it('keeps the first point at full precision and rounds the moves to four decimals, clamped to the pad', () => {
    const [strokes] = draw([], 2);
    expect(strokes).toEqual([
      [
        [1 / 3, 1],
        [1, 0.0111],
        [1, 0.0222],
      ],
    ]);
  });

  it.each([
    ['a single point', [], 0, 0],
    ['while disabled', [], 3, 0],
    ['on a pad with 64 strokes', Array.from({ length: 64 }, () => line(2)), 3, 0],
    ['on a pad holding 1999 points', [line(1999)], 3, 0],
    ['on a pad holding 1998 points', [line(1998)], 3, 2],
    ['on an empty pad', [], 3, 4],
  ] as Array<[string, SignatureStroke[], number, number]>)(
    'a stroke %s adds a stroke of the points the limit allows',
    (name, value, moves, points) => {
      const reported = draw(value, moves, name === 'while disabled');
      if (points === 0) expect(reported).toEqual([]);
      else expect(reported[0]?.at(-1)).toHaveLength(points);
    },
  );
});
