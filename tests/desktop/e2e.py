#!/usr/bin/env python3
"""Desktop end-to-end tests: the real shell, driven through WebKitWebDriver as a user and a
desktop panel would drive it. Runs inside Xvfb and a private session bus (see ./run).

Each test starts its own shell (fresh data, configuration and runtime folders) through a
WebDriver session, acts on it from outside (window manager messages, the tray's D-Bus
interfaces, second starts of the program) and looks at the page and the X server."""

import argparse
import glob
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request

TITLE = "Lornavi \u00b7 Transport"
DEMO_ITEM = "Demo \u00b7 bez prijave / no login"
EXIT_ITEM = "Izlaz / Exit"
OPEN_ITEM = "Otvori / Open Lornavi"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(probe, what, timeout=15.0, interval=0.1):
    """Polls `probe` until it returns a truthy value; fails with `what` after `timeout`."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = probe()
        if last:
            return last
        time.sleep(interval)
    raise Failure(f"timed out waiting for {what} (last seen: {last!r})")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def gdbus(*args):
    out = subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True, timeout=10)
    if out.returncode != 0:
        raise Failure(f"gdbus {' '.join(args)} failed: {out.stderr.strip()}")
    return out.stdout


def tray_names():
    names = gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                  "--method", "org.freedesktop.DBus.ListNames")
    return set(re.findall(r"org\.kde\.StatusNotifierItem-\d+-\d+", names))


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended too.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


class Shell:
    """One running shell: its WebDriver session, its tray on the bus, its exit code.

    Its home, data, configuration, cache and runtime folders are fresh ones, removed when it
    closes; with `profile` (a folder the caller owns) they are kept there instead, so that a
    later shell started with the same `profile` is the same program started again."""

    def __init__(self, env, args, extra_env=None, profile=None):
        self.env = env
        self.closed = False
        self.own_dirs = profile is None
        self.dirs = tempfile.mkdtemp(prefix="lornavi-e2e-") if profile is None else profile
        self.runtime = os.path.join(self.dirs, "runtime")
        os.makedirs(self.runtime, 0o700, exist_ok=True)
        self.exit_file = os.path.join(self.dirs, "exit-code")
        self.opened_file = os.path.join(self.dirs, "opened")
        self.proc_env = dict(os.environ)
        self.proc_env.update({
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DATA_HOME": os.path.join(self.dirs, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.dirs, "config"),
            "XDG_CACHE_HOME": os.path.join(self.dirs, "cache"),
            "HOME": self.dirs,
            "LORNAVI_E2E_SHELL": env.shell,
            "LORNAVI_E2E_EXIT": self.exit_file,
            "LORNAVI_TEST_OPENER": os.path.join(self.dirs, "opener"),
        })
        self.proc_env.update(extra_env or {})
        # The shell runs under a wrapper that keeps its exit code.
        wrapper = os.path.join(self.dirs, "shell")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\n"$LORNAVI_E2E_SHELL" "$@"\necho $? > "$LORNAVI_E2E_EXIT"\n')
        os.chmod(wrapper, 0o755)
        with open(self.proc_env["LORNAVI_TEST_OPENER"], "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened_file}"\n')
        os.chmod(self.proc_env["LORNAVI_TEST_OPENER"], 0o755)

        self.driver = None
        self.session = None
        self.pid = None
        try:
            before = tray_names()
            self.port = free_port()
            self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=self.proc_env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(self._driver_ready, "WebKitWebDriver to listen", timeout=10)
            caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
                "binary": wrapper, "args": ["--test-automation", *args]}}}}
            reply = self.request("POST", "/session", caps)
            check("sessionId" in reply, f"no WebDriver session: {reply}")
            self.session = reply["sessionId"]
            self.tray = wait_until(lambda: next(iter(tray_names() - before), None), "the tray icon on the bus")
            self.pid = int(self.tray.split("-")[1])
            wait_until(lambda: self.execute("return document.readyState === 'complete' && !!window.__LORNAVI__"),
                       "the page and its bridge")
        except BaseException:
            self.close()  # a shell that did not come up leaves nothing running either
            raise

    # ---- WebDriver -------------------------------------------------------------------------

    def _driver_ready(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                return True
        except OSError:
            return False

    def request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read())["value"]
        except urllib.error.HTTPError as e:
            value = json.loads(e.read())["value"]
            raise Failure(f"WebDriver {method} {path}: {value.get('error')}: {value.get('message')}")

    def execute(self, script, *args):
        return self.request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` ends by calling `done(value)`."""
        body = "const done = arguments[arguments.length - 1];\n" + script
        return self.request("POST", f"/session/{self.session}/execute/async", {"script": body, "args": list(args)})

    def invoke(self, command, args):
        return self.execute_async(
            "window.__LORNAVI__.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: v}), e => done({error: e}));", command, args)

    # ---- the desktop around it ---------------------------------------------------------------

    def x11(self, command):
        out = subprocess.run([self.env.probe, command, TITLE], capture_output=True, text=True, timeout=10)
        if out.returncode == 2:
            raise Failure(f"no window titled {TITLE!r}")
        if out.returncode != 0:
            raise Failure(f"x11 probe {command} failed: {out.stderr.strip()}")
        return out.stdout.strip()

    def mapped(self):
        return "mapped=1" in self.x11("state")

    def focused(self):
        return "focused=1" in self.x11("state")

    def close_window(self):
        self.x11("close")

    def menu_items(self):
        layout = gdbus("--dest", self.tray, "--object-path", "/MenuBar", "--method",
                       "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []")
        return {label: int(item) for item, label in re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout)}

    def click_menu(self, label):
        items = self.menu_items()
        check(label in items, f"tray menu has no {label!r}: {sorted(items)}")
        gdbus("--dest", self.tray, "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event",
              "--", str(items[label]), "clicked", '<"">', "0")

    def activate_tray(self):
        gdbus("--dest", self.tray, "--object-path", "/StatusNotifierItem", "--method",
              "org.kde.StatusNotifierItem.Activate", "--", "0", "0")

    def second_start(self, *args):
        """Starts the program again as the desktop would; returns its exit code."""
        out = subprocess.run([self.env.shell, *args], env=self.proc_env, capture_output=True, text=True, timeout=30)
        return out.returncode

    def exit_code(self):
        try:
            with open(self.exit_file) as f:
                text = f.read().strip()
            return int(text) if text else None
        except FileNotFoundError:
            return None

    def close(self):
        if self.closed:
            return
        self.closed = True
        if self.pid is not None and pid_alive(self.pid):
            try:
                self.click_menu(EXIT_ITEM)
                wait_until(lambda: not pid_alive(self.pid), "the shell to end", timeout=10)
            except Failure:
                os.kill(self.pid, signal.SIGKILL)
        if self.session is not None:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=10)
            except (Failure, OSError):
                pass  # the browser has already gone
        if self.driver is not None:
            self.driver.terminate()
            try:
                self.driver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
        if self.own_dirs:
            shutil.rmtree(self.dirs, ignore_errors=True)


