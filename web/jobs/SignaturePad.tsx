/**
 * The receiver's signature on a 600 × 180 surface, drawn with a finger, pen or mouse. Points are
 * kept as fractions of the surface's shown size (0 to 1), at most 64 strokes and 2000 points in
 * all; a stroke of a single point is dropped. The whole signature is drawn again whenever the
 * strokes change, and only the new segment while a stroke is being drawn.
 */
import { useEffect, useRef, type PointerEvent } from 'react';
import {
  MAX_POINTS,
  MAX_STROKES,
  type SignaturePoint,
  type SignatureStroke,
} from './delivery-evidence-pending';

export const PAD_WIDTH = 600;
export const PAD_HEIGHT = 180;
export const INK = '#142c46';

export interface SignaturePadProps {
  value: SignatureStroke[];
  onChange: (strokes: SignatureStroke[]) => void;
  disabled: boolean;
  label: string;
}

function clamp(value: number): number {
  return Math.min(1, Math.max(0, value));
}

function round4(value: number): number {
  return Math.round(value * 10_000) / 10_000;
}

export function pointCount(strokes: readonly SignatureStroke[]): number {
  return strokes.reduce((sum, stroke) => sum + stroke.length, 0);
}

function ink(context: CanvasRenderingContext2D): void {
  context.strokeStyle = INK;
  context.lineWidth = 2;
  context.lineCap = 'round';
  context.lineJoin = 'round';
}

/** Draws every stroke on a cleared surface. */
export function drawStrokes(
  context: CanvasRenderingContext2D,
  strokes: readonly SignatureStroke[],
) {
  context.clearRect(0, 0, PAD_WIDTH, PAD_HEIGHT);
  ink(context);
  context.beginPath();
  for (const stroke of strokes) {
    stroke.forEach(([x, y], index) => {
      if (index === 0) context.moveTo(x * PAD_WIDTH, y * PAD_HEIGHT);
      else context.lineTo(x * PAD_WIDTH, y * PAD_HEIGHT);
    });
  }
  context.stroke();
}

export function SignaturePad({ value, onChange, disabled, label }: SignaturePadProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const current = useRef<SignatureStroke | null>(null);

  const redraw = (strokes: readonly SignatureStroke[]) => {
    const context = canvas.current?.getContext('2d');
    if (context) drawStrokes(context, strokes);
  };

  useEffect(() => {
    const context = canvas.current?.getContext('2d');
    if (context) drawStrokes(context, value);
  }, [value]);

  const position = (event: PointerEvent<HTMLCanvasElement>): SignaturePoint => {
    const box = event.currentTarget.getBoundingClientRect();
    const x = box.width > 0 ? (event.clientX - box.left) / box.width : 0;
    const y = box.height > 0 ? (event.clientY - box.top) / box.height : 0;
    return [clamp(x), clamp(y)];
  };

  const down = (event: PointerEvent<HTMLCanvasElement>) => {
    if (disabled || value.length >= MAX_STROKES || pointCount(value) >= MAX_POINTS - 1) return;
    current.current = [position(event)];
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that is already gone ends its stroke with the next event.
    }
  };

  const move = (event: PointerEvent<HTMLCanvasElement>) => {
    const stroke = current.current;
    if (!stroke || disabled || pointCount(value) + stroke.length >= MAX_POINTS) return;
    const [x, y] = position(event);
    const point: SignaturePoint = [round4(x), round4(y)];
    const previous = stroke[stroke.length - 1] ?? point;
    stroke.push(point);
    const context = canvas.current?.getContext('2d');
    if (!context) return;
    ink(context);
    context.beginPath();
    context.moveTo(previous[0] * PAD_WIDTH, previous[1] * PAD_HEIGHT);
    context.lineTo(point[0] * PAD_WIDTH, point[1] * PAD_HEIGHT);
    context.stroke();
  };

  const up = () => {
    const stroke = current.current;
    current.current = null;
    if (stroke && stroke.length >= 2) onChange([...value, stroke]);
  };

  const cancel = () => {
    current.current = null;
    redraw(value);
  };

  return (
    <canvas
      className="signature-pad"
      ref={canvas}
      width={PAD_WIDTH}
      height={PAD_HEIGHT}
      role="img"
      aria-label={label}
      aria-disabled={disabled}
      style={{ touchAction: disabled ? 'auto' : 'none' }}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={cancel}
    />
  );
}
