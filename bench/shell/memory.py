#!/usr/bin/env python3
"""Memory of the shell's whole process tree (the shell and its WebKit processes) against
Chromium's app mode (`chromium --app`, a fresh profile) showing the same pages served from this
machine, in one run:
  (a) signed out: the main window on its start page alone;
  (b) signed in with the pop-up shown: the main window's page booted with a session, and the
      alert pop-up's page showing a test alert (Chromium: a second app window of the pop-up page,
      given a stand-in for the shell's bridge that answers the pending alert, so that it shows
      the same view).
Every physical page of a tree counts once (tree_memory.py), so other WebKit or Chromium programs
on the machine do not move the figures. Prints both figures of both programs and the ratios.
--detail adds, for the first run, where each process of the shell's tree keeps its memory (threads;
libraries, heaps, malloc arenas, shared buffers); --shell-only measures the shell alone."""

import http.server
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "alerts"))

from common import (BenchEnv, Shell, bench_arguments, check, run_benchmark,  # noqa: E402
                    signed_in_world, switch_to, wait_until, window_handles)
from e2e_backend import PASSWORD, STORAGE_KEY  # noqa: E402
from tree_memory import descendants, print_breakdown, tree_mib  # noqa: E402

ROUNDS = 3
SETTLE_S = 4.0  # pages settle (fonts, idle work, collected garbage) before a reading
START_PAGE = "index.html#/showcase"
ALERT = {"title": "Lornavi \u00b7 Demo / Test", "body": "bench", "route": "/"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def shell_tree(shell):
    return tree_mib([shell.pid, *descendants(shell.pid)])


def measure_shell(env, detail=False):
    shell = Shell(env, [])
    try:
        time.sleep(SETTLE_S)
        signed_out, how = shell_tree(shell)
        if detail:
            print(f"  shell signed out: {signed_out:.1f} MiB")
            print_breakdown([shell.pid, *descendants(shell.pid)], sys.stdout)
        main_handle = shell.request("GET", f"/session/{shell.session}/window")
        signed_in_world(env, shell)
        # The page boots with the stored session, as it does at a start after signing in, and
        # hands its session over by itself.
        shell.execute("location.reload()")
        wait_until(lambda: shell.execute("return document.readyState === 'complete' && !!window.__LORNAVI__"),
                   "the signed-in page")
        time.sleep(2.0)
        asked = shell.execute_async("window.__LORNAVI__.invoke('test_alert', {language: 'en'})"
                                    ".then(() => done(true), e => done(String(e)));")
        check(asked is True, f"test_alert: {asked!r}")
        popup = wait_until(lambda: next((h for h in window_handles(shell) if h != main_handle), None),
                           "the pop-up window")
        switch_to(shell, popup)
        wait_until(lambda: shell.execute("const m = document.querySelector('main strong');"
                                         "return !!m && m.textContent.length > 0"), "the pop-up page's alert")
        switch_to(shell, main_handle)
        time.sleep(SETTLE_S)
        signed_in, _ = shell_tree(shell)
        if detail:
            print(f"  shell signed in with the pop-up: {signed_in:.1f} MiB")
            print_breakdown([shell.pid, *descendants(shell.pid)], sys.stdout)
        return signed_out, signed_in, how
    finally:
        shell.close()


# The pop-up page in Chromium: a stand-in for the shell's bridge, installed before the page's
# own scripts, that answers the pending alert; everything else answers nothing.
STAND_IN_BRIDGE = """<script>
window.__LORNAVI__ = Object.freeze({
  invoke: (cmd) => Promise.resolve(cmd === 'alert_current' ? %s : null),
  listen: () => Promise.resolve(() => Promise.resolve(null)),
  unlisten: () => Promise.resolve(null),
});
</script>"""

SIGN_IN_PAGE = """<!doctype html><script>
localStorage.setItem(%s, %s);
location.replace('/%s');
</script>"""


class Pages(http.server.ThreadingHTTPServer):
    """The front end's build served on a loopback port, with the two pages only the benchmark
    has: one that stores a session and goes on to the start page, and the pop-up page with the
    stand-in bridge."""

    def __init__(self, dist):
        self.dist = dist
        self.session = None
        with open(os.path.join(dist, "index.html")) as f:
            index = f.read()
        self.popup = index.replace("<head>", "<head>" + STAND_IN_BRIDGE % json.dumps(ALERT), 1)
        dist_dir = dist

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=dist_dir, **kw)

            def log_message(self, *a):
                pass

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                if path == "/bench-popup.html":
                    return self.send_text(self.server.popup)
                if path == "/bench-sign-in.html":
                    return self.send_text(SIGN_IN_PAGE % (json.dumps(STORAGE_KEY),
                                                          json.dumps(json.dumps(self.server.session)), START_PAGE))
                return super().do_GET()

            def send_text(self, text):
                body = text.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        super().__init__(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server_address[1]}"
        threading.Thread(target=self.serve_forever, daemon=True).start()