# ---- the tests -------------------------------------------------------------------------------

def test_page_is_served_from_the_executable_under_its_policy(env, shell):
    href = shell.execute("return location.href")
    check(href == "lornavi://localhost/index.html#/showcase", f"start address {href!r}")
    served = shell.execute_async(
        "fetch('/index.html').then(r => r.text().then(t => done({csp: r.headers.get('content-security-policy'),"
        " type: r.headers.get('content-type'), body: t})));")
    with open(os.path.join(env.pages, "index.html"), encoding="utf-8") as f:
        check(served["body"] == f.read(), "the served index.html differs from the built front end")
    check(served["type"].startswith("text/html"), f"content type {served['type']!r}")
    csp = served["csp"] or ""
    directives = [d.split(" ")[0] for d in csp.split("; ")]
    check(directives == ["default-src", "script-src", "worker-src", "style-src", "img-src", "font-src",
                         "connect-src", "object-src", "base-uri", "form-action"], f"policy {csp!r}")
    # The policy is in force: an inline script the page did not ship does not run.
    # An allowed inline script runs as it is appended; the refusal is reported by an event that
    # comes later, so the outcome waits for that event (or a long limit, which fails below).
    outcome = shell.execute_async(
        "let ran = null;"
        "const report = violated => done({ran, violated});"
        "document.addEventListener('securitypolicyviolation', e => report(e.violatedDirective), {once: true});"
        "const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true;';"
        "document.head.appendChild(s);"
        "ran = !!window.__inlineRan;"
        "setTimeout(() => report(null), 10000);")
    check(outcome["ran"] is False, "an injected inline script ran")
    check((outcome["violated"] or "").startswith("script-src"), f"violation {outcome['violated']!r}")
    # The deep-link scheme is known to the desktop, pointing at this program.
    entry_path = os.path.join(shell.proc_env["XDG_DATA_HOME"], "applications", "lornavi.desktop")
    with open(entry_path) as f:
        entry = f.read()
    check("MimeType=x-scheme-handler/lornavi-transport;" in entry, f"desktop entry {entry!r}")
    check(f'Exec="{os.path.realpath(env.shell)}" %u' in entry, f"desktop entry {entry!r}")


def test_unknown_command_is_rejected(env, shell):
    reply = shell.invoke("nope", {})
    check(reply == {"error": "Command nope not found"}, f"reply {reply!r}")


def test_closing_hides_the_window_and_the_tray_brings_it_back(env, shell):
    wait_until(shell.mapped, "the main window to show")
    shell.close_window()
    wait_until(lambda: not shell.mapped(), "the main window to hide")
    check(shell.execute("return document.visibilityState") == "hidden", "the page does not know it is hidden")
    time.sleep(0.5)
    check(pid_alive(shell.pid), "the process ended when its window was closed")
    check(shell.tray in tray_names(), "the tray icon went away")
    # A left click on the tray icon shows it again.
    shell.activate_tray()
    wait_until(shell.mapped, "the tray click to show the window")


def test_second_start_shows_and_focuses_the_running_window(env, shell):
    shell.close_window()
    wait_until(lambda: not shell.mapped(), "the main window to hide")
    check(shell.second_start() == 0, "the second start did not exit with 0")
    wait_until(shell.mapped, "the running window to show")
    wait_until(shell.focused, "the running window to take the focus")
    wait_until(lambda: shell.execute("return document.hasFocus()"), "the page to have the focus")
    check(pid_alive(shell.pid), "the running instance ended")
    check(len(tray_names()) == 1, "the second start left a tray icon of its own")


def test_second_start_with_a_sign_in_callback_reaches_the_page(env, shell):
    shell.execute_async(
        "window.__links = [];"
        "window.__LORNAVI__.listen('deep-link://new-url', e => window.__links.push(e.payload)).then(() => done(true));")
    shell.close_window()
    wait_until(lambda: not shell.mapped(), "the main window to hide")
    url = "lornavi-transport://auth?code=e2e-4f2a&state=xyz"
    check(shell.second_start(url) == 0, "the second start did not exit with 0")
    links = wait_until(lambda: shell.execute("return window.__links.length ? window.__links : null"),
                       "the deep-link event")
    check(links == [[url]], f"deep-link events {links!r}")
    current = shell.invoke("plugin:deep-link|get_current", {})
    check(current == {"ok": [url]}, f"current deep links {current!r}")
    wait_until(shell.mapped, "the window to show")
    # With a further argument the address is not a sign-in callback: no event, the window shows.
    check(shell.second_start(url, "--extra") == 0, "the second start did not exit with 0")
    time.sleep(1.0)
    check(shell.execute("return window.__links.length") == 1, "an address with extra arguments was delivered")


def test_background_start_stays_hidden(env, shell):
    time.sleep(0.5)
    check(not shell.mapped(), "the main window shows after a background start")
    check(shell.execute("return document.visibilityState") == "hidden", "the page thinks it is visible")
    # Another start made at login (with --background) changes nothing visible.
    check(shell.second_start("--background") == 0, "the second start did not exit with 0")
    time.sleep(1.0)
    check(not shell.mapped(), "a second background start showed the window")
    # The tray's open item brings it up.
    shell.click_menu(OPEN_ITEM)
    wait_until(shell.mapped, "the open item to show the window")


def test_tray_demo_item_opens_the_showcase_without_reloading(env, shell):
    shell.execute("location.hash = '/market'; window.__sameDocument = true;")
    wait_until(lambda: shell.execute("return location.hash") == "#/market", "the page to move to #/market")
    shell.close_window()
    wait_until(lambda: not shell.mapped(), "the main window to hide")
    shell.click_menu(DEMO_ITEM)
    wait_until(lambda: shell.execute("return location.hash") == "#/showcase", "the page to move to #/showcase")
    check(shell.execute("return window.__sameDocument === true"), "the page was reloaded")
    wait_until(shell.mapped, "the demo item to show the window")
    wait_until(shell.focused, "the demo item to focus the window")


