// A baseline and the code under measurement, timed in interleaved pairs: each round runs both
// sides back to back, the side that goes first alternating from round to round, so that a change
// of machine load moves both times of a pair alike. The figure is the median of the per-pair
// ratios (the warm-up rounds are dropped); the line also prints each side's median and the
// middle half of the pair ratios, which shows how much the run was disturbed.
import { bench } from 'vitest';

export interface Side {
  name: string;
  /** Timed. */
  run: () => unknown;
  /** Runs before every `run`, untimed: puts back the state that `run` starts from. */
  before?: () => void;
}

export interface Compared {
  /** Short name printed at the start of the line. */
  label: string;
  baseline: Side;
  measured: Side;
  /** Largest acceptable ratio measured / baseline. */
  target: number;
  /** Fewest pairs. */
  iterations?: number;
  /** Shortest time to keep taking pairs, in milliseconds. */
  time?: number;
}

interface Pair {
  baseline: number;
  measured: number;
}

/** The value nearest to a fraction (0 to 1) of the way through the sorted values. */
function quantile(values: readonly number[], at: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) * at + 0.5)] ?? Number.NaN;
}

function milliseconds(value: number): string {
  return value >= 10 ? value.toFixed(1) : value.toFixed(3);
}

/** The report line of a set of pairs. */
function ratioLine(
  label: string,
  names: { baseline: string; measured: string },
  pairs: readonly Pair[],
  target: number,
): string {
  const base = quantile(
    pairs.map((pair) => pair.baseline),
    0.5,
  );
  const value = quantile(
    pairs.map((pair) => pair.measured),
    0.5,
  );
  const ratios = pairs.map((pair) => pair.measured / pair.baseline);
  const ratio = quantile(ratios, 0.5);
  const verdict = Number.isFinite(ratio) && ratio <= target ? 'met' : 'NOT met';
  return (
    `${label}: ${names.baseline} ${milliseconds(base)} ms, ${names.measured} ` +
    `${milliseconds(value)} ms (medians of ${pairs.length} interleaved pairs), ` +
    `ratio ${ratio.toFixed(2)}x (middle half ${quantile(ratios, 0.25).toFixed(2)}-` +
    `${quantile(ratios, 0.75).toFixed(2)}; target <= ${target}x: ${verdict})`
  );
}

function timed(side: Side): number {
  side.before?.();
  const start = performance.now();
  side.run();
  return performance.now() - start;
}

/** Registers one benchmark that takes the pairs, in the current suite; call inside `describe`. */
export function compareBench(options: Compared): void {
  const { baseline, measured } = options;
  const pairs: Pair[] = [];
  let round = 0;
  const settings = {
    ...(options.iterations === undefined ? {} : { iterations: options.iterations }),
    ...(options.time === undefined ? {} : { time: options.time }),
  };
  // Suite hooks do not run in benchmark mode; task hooks do, once for the warm-up and once for
  // the measured run.
  bench(
    `${baseline.name} and ${measured.name}, interleaved`,
    () => {
      round += 1;
      if (round % 2 === 0) {
        const base = timed(baseline);
        pairs.push({ baseline: base, measured: timed(measured) });
      } else {
        const value = timed(measured);
        pairs.push({ baseline: timed(baseline), measured: value });
      }
    },
    {
      ...settings,
      setup: (_task, mode) => {
        if (mode === 'run') pairs.length = 0;
      },
      teardown: (_task, mode) => {
        if (mode !== 'run') return;
        console.log(
          ratioLine(
            options.label,
            { baseline: baseline.name, measured: measured.name },
            pairs,
            options.target,
          ),
        );
      },
    },
  );
}

export interface AsyncSide {
  name: string;
  /** Timed, to the settling of its promise. */
  run: () => Promise<unknown>;
}

export interface ComparedAsync {
  label: string;
  baseline: AsyncSide;
  measured: AsyncSide;
  target: number;
  /** Pairs taken after one uncounted warm-up pair. */
  pairs: number;
}

async function timedAsync(side: AsyncSide): Promise<number> {
  const start = performance.now();
  await side.run();
  return performance.now() - start;
}

/**
 * As compareBench, for sides that wait on something outside the process (a program, a server):
 * a fixed number of interleaved pairs, each side run to the end before the other starts.
 */
export function compareBenchAsync(options: ComparedAsync): void {
  const { baseline, measured } = options;
  const pairs: Pair[] = [];
  let round = 0;
  bench(
    `${baseline.name} and ${measured.name}, interleaved`,
    async () => {
      round += 1;
      if (round % 2 === 0) {
        const base = await timedAsync(baseline);
        pairs.push({ baseline: base, measured: await timedAsync(measured) });
      } else {
        const value = await timedAsync(measured);
        pairs.push({ baseline: await timedAsync(baseline), measured: value });
      }
    },
    {
      iterations: options.pairs,
      time: 0,
      warmupIterations: 1,
      warmupTime: 0,
      setup: (_task, mode) => {
        if (mode === 'run') pairs.length = 0;
      },
      teardown: (_task, mode) => {
        if (mode !== 'run') return;
        console.log(
          ratioLine(
            options.label,
            { baseline: baseline.name, measured: measured.name },
            pairs,
            options.target,
          ),
        );
      },
    },
  );
}
