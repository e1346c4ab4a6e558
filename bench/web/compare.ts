// Two benchmarks of one suite measured side by side in the same run: a baseline and the code under
// measurement. Each keeps its own samples (the warm-up rounds are dropped) and, when the second
// has run, one line prints both medians and their ratio against the target.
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
  iterations?: number;
  time?: number;
}

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
}

function milliseconds(value: number): string {
  return value >= 10 ? value.toFixed(1) : value.toFixed(3);
}

/** The report line of two sample sets. */
function ratioLine(
  label: string,
  baseline: { name: string; samples: readonly number[] },
  measured: { name: string; samples: readonly number[] },
  target: number,
): string {
  const base = median(baseline.samples);
  const value = median(measured.samples);
  const ratio = value / base;
  const verdict = Number.isFinite(ratio) && ratio <= target ? 'met' : 'NOT met';
  return (
    `${label}: ${baseline.name} ${milliseconds(base)} ms, ${measured.name} ` +
    `${milliseconds(value)} ms (medians), ratio ${ratio.toFixed(2)}x (target <= ${target}x: ${verdict})`
  );
}

/** Registers both benchmarks in the current suite; call inside `describe`. */
export function compareBench(options: Compared): void {
  const baselineSamples: number[] = [];
  const measuredSamples: number[] = [];
  const timed = (into: number[], side: Side) => () => {
    side.before?.();
    const start = performance.now();
    side.run();
    into.push(performance.now() - start);
  };
  const settings = {
    ...(options.iterations === undefined ? {} : { iterations: options.iterations }),
    ...(options.time === undefined ? {} : { time: options.time }),
  };
  // Suite hooks do not run in benchmark mode; task hooks do, once for the warm-up and once for
  // the measured run.
  bench(options.baseline.name, timed(baselineSamples, options.baseline), {
    ...settings,
    setup: (_task, mode) => {
      if (mode === 'run') baselineSamples.length = 0;
    },
  });
  bench(options.measured.name, timed(measuredSamples, options.measured), {
    ...settings,
    setup: (_task, mode) => {
      if (mode === 'run') measuredSamples.length = 0;
    },
    teardown: (_task, mode) => {
      if (mode !== 'run') return;
      console.log(
        ratioLine(
          options.label,
          { name: options.baseline.name, samples: baselineSamples },
          { name: options.measured.name, samples: measuredSamples },
          options.target,
        ),
      );
    },
  });
}