def test_tray_exit_item_ends_the_process_with_code_0(env, shell):
    items = shell.menu_items()
    check(list(items) == [OPEN_ITEM, DEMO_ITEM, EXIT_ITEM], f"tray menu {list(items)!r}")
    shell.click_menu(EXIT_ITEM)
    wait_until(lambda: not pid_alive(shell.pid), "the shell to end")
    code = wait_until(lambda: shell.exit_code() is not None and [shell.exit_code()], "the exit code")[0]
    check(code == 0, f"exit code {code}")


def test_links_open_in_the_system_browser_within_the_scope(env, shell):
    refused = shell.invoke("plugin:opener|open_url", {"url": "https://example.org/elsewhere"})
    check(refused == {"error": "Not allowed to open url https://example.org/elsewhere"}, f"reply {refused!r}")
    for url in ["https://www.google.com/maps/place/Beograd", "mailto:desk@lornavi.example?subject=e2e"]:
        reply = shell.invoke("plugin:opener|open_url", {"url": url})
        check(reply == {"ok": None}, f"reply {reply!r} for {url}")
    opened = wait_until(lambda: os.path.exists(shell.opened_file) and open(shell.opened_file).read().count("\n") == 2
                        and open(shell.opened_file).read(), "the system handler to be asked")
    check(opened == "https://www.google.com/maps/place/Beograd\nmailto:desk@lornavi.example?subject=e2e\n",
          f"opened {opened!r}")


class Outside:
    """A web site outside the app on a loopback port: `/page` is a page of its own, `/redirect`
    sends the browser on to an address the main window's opener scope admits. Records every
    path asked for."""

    MAPS = "https://www.google.com/maps/place/Subotica"

    def __init__(self):
        self.paths = []
        outside = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 - the name http.server calls
                outside.paths.append(self.path)
                if self.path.startswith("/redirect"):
                    self.send_response(302)
                    self.send_header("Location", Outside.MAPS)
                    self.end_headers()
                    return
                body = b"<!doctype html><title>outside</title><p>outside</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def opened(shell):
    """The addresses the shell handed to the system's handler so far."""
    try:
        with open(shell.opened_file) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def click_to_open(shell, url, target=None):
    """Clicks, as the user does (WebKit lets only a user's gesture open windows), a button whose
    click handler calls window.open(url[, target])."""
    button = shell.execute("const b = document.createElement('button'); b.textContent = 'open';"
                           "b.style = 'position:fixed;left:0;top:0;z-index:99999';"
                           "b.addEventListener('click', () => { window.open(...arguments[0]); b.remove(); });"
                           "document.body.appendChild(b); return b;", [url] + ([target] if target else []))
    element = next(iter(button.values()))
    shell.request("POST", f"/session/{shell.session}/element/{element}/click", {})


def stays_on_the_app(shell, what):
    """The main window still shows the same document of the app page after `what`."""
    time.sleep(1.0)  # a navigation that was let through has loaded by now
    here = shell.execute("return [location.href, window.__stay === true]")
    check(here == ["lornavi://localhost/index.html#/showcase", True], f"after {what} the window shows {here!r}")


def page_ready(shell, what):
    """Waits until the window's document has loaded and holds the bridge."""
    wait_until(lambda: shell.execute("return document.readyState === 'complete' && !!window.__LORNAVI__"), what)


def click(shell, xpath, what):
    """Clicks, as the user does, the first element at `xpath`."""
    shell.request("POST", f"/session/{shell.session}/element/{find(shell, xpath, what)}/click", {})


def showcase_shown(shell, what):
    """Waits until the window shows the showcase itself: its heading and the board's eighteen
    demo listings, and no boot word left."""
    wait_until(lambda: shell.execute(
        "return location.href === 'lornavi://localhost/index.html#/showcase'"
        " && !!document.querySelector('h1') && !document.querySelector('.boot-status')"
        " && document.querySelectorAll('tbody tr, .board-cards li').length === 18"),
        what, timeout=30)


def test_pages_stay_on_the_app_and_outside_links_go_to_the_scope(env, shell):
    outside = Outside()
    try:
        shell.execute("window.__stay = true;")
        follow = ("const a = document.createElement('a'); a.href = arguments[0];"
                  "if (arguments[1]) a.target = arguments[1];"
                  "document.body.appendChild(a); a.click(); a.remove();")
        maps = "https://www.google.com/maps/place/Novi+Sad"
        # A plain link: an address in the scope goes to the system's handler, one outside it
        # nowhere; the window follows neither.
        shell.execute(follow, outside.origin + "/page", "")
        stays_on_the_app(shell, "a link to an outside page")
        shell.execute(follow, maps, "")
        wait_until(lambda: opened(shell) == [maps], "the link in the scope to reach the system's handler")
        stays_on_the_app(shell, "a link to a map")
        # A link whose answer is a redirect is not followed either, and nothing learns where it
        # would have led.
        shell.execute(follow, outside.origin + "/redirect", "")
        stays_on_the_app(shell, "a link to a redirect")
        # A script navigation never leaves, not even for an address in the scope.
        shell.execute("location.href = arguments[0];", outside.origin + "/page")
        stays_on_the_app(shell, "a script navigation to an outside page")
        shell.execute("location.assign(arguments[0]);", maps + "/script")
        stays_on_the_app(shell, "a script navigation to a map")
        # New windows: the scope decides, and no window opens.
        click_to_open(shell, outside.origin + "/page")
        click_to_open(shell, maps + "/new", "_blank")
        click_to_open(shell, "/index.html#/market")
        wait_until(lambda: opened(shell) == [maps, maps + "/new"], "window.open in the scope to reach the handler")
        stays_on_the_app(shell, "window.open")
        handles = shell.request("GET", f"/session/{shell.session}/window/handles")
        check(len(handles) == 1, f"windows {handles!r}")
        check(outside.paths == [], f"the outside site was asked for {outside.paths!r}")
        check(opened(shell) == [maps, maps + "/new"], f"opened {opened(shell)!r}")
        # The bridge still answers the app's page.
        check(shell.invoke("nope", {}) == {"error": "Command nope not found"}, "the bridge went quiet")
    finally:
        outside.close()


