#!/usr/bin/env python3
"""Shell benchmark: the shell against a bare WebKitGTK program (lornavi_bench_baseline) showing
the same front end, measured side by side in one run:
  - start to the main page's DOMContentLoaded,
  - proportional resident memory (PSS) of the whole process tree once loaded,
  - the round trip of a command from the page: the shell's cheap framework command
    "plugin:app|version" against a bare script message of the same text and size, answered by
    evaluating a reply of the same form and size in the baseline.
Both programs are started by WebKitWebDriver and read through it the same way.

The round trip is timed with both programs open side by side on the same page: each gets the same
settling time and the same warm-up calls, then they take turns (the first side alternating), so
that machine load moves both sides of a pair alike; the figure is the median of the pair ratios,
printed with its middle half and each side's median."""

import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

from tree_memory import descendants

ROUNDS = 5
# Round trip: warm-up calls per program, then PAIRS turns each, every turn BATCHES batches of
# BATCH sequential calls.
WARM_UP = 500
PAIRS = 30
BATCHES = 3
BATCH = 100
SETTLE_S = 2.0
VERSION_CALL = ("plugin:app|version", {})


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Program:
    """One program started through WebKitWebDriver with fresh user folders."""

    def __init__(self, binary, args):
        self.dirs = tempfile.mkdtemp(prefix="lornavi-bench-")
        runtime = os.path.join(self.dirs, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=self.dirs,
                   XDG_DATA_HOME=os.path.join(self.dirs, "data"), XDG_CONFIG_HOME=os.path.join(self.dirs, "config"),
                   XDG_CACHE_HOME=os.path.join(self.dirs, "cache"))
        self.port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        self.started = time.time()
        self.session = self.request("POST", "/session", caps)["sessionId"]
        self.wait_for("document.readyState === 'complete'")

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=120) as resp:
            return json.loads(resp.read())["value"]

    def execute(self, script):
        return self.request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": []})

    def execute_async(self, script):
        body = "const done = arguments[arguments.length - 1];\n" + script
        return self.request("POST", f"/session/{self.session}/execute/async", {"script": body, "args": []})

    def wait_for(self, condition):
        deadline = time.monotonic() + 30
        while not self.execute(f"return {condition}"):
            if time.monotonic() > deadline:
                raise RuntimeError(f"timed out waiting for {condition}")
            time.sleep(0.05)

    def dom_content_loaded_ms(self):
        """From the program's process start (the kernel's record, 10 ms steps) to the page's
        DOMContentLoaded, both on the boot-time clock."""
        at = self.execute("const n = performance.getEntriesByType('navigation')[0];"
                          "return performance.timeOrigin + n.domContentLoadedEventStart;")
        boot_now = time.clock_gettime(time.CLOCK_BOOTTIME)
        epoch_now = time.time()
        dcl_boot = at / 1000.0 - epoch_now + boot_now
        program = min(p for p in descendants(self.driver.pid) if parent_of(p) == self.driver.pid)
        with open(f"/proc/{program}/stat") as f:
            start_ticks = int(f.read().rsplit(")", 1)[1].split()[19])
        return (dcl_boot - start_ticks / os.sysconf("SC_CLK_TCK")) * 1000.0

    def tree_pss_mib(self):
        time.sleep(2.0)  # let the page settle
        return sum(pss_kib(p) for p in descendants(self.driver.pid)) / 1024.0

    def round_trip_median_ms(self, call, batches=BATCHES):
        """The page's clock has millisecond steps, so the calls are timed in batches of
        BATCH sequential calls; the figure is the median of the batches' per-call times."""
        return self.execute_async(
            f"(async () => {{ const times = [];"
            f"  for (let b = 0; b < {batches}; b++) {{ const t = performance.now();"
            f"    for (let i = 0; i < {BATCH}; i++) await ({call});"
            f"    times.push((performance.now() - t) / {BATCH}); }}"
            f"  times.sort((a, b) => a - b); done(times[times.length >> 1]); }})();")

    def close(self):
        try:
            self.request("DELETE", f"/session/{self.session}")
        except OSError:
            pass
        for pid in descendants(self.driver.pid):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        self.driver.terminate()
        self.driver.wait(timeout=10)
        shutil.rmtree(self.dirs, ignore_errors=True)


# The baseline's page side does what the shell's bridge script does for a call: a promise kept
# in a map under the call's number, the message written as JSON, led by a 32-character key (the
# length of the shell's window key) and posted; the reply "window.__ECHOING__.__reply(id, ok,
# value)" settles it. The command name, arguments and reply are the shell's, so both programs
# carry texts of the same size both ways.
ECHO_SHIM = """
  if (!window.__echo) {
    const channel = window.webkit.messageHandlers.echo;
    const lead = '0123456789abcdef0123456789abcdef';
    let next = 1; const waiting = new Map();
    window.__ECHOING__ = Object.freeze({ __reply: (id, ok, value) => {
      const call = waiting.get(id); if (!call) return; waiting.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    } });
    window.__echo = (cmd, args) => new Promise((resolve, reject) => {
      const id = next++; waiting.set(id, { resolve, reject });
      channel.postMessage(lead + JSON.stringify({ id, cmd: String(cmd), args }));
    });
  }
"""


