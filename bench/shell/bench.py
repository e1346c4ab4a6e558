#!/usr/bin/env python3
"""Shell benchmark: the shell against a bare WebKitGTK program (lornavi_bench_baseline) showing
the same front end, measured side by side in one run:
  - start to the main page's DOMContentLoaded,
  - proportional resident memory (PSS) of the whole process tree once loaded,
  - median round trip of 1,000 sequential commands from the page (a cheap framework command in
    the shell; a bare script message answered by evaluating a script in the baseline).
Both programs are started by WebKitWebDriver and read through it the same way."""

import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import time
import urllib.request

from tree_memory import descendants

ROUNDS = 5
INVOKES = 1000
BATCH = 50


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

    def round_trip_median_ms(self, call):
        """The page's clock has millisecond steps, so the calls are timed in batches of
        BATCH sequential calls; the figure is the median of the batches' per-call times."""
        return self.execute_async(
            f"(async () => {{ const times = [];"
            f"  for (let b = 0; b < {INVOKES // BATCH}; b++) {{ const t = performance.now();"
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


ECHO_SHIM = """
  if (!window.__echo) {
    let next = 1; const waiting = new Map();
    window.__echoReply = (m) => { const r = waiting.get(m.id); waiting.delete(m.id); r(m); };
    window.__echo = () => new Promise((resolve) => {
      const id = next++; waiting.set(id, resolve);
      window.webkit.messageHandlers.echo.postMessage(JSON.stringify({id, cmd: 'echo', args: {}}));
    });
  }
"""


def measure(shell, baseline, frontend):
    results = {"shell": {"dcl": [], "pss": [], "rtt": []}, "baseline": {"dcl": [], "pss": [], "rtt": []}}
    for round_number in range(ROUNDS):
        order = ("shell", "baseline") if round_number % 2 == 0 else ("baseline", "shell")
        for name in order:
            if name == "shell":
                p = Program(shell, ["--test-automation"])
            else:
                p = Program(baseline, [frontend])
            try:
                results[name]["dcl"].append(p.dom_content_loaded_ms())
                results[name]["pss"].append(p.tree_pss_mib())
                if name == "shell":
                    p.wait_for("!!window.__LORNAVI__")
                    results[name]["rtt"].append(p.round_trip_median_ms(
                        "window.__LORNAVI__.invoke('plugin:app|version', {})"))
                else:
                    p.execute(ECHO_SHIM)
                    results[name]["rtt"].append(p.round_trip_median_ms("window.__echo()"))
            finally:
                p.close()
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--frontend", required=True)
    a = parser.parse_args()
    r = measure(os.path.abspath(a.shell), os.path.abspath(a.baseline), os.path.abspath(a.frontend))
    rows = [
        ("start to DOMContentLoaded", "dcl", "ms", 1.25),
        ("resident memory of the process tree (PSS)", "pss", "MiB", 1.2),
        (f"command round trip ({INVOKES} sequential, median of batches of {BATCH})", "rtt", "ms", 1.5),
    ]
    print(f"shell benchmark ({ROUNDS} runs each, medians)")
    for label, key, unit, goal in rows:
        s = statistics.median(r["shell"][key])
        b = statistics.median(r["baseline"][key])
        ratio = s / b if b else float("inf")
        print(f"  {label}: shell {s:.3f} {unit}, baseline {b:.3f} {unit}, ratio {ratio:.2f} (goal <= {goal})")


if __name__ == "__main__":
    main()