def test_only_the_app_page_holds_the_bridge(env, shell):
    outside = Outside()
    try:
        # A frame of another origin (a sandboxed inline document has an origin of its own) finds
        # no bridge, and what it posts to the shell's channel is dropped: a mail address in the
        # main window's scope is not opened, and nothing answers.
        shell.execute("window.__stay = true; window.__answers = [];"
                      "const f = document.createElement('iframe'); f.id = 'other';"
                      "f.setAttribute('sandbox', 'allow-scripts');"
                      "f.srcdoc = '<p>frame</p>'; document.body.appendChild(f);")
        frame = wait_until(lambda: shell.execute("return document.getElementById('other')"), "the frame")
        shell.request("POST", f"/session/{shell.session}/frame", {"id": frame})
        try:
            seen = wait_until(lambda: shell.execute(
                "return document.readyState === 'complete' && [origin, typeof window.__LORNAVI__,"
                " !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lornavi)]"),
                "the frame's document")
            check(seen[0] == "null" and seen[1] == "undefined", f"the frame sees {seen!r}")
            if seen[2]:
                shell.execute(
                    "const call = {id: 1, cmd: 'plugin:opener|open_url', args: {url: 'mailto:frame@lornavi.example'}};"
                    "const post = m => window.webkit.messageHandlers.lornavi.postMessage(m);"
                    "post(JSON.stringify(call)); post(call);"
                    "post(JSON.stringify(Object.assign({}, call, {id: 2, cmd: 'test_alert', args: {language: 'en'}})));")
        finally:
            shell.request("POST", f"/session/{shell.session}/frame/parent", {})
        # The main page's own calls go on; nothing the frame sent was done.
        check(shell.invoke("plugin:opener|open_url", {"url": "mailto:main@lornavi.example"}) == {"ok": None},
              "the main page's call was refused")
        wait_until(lambda: opened(shell) == ["mailto:main@lornavi.example"], "the main page's address to open")
        time.sleep(0.5)
        check(opened(shell) == ["mailto:main@lornavi.example"], f"opened {opened(shell)!r}")
        handles = shell.request("GET", f"/session/{shell.session}/window/handles")
        check(len(handles) == 1, f"the frame's test alert opened a pop-up: {handles!r}")

        # A page of another origin put into the window from outside (here: the automation
        # session) is not shown; had it been, it would have held the bridge.
        shell.request("POST", f"/session/{shell.session}/timeouts", {"pageLoad": 3000})
        try:
            shell.request("POST", f"/session/{shell.session}/url", {"url": outside.origin + "/page"})
        except Failure:
            pass  # the automation session may report the refused load as a failure
        href = shell.execute("return [location.href, typeof window.__LORNAVI__]")
        check(href == ["lornavi://localhost/index.html#/showcase", "object"], f"the window shows {href!r}")
        check(outside.paths == [], f"the outside site was asked for {outside.paths!r}")
    finally:
        outside.close()


def test_the_popup_opens_nothing_outside(env, shell):
    outside = Outside()
    try:
        main = shell.request("GET", f"/session/{shell.session}/window")
        check(shell.invoke("test_alert", {"language": "en"}) == {"ok": None}, "test_alert was refused")
        popup = wait_until(lambda: next((h for h in shell.request("GET", f"/session/{shell.session}/window/handles")
                                         if h != main), None), "the pop-up's page")
        shell.request("POST", f"/session/{shell.session}/window", {"handle": popup})
        wait_until(lambda: shell.execute("return document.readyState === 'complete' && !!window.__LORNAVI__"),
                   "the pop-up page and its bridge")
        start = shell.execute("window.__stay = true; return location.href")
        # The pop-up's pages hold no opener permission: a map is not opened, an outside page
        # not shown, whether by link or by window.open().
        for url in ("https://www.google.com/maps/place/Zrenjanin", "geo:45.38,20.39", "tel:+38123456",
                    outside.origin + "/page"):
            shell.execute("const a = document.createElement('a'); a.href = arguments[0];"
                          "document.body.appendChild(a); a.click(); a.remove();", url)
            click_to_open(shell, url)
        time.sleep(1.0)
        here = shell.execute("return [location.href, window.__stay === true]")
        check(here == [start, True], f"the pop-up shows {here!r}, it showed {start!r}")
        check(opened(shell) == [] and outside.paths == [], f"opened {opened(shell)!r}, asked {outside.paths!r}")
    finally:
        outside.close()


def test_the_showcase_at_start_sends_its_map_out_and_its_notice_to_the_popup(env, shell):
    showcase_shown(shell, "the showcase at the start address")
    # In English, with the job as the driver sees it: the map of the next stop.
    scenario = {"id": "demo-listing-0", "stage": 3, "amount": "120", "messages": [], "stars": 0, "terms": 2}
    shell.execute("localStorage.setItem('lornav-language', 'en');"
                  "localStorage.setItem('lornav-showcase-v1', JSON.stringify(arguments[0])); location.reload();",
                  scenario)
    page_ready(shell, "the reloaded showcase")
    showcase_shown(shell, "the reloaded showcase")
    click(shell, "//button[@role='tab' and normalize-space()='Driver']", "the driver tab")
    shell.execute("window.__stay = true;")
    link = find(shell, "//a[normalize-space()='Open navigation']", "the map link")
    maps = shell.request("GET", f"/session/{shell.session}/element/{link}/property/href")
    check(maps.startswith("https://www.google.com/maps/dir/?api=1&"), f"map address {maps!r}")
    shell.request("POST", f"/session/{shell.session}/element/{link}/click", {})
    wait_until(lambda: opened(shell) == [maps], "the map to reach the system's handler")
    stays_on_the_app(shell, "the map link")

    # The notice asks the shell for its pop-up; the main window stays where it is.
    main = shell.request("GET", f"/session/{shell.session}/window")
    click_button(shell, "Test demo notification and sound")
    wait_until(lambda: len(shell.request("GET", f"/session/{shell.session}/window/handles")) == 2, "the pop-up")
    shown = shell.execute("const s = document.querySelector('[role=status]'); return s && s.textContent")
    check("DEMO: New job assigned" in (shown or ""), f"the page's notice shows {shown!r}")
    check(shell.request("GET", f"/session/{shell.session}/window") == main, "the main window lost the session")
    stays_on_the_app(shell, "the notice")
    check(opened(shell) == [maps], f"opened {opened(shell)!r}")


def test_geo_and_telephone_links_reach_the_system_handler_and_the_page_stays(env, shell):
    shell.execute("window.__stay = true;")
    # The job's navigation link with the user's own navigation app, the site's call link, and a
    # geo: link meant for a window of its own: all three leave through the system's handler.
    geo = "geo:0,0?q=Bulevar%20oslobo%C4%91enja%2012%2C%20Novi%20Sad"
    tel = "tel:+381211234567"
    pin = "geo:45.26710,19.83350"
    for url, target in [(geo, ""), (tel, ""), (pin, "_blank")]:
        link = shell.execute("const a = document.createElement('a'); a.href = arguments[0]; a.textContent = 'go';"
                             "if (arguments[1]) a.target = arguments[1];"
                             "a.style = 'position:fixed;left:0;top:0;z-index:99999';"
                             "a.addEventListener('click', () => setTimeout(() => a.remove()));"
                             "document.body.appendChild(a); return a;", url, target)
        shell.request("POST", f"/session/{shell.session}/element/{next(iter(link.values()))}/click", {})
        wait_until(lambda: opened(shell)[-1:] == [url], f"{url} to reach the system's handler")
    stays_on_the_app(shell, "the geo: and tel: links")
    check(opened(shell) == [geo, tel, pin], f"opened {opened(shell)!r}")
    handles = shell.request("GET", f"/session/{shell.session}/window/handles")
    check(len(handles) == 1, f"windows {handles!r}")


