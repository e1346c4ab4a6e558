#!/usr/bin/env python3
"""Boot benchmark: from the program's start to the first render of the page, side by side in one
run, in the same web view:
  - the shell booting into #/showcase, whose first render is the showcase's loading fallback,
  - the bare WebKitGTK program (lornavi_bench_baseline) showing an empty React page that renders
    one line into its root.
The first render is read as the page's first contentful paint: neither page shows any text
before React renders, so that paint is the first frame React drew. Both programs are started by
WebKitWebDriver and read through it the same way."""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import Program, descendants, parent_of  # noqa: E402

ROUNDS = 7
GOAL = 1.3


def since_start_ms(p, epoch_ms):
    """A page time (milliseconds since the epoch) as milliseconds since the program's process
    start (the kernel's record, 10 ms steps), both on the boot-time clock."""
    boot_now = time.clock_gettime(time.CLOCK_BOOTTIME)
    epoch_now = time.time()
    at_boot = epoch_ms / 1000.0 - epoch_now + boot_now
    program = min(c for c in descendants(p.driver.pid) if parent_of(c) == p.driver.pid)
    with open(f"/proc/{program}/stat") as f:
        start_ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    return (at_boot - start_ticks / os.sysconf("SC_CLK_TCK")) * 1000.0


def first_render_ms(p, expect_hash=None):
    deadline = time.monotonic() + 30
    while True:
        at = p.execute(
            "const e = performance.getEntriesByName('first-contentful-paint')[0];"
            "return e ? performance.timeOrigin + e.startTime : null;")
        if at is not None:
            break
        if time.monotonic() > deadline:
            raise RuntimeError("the page reported no first contentful paint")
        time.sleep(0.05)
    if expect_hash is not None:
        where = p.execute("return location.hash")
        if where != expect_hash:
            raise RuntimeError(f"the page is at {where!r}, not {expect_hash!r}")
    if not p.execute("const r = document.getElementById('root'); return !!r && r.childElementCount > 0"):
        raise RuntimeError("the page's root holds nothing")
    return since_start_ms(p, at)


def measure(shell, baseline, empty_page, rounds):
    results = {"shell": [], "baseline": []}
    loaded = {"shell": [], "baseline": []}
    # The first round warms the disk cache and is not counted.
    for round_number in range(rounds + 1):
        order = ("shell", "baseline") if round_number % 2 == 0 else ("baseline", "shell")
        for name in order:
            if name == "shell":
                p = Program(shell, ["--test-automation"])
            else:
                p = Program(baseline, [empty_page])
            try:
                ms = first_render_ms(p, "#/showcase" if name == "shell" else None)
                dcl = p.dom_content_loaded_ms()
            finally:
                p.close()
            if round_number > 0:
                results[name].append(ms)
                loaded[name].append(dcl)
    return results, loaded


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--empty-page", required=True)
    parser.add_argument("--rounds", type=int, default=ROUNDS)
    a = parser.parse_args()
    r, loaded = measure(os.path.abspath(a.shell), os.path.abspath(a.baseline), os.path.abspath(a.empty_page), a.rounds)
    s = statistics.median(r["shell"])
    b = statistics.median(r["baseline"])
    ratio = s / b if b else float("inf")
    print(f"boot benchmark ({a.rounds} runs each after one warm-up, medians)")
    print(f"  start to first render: shell on #/showcase {s:.1f} ms, empty React page {b:.1f} ms, "
          f"ratio {ratio:.2f} (goal <= {GOAL})")
    ls = statistics.median(loaded["shell"])
    lb = statistics.median(loaded["baseline"])
    print(f"  of which start to DOMContentLoaded: shell {ls:.1f} ms, empty React page {lb:.1f} ms, "
          f"ratio {ls / lb if lb else float('inf'):.2f}")
    print("    shell runs: " + ", ".join(f"{x:.0f}" for x in r["shell"]))
    print("    empty page runs: " + ", ".join(f"{x:.0f}" for x in r["baseline"]))
    return 1 if ratio > GOAL else 0


if __name__ == "__main__":
    sys.exit(main())