def call_script(name):
    cmd, args = VERSION_CALL
    target = "window.__LORNAVI__.invoke" if name == "shell" else "window.__echo"
    return f"{target}({json.dumps(cmd)}, {json.dumps(args)})"


def open_program(name, shell, baseline, frontend, reply="null"):
    if name == "shell":
        p = Program(shell, ["--test-automation"])
        p.wait_for("!!window.__LORNAVI__")
    else:
        p = Program(baseline, [frontend, reply])
        p.execute(ECHO_SHIM)
    return p


def measure_start_and_memory(shell, baseline, frontend):
    results = {"shell": {"dcl": [], "pss": []}, "baseline": {"dcl": [], "pss": []}}
    for round_number in range(ROUNDS):
        order = ("shell", "baseline") if round_number % 2 == 0 else ("baseline", "shell")
        for name in order:
            p = Program(shell, ["--test-automation"]) if name == "shell" else Program(baseline, [frontend])
            try:
                results[name]["dcl"].append(p.dom_content_loaded_ms())
                results[name]["pss"].append(p.tree_pss_mib())
            finally:
                p.close()
    return results


def measure_round_trip(shell, baseline, frontend):
    """Per-call medians of both programs, taken in alternating turns while both stay open."""
    programs = {}
    try:
        programs["shell"] = open_program("shell", shell, baseline, frontend)
        # The baseline answers with the very reply text the shell gives for the same call.
        answer = programs["shell"].execute_async(
            f"{call_script('shell')}.then((v) => done({{ ok: v }}), (e) => done({{ error: String(e) }}));")
        if "ok" not in answer:
            raise RuntimeError(f"the shell refused {VERSION_CALL[0]}: {answer.get('error')}")
        reply = json.dumps(answer["ok"])
        programs["baseline"] = open_program("baseline", shell, baseline, frontend, reply)
        check = programs["baseline"].execute_async(f"{call_script('baseline')}.then(done);")
        if json.dumps(check) != reply:
            raise RuntimeError(f"the baseline answered {check!r}, the shell {reply}")
        time.sleep(SETTLE_S)
        for name, p in programs.items():
            p.round_trip_median_ms(call_script(name), batches=max(1, WARM_UP // BATCH))
        times = {"shell": [], "baseline": []}
        for pair in range(PAIRS):
            order = ("shell", "baseline") if pair % 2 == 0 else ("baseline", "shell")
            for name in order:
                times[name].append(programs[name].round_trip_median_ms(call_script(name)))
        return times
    finally:
        for p in programs.values():
            p.close()


def quartiles(values):
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], statistics.median(values), q[2]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--frontend", required=True)
    a = parser.parse_args()
    shell, baseline, frontend = (os.path.abspath(a.shell), os.path.abspath(a.baseline),
                                 os.path.abspath(a.frontend))
    r = measure_start_and_memory(shell, baseline, frontend)
    rtt = measure_round_trip(shell, baseline, frontend)
    rows = [
        ("start to DOMContentLoaded", "dcl", "ms", 1.25),
        ("resident memory of the process tree (PSS)", "pss", "MiB", 1.2),
    ]
    print(f"shell benchmark ({ROUNDS} runs each, medians)")
    missed = []
    for label, key, unit, goal in rows:
        s = statistics.median(r["shell"][key])
        b = statistics.median(r["baseline"][key])
        ratio = s / b if b else float("inf")
        print(f"  {label}: shell {s:.3f} {unit}, baseline {b:.3f} {unit}, ratio {ratio:.2f} (goal <= {goal})")
        if ratio > goal:
            missed.append(label)
    ratios = [s / b for s, b in zip(rtt["shell"], rtt["baseline"])]
    low, mid, high = quartiles(ratios)
    print(f"  command round trip ({PAIRS} pairs of turns of {BATCHES * BATCH} sequential calls "
          f"after {WARM_UP} warm-up calls, medians of batches of {BATCH}): "
          f"shell {statistics.median(rtt['shell']):.3f} ms, "
          f"baseline {statistics.median(rtt['baseline']):.3f} ms, "
          f"ratio {mid:.2f} (middle half {low:.2f}-{high:.2f}) (goal <= 1.5)")
    if mid > 1.5:
        missed.append("command round trip")
    if missed:
        print(f"  over goal: {', '.join(missed)}")
        sys.exit(1)


if __name__ == "__main__":
    main()