def position_in(shell):
    """What the current page learns when it asks for the device's position once: {latitude,
    longitude, accuracy, age} in degrees, metres and milliseconds, or {error: the error's code}."""
    return shell.execute_async(
        "if (!navigator.geolocation) { done({error: 'no geolocation'}); return; }"
        "navigator.geolocation.getCurrentPosition("
        "  p => done({latitude: p.coords.latitude, longitude: p.coords.longitude,"
        "             accuracy: p.coords.accuracy, age: Date.now() - p.timestamp}),"
        "  e => done({error: e.code}), {maximumAge: 0, timeout: 10000});")


def test_location_only_for_the_main_windows_app_page(env, make):
    # No location service runs here: under the test switch the shell tells the pages the
    # position its setting names.
    shell = make(extra_env={"LORNAVI_TEST_POSITION": "45.2671,19.8335,12"})
    got = position_in(shell)
    check({k: got.get(k) for k in ("latitude", "longitude", "accuracy")}
          == {"latitude": 45.2671, "longitude": 19.8335, "accuracy": 12}, f"the main page learnt {got!r}")
    check(0 <= got["age"] < 5000, f"the position is {got['age']} ms old")
    # A page that follows the position gets fresh fixes, as from a device.
    shell.execute("window.__fixes = []; window.__watch = navigator.geolocation.watchPosition("
                  "p => window.__fixes.push(p.timestamp), e => window.__fixes.push('error ' + e.code));")
    fixes = wait_until(lambda: (lambda f: f if len(f) >= 3 else None)(shell.execute("return window.__fixes")),
                       "three fixes of the watched position", timeout=10)
    check(all(isinstance(t, (int, float)) for t in fixes) and fixes == sorted(set(fixes)),
          f"the watched position came as {fixes!r}")
    shell.execute("navigator.geolocation.clearWatch(window.__watch);")

    # A frame of another origin (a sandboxed inline document) learns nothing.
    shell.execute("const f = document.createElement('iframe'); f.id = 'other';"
                  "f.setAttribute('sandbox', 'allow-scripts'); f.srcdoc = '<p>frame</p>';"
                  "document.body.appendChild(f);")
    frame = wait_until(lambda: shell.execute("return document.getElementById('other')"), "the frame")
    shell.request("POST", f"/session/{shell.session}/frame", {"id": frame})
    try:
        wait_until(lambda: shell.execute("return document.readyState === 'complete'"), "the frame's document")
        got = position_in(shell)
        check(got == {"error": 1}, f"the frame learnt {got!r}")
    finally:
        shell.request("POST", f"/session/{shell.session}/frame/parent", {})

    # Nor does the alert pop-up, though its page is the app's.
    main = shell.request("GET", f"/session/{shell.session}/window")
    check(shell.invoke("test_alert", {"language": "en"}) == {"ok": None}, "test_alert was refused")
    popup = wait_until(lambda: next((h for h in shell.request("GET", f"/session/{shell.session}/window/handles")
                                     if h != main), None), "the pop-up's page")
    shell.request("POST", f"/session/{shell.session}/window", {"handle": popup})
    page_ready(shell, "the pop-up page and its bridge")
    check(shell.execute("return location.origin") == "lornavi://localhost", "the pop-up shows another page")
    got = position_in(shell)
    check(got == {"error": 1}, f"the pop-up learnt {got!r}")

    # The main page still does.
    shell.request("POST", f"/session/{shell.session}/window", {"handle": main})
    got = position_in(shell)
    check(got.get("latitude") == 45.2671, f"the main page learnt {got!r} after the others asked")


def test_landing_page_guide_and_static_links_keep_the_window_on_the_app(env, shell):
    shell.execute("localStorage.setItem('lornav-language', 'en'); location.href = '/index.html?view=benefits';")
    find(shell, "//h1[normalize-space()='Cargo, fleet and trips in one place']", "the landing page")
    check(shell.execute("return [location.href, !!document.querySelector('.boot-status')]")
          == ["lornavi://localhost/index.html?view=benefits", False], "the landing page's address")

    # The guide and back.
    click(shell, "//a[@href='/guide-en.html']", "the guide link")
    wait_until(lambda: shell.execute("return location.href === 'lornavi://localhost/guide-en.html'"
                                     " && document.readyState === 'complete'"), "the guide")
    shell.request("POST", f"/session/{shell.session}/back", {})
    find(shell, "//h1[normalize-space()='Cargo, fleet and trips in one place']", "the landing page again")
    check(shell.execute("return location.href") == "lornavi://localhost/index.html?view=benefits",
          "the address after going back")

    # On a static page, the installer and the maker's site go to the system's handler only.
    click(shell, "//a[@href='/download-en.html']", "the download link")
    wait_until(lambda: shell.execute("return location.href === 'lornavi://localhost/download-en.html'"
                                     " && document.readyState === 'complete'"), "the download page")
    shell.execute("window.__stay = true;")
    wanted = []
    for xpath, what in [("//a[contains(@href, '-installer') and not(contains(@href, '.minisig'))]", "the installer"),
                        ("//a[@href='https://lornavi.example/']", "the maker's site")]:
        link = find(shell, xpath, what)
        wanted.append(shell.request("GET", f"/session/{shell.session}/element/{link}/property/href"))
        shell.request("POST", f"/session/{shell.session}/element/{link}/click", {})
        wait_until(lambda: opened(shell) == wanted, f"{what} to reach the system's handler")
    check(wanted[0].startswith("https://lornavi.example/transport/updates/lornavi-"), f"installer {wanted[0]!r}")
    time.sleep(1.0)  # nothing to wait for: a navigation or window let through would show by now
    here = shell.execute("return [location.href, window.__stay === true]")
    check(here == ["lornavi://localhost/download-en.html", True], f"the window shows {here!r}")
    check(len(shell.request("GET", f"/session/{shell.session}/window/handles")) == 1, "a window opened")
    check(opened(shell) == wanted, f"opened {opened(shell)!r}")