class Chromium:
    """Chromium in app mode with a profile of its own; more app windows join the same browser."""

    def __init__(self, url):
        self.profile = tempfile.mkdtemp(prefix="lornavi-bench-chromium-")
        self.port = free_port()
        self.flags = [f"--user-data-dir={self.profile}", "--no-first-run", "--no-default-browser-check",
                      "--no-sandbox", "--disable-background-networking", "--disable-component-update",
                      "--disable-sync", "--password-store=basic", f"--remote-debugging-port={self.port}"]
        self.proc = subprocess.Popen(["chromium", *self.flags, f"--app={url}"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_for_page(url)

    def pages(self):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/json/list", timeout=2) as r:
                return [t for t in json.loads(r.read()) if t.get("type") == "page"]
        except OSError:
            return []

    def wait_for_page(self, url):
        path = url.split("/", 3)[3].split("?")[0].split("#")[0]
        wait_until(lambda: any(path in t.get("url", "") for t in self.pages()) or None,
                   f"Chromium to show {path}", timeout=30)

    def open_app(self, url):
        # A second start with the same profile hands the window to the running browser and ends.
        subprocess.run(["chromium", *self.flags[:-1], f"--app={url}"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        wait_until(lambda: len(self.pages()) >= 2 or None, "Chromium's second app window", timeout=30)

    def tree(self):
        return tree_mib([self.proc.pid, *descendants(self.proc.pid)])

    def close(self):
        for pid in [*descendants(self.proc.pid), self.proc.pid]:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        self.proc.wait(timeout=10)
        shutil.rmtree(self.profile, ignore_errors=True)


def password_session(env, email):
    request = urllib.request.Request(
        f"{env.backend.origin}/auth/v1/token?grant_type=password", method="POST",
        data=json.dumps({"email": email, "password": PASSWORD}).encode(),
        headers={"Content-Type": "application/json", "apikey": env.backend.key})
    with urllib.request.urlopen(request, timeout=10) as response:
        return json.loads(response.read())


def measure_chromium(env, pages):
    browser = Chromium(f"{pages.origin}/{START_PAGE}")
    try:
        time.sleep(SETTLE_S)
        signed_out, _ = browser.tree()
    finally:
        browser.close()
    _, email = env.backend.make_user("bench-memory")
    pages.session = password_session(env, email)
    browser = Chromium(f"{pages.origin}/bench-sign-in.html")
    try:
        browser.wait_for_page(f"{pages.origin}/{START_PAGE}")
        browser.open_app(f"{pages.origin}/bench-popup.html?view=alert")
        time.sleep(SETTLE_S)
        signed_in, _ = browser.tree()
    finally:
        browser.close()
    return signed_out, signed_in


def main():
    parser = bench_arguments()
    parser.add_argument("--pages", required=True, help="the front end's build the shell packs")
    parser.add_argument("--detail", action="store_true",
                        help="also print where each process of the shell's tree keeps its memory "
                             "(first run)")
    parser.add_argument("--shell-only", action="store_true",
                        help="measure the shell alone, without Chromium")
    a = parser.parse_args()
    env = BenchEnv(a.shell, a.probe, a.backend_url, a.backend_data)
    pages = Pages(os.path.abspath(a.pages))
    shell = {"out": [], "in": []}
    chromium = {"out": [], "in": []}
    how = ""
    for n in range(ROUNDS):
        out, signed_in, how = measure_shell(env, detail=a.detail and n == 0)
        shell["out"].append(out)
        shell["in"].append(signed_in)
        if a.shell_only:
            print(f"  run {n + 1}: shell signed out {out:.1f} MiB, signed in with the pop-up "
                  f"{signed_in:.1f} MiB", flush=True)
            continue
        out, signed_in = measure_chromium(env, pages)
        chromium["out"].append(out)
        chromium["in"].append(signed_in)
    pages.shutdown()

    def m(d, k):
        return statistics.median(d[k])

    if a.shell_only:
        print(f"memory of the shell's process tree ({ROUNDS} runs, medians; {how}): signed out "
              f"{m(shell, 'out'):.1f} MiB, signed in with the pop-up {m(shell, 'in'):.1f} MiB, "
              f"ratio {m(shell, 'in') / m(shell, 'out'):.2f} (goal <= 1.1)")
        return 1 if m(shell, 'in') / m(shell, 'out') > 1.1 else 0
    print(f"memory of the process tree ({ROUNDS} runs each, medians; {how}, each page once)")
    print(f"  signed out, main window:           shell {m(shell, 'out'):.1f} MiB, "
          f"chromium --app {m(chromium, 'out'):.1f} MiB, ratio {m(shell, 'out') / m(chromium, 'out'):.2f}")
    print(f"  signed in, pop-up shown:           shell {m(shell, 'in'):.1f} MiB, "
          f"chromium --app {m(chromium, 'in'):.1f} MiB, ratio {m(shell, 'in') / m(chromium, 'in'):.2f} (goal <= 0.8)")
    print(f"  shell signed in with pop-up against signed out: ratio {m(shell, 'in') / m(shell, 'out'):.2f} "
          f"(goal <= 1.1)")
    over = m(shell, 'in') / m(chromium, 'in') > 0.8 or m(shell, 'in') / m(shell, 'out') > 1.1
    return 1 if over else 0


if __name__ == "__main__":
    run_benchmark(main, "memory")
