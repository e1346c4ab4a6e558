/**
 * Collapses bursts of requests into single runs of a task: a run starts at least `minDelay`
 * after it was first asked for and at least `minInterval` after the previous run started, and
 * requests made during a run cause exactly one more run.
 */
export interface ThrottledRunner {
  request(): void;
  stop(): void;
}

export function createThrottledRunner(
  task: () => unknown,
  minDelay = 200,
  minInterval = 1000,
): ThrottledRunner {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let running = false;
  let wanted = false;
  let stopped = false;
  let lastStart: number | null = null;

  async function fire(): Promise<void> {
    timer = null;
    if (stopped || !wanted) return;
    wanted = false;
    running = true;
    lastStart = Date.now();
    try {
      await task();
    } catch {
      // The task reports its own failures; the runner keeps going.
    }
    running = false;
    if (wanted && !stopped) request();
  }

  function request(): void {
    if (stopped) return;
    wanted = true;
    if (running || timer !== null) return;
    const sinceLast = lastStart === null ? Infinity : Date.now() - lastStart;
    timer = setTimeout(() => void fire(), Math.max(minDelay, minInterval - sinceLast));
  }

  return {
    request,
    stop() {
      stopped = true;
      wanted = false;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