def test_tray_demo_item_loads_the_app_page_from_another_page(env, shell):
    shell.execute("location.href = '/guide.html';")
    wait_until(lambda: shell.execute("return location.pathname === '/guide.html' && document.readyState === 'complete'"
                                     " && !!window.__LORNAVI__"), "the window to show /guide.html")
    shell.click_menu(DEMO_ITEM)
    wait_until(lambda: shell.execute("return location.href") == "lornavi://localhost/index.html#/showcase",
               "the demo item to load the app page's showcase")
    page_ready(shell, "the app page and its bridge")
    showcase_shown(shell, "the showcase after the demo item")


def test_window_geometry_as_the_pages_see_it(env, shell):
    check(shell.invoke("plugin:window|title", {}) == {"ok": TITLE}, "window title")
    check(shell.invoke("plugin:window|inner_size", {}) == {"ok": {"width": 1280, "height": 850}}, "inner size")
    check(shell.invoke("plugin:window|scale_factor", {}) == {"ok": 1}, "scale factor")
    screen = {"position": {"x": 0, "y": 0}, "size": {"width": 1920, "height": 1080}}
    for query in ("plugin:window|current_monitor", "plugin:window|primary_monitor"):
        monitor = shell.invoke(query, {}).get("ok") or {}
        check({k: monitor.get(k) for k in ("position", "size", "scaleFactor")} == {**screen, "scaleFactor": 1}
              and monitor.get("workArea") == screen, f"{query}: {monitor!r}")
    shell.request("POST", f"/session/{shell.session}/window/rect", {"x": 210, "y": 140})
    wait_until(lambda: shell.invoke("plugin:window|outer_position", {}) == {"ok": {"x": 210, "y": 140}},
               "the window's position to be reported")


def test_start_at_login_with_the_background_switch(env, shell):
    entry_path = os.path.join(shell.proc_env["XDG_CONFIG_HOME"], "autostart", "dev.lornav.workspace.desktop")
    check(shell.invoke("plugin:autostart|is_enabled", {}) == {"ok": False}, "enabled before it was asked")
    check(shell.invoke("plugin:autostart|enable", {}) == {"ok": None}, "enable failed")
    with open(entry_path) as f:
        entry = f.read()
    exec_lines = [line for line in entry.splitlines() if line.startswith("Exec=")]
    check(exec_lines == [f'Exec="{os.path.realpath(env.shell)}" --background'], f"autostart entry {entry!r}")
    check(shell.invoke("plugin:autostart|is_enabled", {}) == {"ok": True}, "not enabled after enable")
    check(shell.invoke("plugin:autostart|disable", {}) == {"ok": None}, "disable failed")
    check(not os.path.exists(entry_path), "the autostart entry is still there")
    check(shell.invoke("plugin:autostart|is_enabled", {}) == {"ok": False}, "enabled after disable")


def test_settings_strip_in_the_main_window_shows_version_and_autostart(env, shell):
    """The main window carries the settings strip with the program's version; its autostart box
    follows the autostart entry of the desktop session both ways; the pop-up has no strip."""
    entry_path = os.path.join(shell.proc_env["XDG_CONFIG_HOME"], "autostart", "dev.lornav.workspace.desktop")
    version = shell.invoke("plugin:app|version", {}).get("ok")
    check(isinstance(version, str) and version, f"no version: {version!r}")
    # The strip loads on demand after the page; it follows the stored language at the next click.
    summary = wait_until(lambda: shell.execute(
        "localStorage.setItem('lornav-language', 'en'); document.body.click();"
        "const s = document.querySelector('details.desktop-settings > summary');"
        "return s && s.textContent.startsWith('Desktop settings · ') ? s.textContent : null"),
        "the settings strip in English with the version", timeout=30)
    check(summary.startswith(f"Desktop settings · {version}"), f"summary {summary!r}")

    box = "document.querySelector('.desktop-autostart input')"
    wait_until(lambda: shell.execute(f"return !{box}.disabled && !{box}.checked"), "the autostart box, unchecked")
    check(not os.path.exists(entry_path), "an autostart entry before it was asked for")
    shell.execute(f"{box}.click()")
    wait_until(lambda: shell.execute(f"return !{box}.disabled && {box}.checked"), "the autostart box, checked")
    with open(entry_path) as f:
        check("--background" in f.read(), "the autostart entry does not start hidden")
    shell.execute(f"{box}.click()")
    wait_until(lambda: shell.execute(f"return !{box}.disabled && !{box}.checked"), "the autostart box, unchecked")
    check(not os.path.exists(entry_path), "the autostart entry is still there")

    main = shell.request("GET", f"/session/{shell.session}/window")
    check(shell.invoke("test_alert", {"language": "en"}) == {"ok": None}, "test_alert was refused")
    popup = wait_until(lambda: next((h for h in shell.request("GET", f"/session/{shell.session}/window/handles")
                                     if h != main), None), "the pop-up's page")
    shell.request("POST", f"/session/{shell.session}/window", {"handle": popup})
    wait_until(lambda: shell.execute("return document.readyState === 'complete' && "
                                     "!!document.querySelector('.notification-popup')"), "the pop-up view")
    time.sleep(0.5)
    check(shell.execute("return document.querySelectorAll('.desktop-settings, .desktop-update-ready').length") == 0,
          "the pop-up shows the settings strip")


def workspace_worker(env):
    """The address of the built workspace worker among the pages the shell packs: the app's own
    when its pages hold one, else the one built beside them for the workspace harness."""
    found = glob.glob(os.path.join(env.pages, "**", "workspace.worker-*.js"), recursive=True)
    paths = sorted(("/" + os.path.relpath(f, env.pages).replace(os.sep, "/") for f in found),
                   key=lambda path: (path.startswith("/workspace-harness/"), path))
    check(paths, f"no built workspace worker in {env.pages}")
    return paths[0]


def talk_to_worker(shell, url, messages):
    """Starts the worker at `url` from the shell's page as a module worker, posts `messages` one
    after the other's reply, and returns the replies."""
    outcome = shell.execute_async(
        "const [url, messages] = arguments; const replies = []; let violated = null;"
        "document.addEventListener('securitypolicyviolation', e => { violated = e.violatedDirective; });"
        "let worker;"
        "try { worker = new Worker(url, {type: 'module'}); } catch (e) { done({error: String(e)}); return; }"
        "const next = () => {"
        "  if (replies.length === messages.length) { worker.terminate(); done({replies, violated}); return; }"
        "  worker.postMessage(messages[replies.length]);"
        "};"
        "worker.onmessage = e => { replies.push(e.data); next(); };"
        "worker.onerror = e => { worker.terminate(); done({error: 'worker error ' + e.message, violated, replies}); };"
        "next();", url, messages)
    check("error" not in outcome and outcome.get("violated") is None, f"the worker at {url}: {outcome!r}")
    return outcome["replies"]


