// Page side of the signature pad benchmark (see signature-pad.mjs): the real `SignaturePad`
// holding 1,990 points, a stroke drawn on it by pointer events (down, eight moves, up: the stroke
// is kept and the whole signature drawn again), against a bare canvas of the same size drawing
// the same 1,999 points once. Both wait for the same macrotask and read one pixel back, so that
// both have rasterised what they drew.
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { drawStrokes, PAD_HEIGHT, PAD_WIDTH, SignaturePad } from '../../web/jobs/SignaturePad';
import type { SignatureStroke } from '../../web/jobs/delivery-evidence-pending';

interface Scope {
  padBench?: typeof bench;
}

/** 19 strokes of 100 points and one of 90: 1,990 points of a scribbled signature. */
function signature(): SignatureStroke[] {
  return Array.from({ length: 20 }, (_, s) =>
    Array.from({ length: s === 19 ? 90 : 100 }, (_, p): [number, number] => [
      Math.round(((s * 29 + p * 7) % 600) / 0.06) / 10_000,
      Math.round((90 + 70 * Math.sin((p + s * 13) / 6)) / 0.018) / 10_000,
    ]),
  );
}

const BASE = signature();
const MOVES = 8;
let setStrokes: (strokes: SignatureStroke[]) => void = () => undefined;
let drawn: SignatureStroke[] = BASE;

function Harness() {
  const [strokes, set] = useState<SignatureStroke[]>(BASE);
  useEffect(() => {
    setStrokes = set;
  }, []);
  return (
    <SignaturePad
      value={strokes}
      onChange={(next) => {
        drawn = next;
        set(next);
      }}
      disabled={false}
      label="Receiver signature"
    />
  );
}

const host = document.createElement('div');
host.style.width = '600px';
document.body.append(host);
const root = createRoot(host);
flushSync(() => root.render(<Harness />));
const pad = host.querySelector('canvas') as HTMLCanvasElement;
const bare = document.createElement('canvas');
bare.width = PAD_WIDTH;
bare.height = PAD_HEIGHT;
document.body.append(bare);
const bareContext = bare.getContext('2d') as CanvasRenderingContext2D;

const tick = () =>
  new Promise<void>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });

function pointer(type: string, x: number, y: number) {
  const box = pad.getBoundingClientRect();
  pad.dispatchEvent(
    new PointerEvent(type, {
      bubbles: true,
      pointerId: 1,
      clientX: box.left + x,
      clientY: box.top + y,
    }),
  );
}

/** A stroke the pad keeps: the strokes it reports once drawn. */
const NEW_STROKE: SignatureStroke = Array.from({ length: MOVES + 1 }, (_, index): [number, number] => [
  (100 + index * 40) / 600,
  (60 + index * 5) / 180,
]);

const bench = {
  points() {
    return BASE.reduce((sum, stroke) => sum + stroke.length, 0);
  },

  /** One stroke on the real pad, from pointer down to the redrawn signature. */
  async stroke() {
    drawn = BASE;
    flushSync(() => setStrokes(BASE));
    await tick();
    const start = performance.now();
    pointer('pointerdown', 100, 60);
    for (let move = 1; move <= MOVES; move += 1) pointer('pointermove', 100 + move * 40, 60 + move * 5);
    pointer('pointerup', 100 + MOVES * 40, 60 + MOVES * 5);
    await tick();
    pad.getContext('2d')?.getImageData(0, 0, 1, 1);
    const ms = performance.now() - start;
    return { ms, strokes: drawn.length, points: drawn.reduce((sum, s) => sum + s.length, 0) };
  },

  /** The floor: the same 1,999 points drawn once on a bare canvas. */
  async baseline() {
    await tick();
    const strokes = [...BASE, NEW_STROKE];
    const start = performance.now();
    drawStrokes(bareContext, strokes);
    await tick();
    bareContext.getImageData(0, 0, 1, 1);
    return { ms: performance.now() - start };
  },
};

(globalThis as Scope).padBench = bench;