def test_workspace_worker_runs_under_the_policy_and_its_demo_survives_a_restart(env, make):
    worker = workspace_worker(env)
    profile = tempfile.mkdtemp(prefix="lornavi-e2e-profile-")
    shells = []
    try:
        shells.append(make(profile=profile))
        replies = talk_to_worker(shells[0], worker, [
            {"id": 1, "type": "read-demo"},
            {"id": 2, "type": "demo", "language": "en", "revision": 0, "separate": True},
            {"id": 3, "type": "read-demo"},
        ])
        check([(r.get("id"), r.get("ok")) for r in replies] == [(1, True), (2, True), (3, True)],
              f"replies {replies!r}")
        empty, demo, read = (r["result"] for r in replies)
        check(empty["revision"] == 0 and empty["company"] is None, f"a fresh profile holds {empty!r}")
        check(demo["revision"] == 1 and demo["company"]["registrationNumber"] == "DEMO-ONLY"
              and len(demo["vehicles"]) == 2, f"demo {demo!r}")
        check(read == demo, "the demo read back differs from the one made")
        shells[0].close()
        check(shells[0].exit_code() == 0, f"the first shell ended with {shells[0].exit_code()}")

        # The same program started again on the same profile finds the demo in the page database
        # and does not build it a second time.
        shells.append(make(profile=profile))
        replies = talk_to_worker(shells[1], worker, [
            {"id": 1, "type": "read-demo"},
            {"id": 2, "type": "demo", "language": "en", "revision": 0, "separate": True},
        ])
        check(replies[0] == {"id": 1, "ok": True, "result": demo}, f"after the restart: {replies[0]!r}")
        check(replies[1] == {"id": 2, "ok": False, "code": "storage_conflict"}, f"a second demo: {replies[1]!r}")
    finally:
        for shell in shells:
            shell.close()
        shutil.rmtree(profile, ignore_errors=True)


def click_download(shell, name, text):
    """Clicks, as the user does, a link that downloads `text` from an object address under the
    suggested `name`."""
    link = shell.execute("const a = document.createElement('a'); a.textContent = 'download';"
                         "a.style = 'position:fixed;left:0;top:0;z-index:99999';"
                         "a.href = URL.createObjectURL(new Blob([arguments[1]], {type: 'application/json'}));"
                         "a.download = arguments[0]; a.addEventListener('click', () => setTimeout(() => a.remove()));"
                         "document.body.appendChild(a); return a;", name, text)
    shell.request("POST", f"/session/{shell.session}/element/{next(iter(link.values()))}/click", {})


def folder_files(folder):
    """{name: content} of the files in `folder`, without the engine's unfinished ones."""
    try:
        names = os.listdir(folder)
    except FileNotFoundError:
        return {}
    out = {}
    for name in names:
        # The engine replaces the empty file the shell reserved: a name listed a moment ago
        # may be gone when it is opened, and comes back once the download is complete.
        try:
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                out[name] = f.read()
        except FileNotFoundError:
            continue
    return out


def test_page_downloads_land_in_the_download_folder_beside_existing_files(env, shell):
    # No user-dirs.dirs in the fresh home: the download folder is ~/Downloads.
    downloads = os.path.join(shell.dirs, "Downloads")
    os.makedirs(downloads)
    with open(os.path.join(downloads, "report.json"), "w") as f:
        f.write("kept")
    shell.execute("window.__failed = [];"
                  "window.__LORNAVI__.listen('download://failed', e => window.__failed.push(e.payload));")
    expected = {"report.json": "kept"}
    for name, text, saved in [("report.json", '{"n":1}', "report (1).json"),
                              ("report.json", '{"n":2}', "report (2).json"),
                              ("../.escape.json", '{"n":3}', "escape.json")]:
        click_download(shell, name, text)
        expected[saved] = text
        wait_until(lambda: folder_files(downloads) == expected, f"{saved} in the download folder")
    check(not os.path.exists(os.path.join(shell.dirs, "escape.json")), "a download left the folder")
    check(shell.execute("return window.__failed") == [], "a download was reported as failed")

    # A download that cannot be saved is not lost in silence: the page hears of it.
    shutil.rmtree(downloads)
    with open(downloads, "w") as f:
        f.write("not a folder")
    click_download(shell, "report.json", '{"n":4}')
    failed = wait_until(lambda: shell.execute("return window.__failed.length ? window.__failed : null"),
                        "the failed download to reach the page")
    check(len(failed) == 1 and failed[0]["name"] == "report.json" and "download folder" in failed[0]["error"],
          f"reported {failed!r}")


def find(shell, xpath, what, timeout=15.0):
    """The WebDriver reference of the first element at `xpath`, once there is one."""
    def probe():
        found = shell.request("POST", f"/session/{shell.session}/elements", {"using": "xpath", "value": xpath})
        return next(iter(found[0].values())) if found else None
    return wait_until(probe, what, timeout=timeout)


def click_button(shell, label):
    """Clicks, as the user does, the enabled button whose text is `label`."""
    button = find(shell, f"//button[normalize-space()='{label}' and not(@disabled)]", f"the button {label!r}")
    shell.request("POST", f"/session/{shell.session}/element/{button}/click", {})


def answer_prompt(shell, text, accept=True):
    """Waits for the page's confirmation dialog, checks its text and answers it. (A script run
    while it is open would dismiss it.)"""
    def probe():
        try:
            return shell.request("GET", f"/session/{shell.session}/alert/text")
        except Failure:
            return None
    shown = wait_until(probe, f"the dialog {text!r}")
    check(shown == text, f"the dialog asks {shown!r}")
    shell.request("POST", f"/session/{shell.session}/alert/{'accept' if accept else 'dismiss'}", {})


def test_workspace_app_demo_backups_and_import(env, shell):
    downloads = os.path.join(shell.dirs, "Downloads")
    # The workspace frame, in English.
    shell.execute("localStorage.setItem('lornav-language', 'en'); location.hash = '/home'; location.reload();")
    wait_until(lambda: shell.execute("return document.readyState === 'complete' && !!window.__LORNAVI__"
                                     " && document.title"), "the reloaded page")
    click_button(shell, "Try the demonstration")
    wait_until(lambda: shell.execute("return location.hash") == "#/market", "the demo to open the exchange")
    check(shell.execute("return document.title") == "Lornavi \u00b7 Local workspace", "title of the frame")

    # Fresh demo examples after the confirmation.
    click_button(shell, "Refresh demo examples")
    answer_prompt(shell, "Replace demonstration data with fresh examples? Real company data is unchanged.")
    find(shell, "//button[normalize-space()='Refresh demo examples' and not(@disabled)]", "the refresh to end")
    check(shell.execute("return [location.hash, document.querySelector('[role=alert]')]") == ["#/market", None],
          "the refresh failed or moved away")

    # The driver's navigation link leaves for the system browser.
    shell.execute("location.hash = '/preview/demo-trip';")
    link = find(shell, "//a[normalize-space()='Open navigation']", "the trip preview's navigation link")
    shell.request("POST", f"/session/{shell.session}/element/{link}/click", {})
    maps = "https://www.google.com/maps/dir/?api=1&destination=Berlin%2C%20Germany"
    wait_until(lambda: opened(shell) == [maps], "the navigation link to reach the system's handler")
    check(shell.execute("return location.hash") == "#/preview/demo-trip", "the window left the preview")

    # Two backups of the same day: two files, neither over the other.
    shell.execute("location.hash = '/company';")
    def parsed():
        try:
            return {name: json.loads(text) for name, text in folder_files(downloads).items()}
        except ValueError:
            return None  # a file still being written

    for count in (1, 2):
        click_button(shell, "Download backup")
        files = wait_until(lambda: (lambda f: f if f and len(f) == count else None)(parsed()),
                           f"backup {count} in the download folder")
    names = sorted(files)
    day = shell.execute("return new Date().toISOString().slice(0, 10)")
    check(names == [f"lornavi-{day} (1).json", f"lornavi-{day}.json"], f"backups {names!r}")
    backups = [files[name] for name in names]
    check(all(b["company"]["registrationNumber"] == "DEMO-ONLY" and b["trips"] for b in backups),
          "a backup does not hold the demo workspace")

    # Importing one of them reaches its confirmation through the file input.
    chooser = find(shell, "//input[@type='file']", "the import's file input")
    shell.request("POST", f"/session/{shell.session}/element/{chooser}/value",
                  {"text": os.path.join(downloads, names[0])})
    answer_prompt(shell, "Replace this local workspace with the backup? Download a copy of the current "
                         "workspace first.", accept=False)
    check(shell.execute("return location.hash") == "#/company", "a cancelled import moved the page")
    check(shell.execute("return document.querySelector('[role=alert]')") is None, "a cancelled import shows an error")

    # A backup the shell cannot write is told to the user in the frame, not lost in silence.
    shutil.rmtree(downloads)
    with open(downloads, "w") as f:
        f.write("not a folder")
    click_button(shell, "Download backup")
    shown = wait_until(lambda: shell.execute("const a = document.querySelector('[role=alert]');"
                                             " return a && a.textContent"), "the failed backup's error")
    check(shown == "The download could not be saved in the download folder.", f"the frame shows {shown!r}")


TESTS = [
    (test_page_is_served_from_the_executable_under_its_policy, []),
    (test_unknown_command_is_rejected, []),
    (test_closing_hides_the_window_and_the_tray_brings_it_back, []),
    (test_second_start_shows_and_focuses_the_running_window, []),
    (test_second_start_with_a_sign_in_callback_reaches_the_page, []),
    (test_background_start_stays_hidden, ["--background"]),
    (test_tray_demo_item_opens_the_showcase_without_reloading, []),
    (test_tray_exit_item_ends_the_process_with_code_0, []),
    (test_links_open_in_the_system_browser_within_the_scope, []),
    (test_pages_stay_on_the_app_and_outside_links_go_to_the_scope, []),
    (test_only_the_app_page_holds_the_bridge, []),
    (test_the_popup_opens_nothing_outside, []),
    (test_geo_and_telephone_links_reach_the_system_handler_and_the_page_stays, []),
    (test_tray_demo_item_loads_the_app_page_from_another_page, []),
    (test_the_showcase_at_start_sends_its_map_out_and_its_notice_to_the_popup, []),
    (test_landing_page_guide_and_static_links_keep_the_window_on_the_app, []),
    (test_window_geometry_as_the_pages_see_it, []),
    (test_start_at_login_with_the_background_switch, []),
    (test_page_downloads_land_in_the_download_folder_beside_existing_files, []),
    (test_workspace_app_demo_backups_and_import, []),
    (test_settings_strip_in_the_main_window_shows_version_and_autostart, []),
]

OWN_SHELL_TESTS = [
    test_workspace_worker_runs_under_the_policy_and_its_demo_survives_a_restart,
    test_location_only_for_the_main_windows_app_page,
]


def arguments():
    """The options every desktop test script takes; add more before parsing."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--pages", required=True, help="the web build packed into the shell")
    parser.add_argument("-k", default="", help="run only tests whose name contains this")
    return parser


def run_tests(env, tests, shell_class=Shell, own_shell_tests=(), name="desktop tests"):
    """Runs each of `tests` ((test, arguments of its shell)) with a fresh shell, then each of
    `own_shell_tests` with a factory `make(extra_env={}, args=(), profile=None)` for shells of its
    own, which are closed after the test whatever it did. Returns the exit status."""
    env.shell = os.path.abspath(env.shell)
    env.probe = os.path.abspath(env.probe)
    env.pages = os.path.abspath(env.pages)
    env.root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    failed = []
    runs = [(t, a, False) for t, a in tests] + [(t, [], True) for t in own_shell_tests]
    for test, args, own in runs:
        if env.k not in test.__name__:
            continue
        started = time.monotonic()
        shells = []

        def make(extra_env=None, args=(), profile=None):
            shells.append(shell_class(env, list(args), extra_env, profile))
            return shells[-1]

        try:
            if own:
                test(env, make)
            else:
                test(env, make(args=args))
            print(f"PASS {test.__name__} ({time.monotonic() - started:.1f}s)", flush=True)
        except Exception as e:  # noqa: BLE001 - every failure is reported and the next test runs
            failed.append(test.__name__)
            detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
            print(f"FAIL {test.__name__}: {detail}", flush=True)
        finally:
            for shell in shells:
                shell.close()
    print(f"{len(failed)} failed" if failed else f"all {name} passed", flush=True)
    return 1 if failed else 0


def main():
    return run_tests(arguments().parse_args(), TESTS, own_shell_tests=OWN_SHELL_TESTS)


if __name__ == "__main__":
    sys.exit(main())
