#!/usr/bin/env python3
"""Desktop end-to-end tests that need the local backend (and, for the update, a local update
server): signing in hands the session to the shell, a sign-in started in the page returns
through a second start of the program, the alert pop-up and its open button, and an update
installed from the page. Runs inside Xvfb and a private session bus (see ./run), against the
gateway whose origin the shell and the pages were built for.

The shell, its WebDriver session and the small helpers come from e2e.py."""

import argparse
import base64
import hashlib
import html.parser
import json
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.parse
import urllib.request
import uuid

from e2e import Failure, Shell, check, pid_alive, wait_until

PASSWORD = "correct horse battery staple"
STORAGE_KEY = "lornav-cloud-auth"
ALERT_TITLE = "Lornavi \u00b7 Demo / Test"
POPUP_WINDOW = "Lornavi notification"


class Backend:
    """The running local gateway: its origin, publishable key and the cluster's SQL."""

    def __init__(self, root, origin, data_dir):
        self.root = root
        self.origin = origin.rstrip("/")
        with open(os.path.join(data_dir, "publishable-key")) as f:
            self.key = f.read().strip()

    def sql(self, query):
        out = subprocess.run([os.path.join(self.root, "scripts", "local-backend"), "psql", "-tA", "-c", query],
                             capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            raise Failure(f"sql failed: {out.stderr.strip()}")
        return out.stdout.strip()

    def make_user(self, prefix):
        """A confirmed account with PASSWORD; returns (id, e-mail)."""
        email = f"{prefix}-{uuid.uuid4()}@example.test"
        user_id = self.sql(f"insert into auth.users (email, encrypted_password, email_confirmed_at) "
                           f"values ('{email}', auth._password_hash('{PASSWORD}'), now()) returning id")
        return user_id, email


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        return None


class FormReader(html.parser.HTMLParser):
    """The hidden fields of the gateway's sign-in form."""

    def __init__(self):
        super().__init__()
        self.fields = {}

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "input" and a.get("type") == "hidden":
            self.fields[a.get("name")] = a.get("value", "")


def browser_sign_in(authorize_url, email):
    """Does what the system browser and the user do with the authorisation address: opens the
    gateway's sign-in page, sends the account's e-mail and password, and returns the address the
    gateway sends the browser on to."""
    with urllib.request.urlopen(authorize_url, timeout=15) as resp:
        page = resp.read().decode()
    form = FormReader()
    form.feed(page)
    check(form.fields.get("flow"), f"no sign-in flow on the page: {page[:300]!r}")
    parts = urllib.parse.urlsplit(authorize_url)
    body = urllib.parse.urlencode({"flow": form.fields["flow"], "email": email, "password": PASSWORD}).encode()
    opener = urllib.request.build_opener(NoRedirect)
    try:
        opener.open(f"{parts.scheme}://{parts.netloc}/auth/v1/authorize/local", data=body, timeout=15)
    except urllib.error.HTTPError as e:
        check(e.code in (302, 303), f"sign-in answered {e.code}: {e.read()[:300]!r}")
        return e.headers["Location"]
    raise Failure("the sign-in did not redirect")


def page_sign_in(shell, backend, email):
    """Signs in from the page with e-mail and password, as the pages' client does, and keeps
    the session in the page's storage; returns the session."""
    reply = shell.execute_async(
        "fetch(arguments[0] + '/auth/v1/token?grant_type=password', {method: 'POST',"
        " headers: {'Content-Type': 'application/json', apikey: arguments[1]},"
        " body: JSON.stringify({email: arguments[2], password: arguments[3]})})"
        ".then(r => r.json().then(b => done({status: r.status, body: b})), e => done({error: String(e)}));",
        backend.origin, backend.key, email, PASSWORD)
    check(reply.get("status") == 200, f"password sign-in from the page: {reply!r}")
    session = reply["body"]
    shell.execute("localStorage.setItem(arguments[0], JSON.stringify(arguments[1]))", STORAGE_KEY, session)
    return session


def alert_session(session, key):
    return {"user_id": session["user"]["id"], "access_token": session["access_token"],
            "refresh_token": session["refresh_token"], "expires_at": session["expires_at"],
            "publishable_key": key, "language": "en"}


def window_handles(shell):
    return shell.request("GET", f"/session/{shell.session}/window/handles")


def switch_to(shell, handle):
    shell.request("POST", f"/session/{shell.session}/window", {"handle": handle})


def open_popup(shell):
    """Raises the test alert and switches the WebDriver session to the pop-up's page; returns
    (main handle, pop-up handle)."""
    main = shell.request("GET", f"/session/{shell.session}/window")
    check(shell.invoke("test_alert", {"language": "en"}) == {"ok": None}, "test_alert was refused")
    others = wait_until(lambda: [h for h in window_handles(shell) if h != main], "the pop-up's page")
    switch_to(shell, others[0])
    wait_until(lambda: shell.execute("return document.readyState === 'complete' && !!window.__LORNAVI__"),
               "the pop-up page and its bridge")
    return main, others[0]


# ---- the tests -------------------------------------------------------------------------------

def test_signed_in_session_is_handed_to_the_shell_from_the_main_window_only(env, shell):
    user_id, email = env.backend.make_user("desktop")
    session = page_sign_in(shell, env.backend, email)
    check(session["user"]["id"] == user_id, f"signed in as {session['user']['id']}, expected {user_id}")
    handed = alert_session(session, env.backend.key)
    reply = shell.invoke("set_alert_session", {"session": handed})
    check(reply == {"ok": None}, f"set_alert_session from main: {reply!r}")
    # A session the shell cannot use is refused, not taken.
    bad = dict(handed, publishable_key="not-a-key")
    reply = shell.invoke("set_alert_session", {"session": bad})
    check(reply == {"error": "invalid_session"}, f"set_alert_session with a bad key: {reply!r}")

    open_popup(shell)
    reply = shell.invoke("set_alert_session", {"session": handed})
    check(reply == {"error": "forbidden"}, f"set_alert_session from the pop-up: {reply!r}")
    reply = shell.invoke("set_alert_session", {"session": None})
    check(reply == {"error": "forbidden"}, f"clearing the session from the pop-up: {reply!r}")


def test_sign_in_returns_through_a_second_start(env, shell):
    _, email = env.backend.make_user("deeplink")
    # The page's client keeps the PKCE verifier in its storage and asks for the authorisation
    # address of the system browser.
    verifier = secrets.token_urlsafe(48)
    challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
    shell.execute("localStorage.removeItem(arguments[0]);"
                  "localStorage.setItem(arguments[0] + '-code-verifier', JSON.stringify(arguments[1]));"
                  "window.__auth = [];"
                  "window.addEventListener('lornav-native-auth', e => window.__auth.push(e.detail));",
                  STORAGE_KEY, verifier)
    authorize = (f"{env.backend.origin}/auth/v1/authorize?" + urllib.parse.urlencode({
        "provider": "google", "redirect_to": "lornavi-transport://auth",
        "code_challenge": challenge, "code_challenge_method": "s256"}))
    back = browser_sign_in(authorize, email)
    check(back.startswith("lornavi-transport://auth?code="), f"the browser was sent to {back!r}")

    shell.close_window()
    wait_until(lambda: not shell.mapped(), "the main window to hide")
    check(shell.second_start(back) == 0, "the second start did not exit with 0")
    events = wait_until(lambda: shell.execute("return window.__auth.length ? window.__auth : null"),
                        "the page to report the sign-in", timeout=20)
    check(events == [{"error": False}], f"sign-in events {events!r}")
    check(shell.execute("return location.hash") == "#/account", "the page did not move to #/account")
    stored = json.loads(shell.execute("return localStorage.getItem(arguments[0])", STORAGE_KEY) or "null")
    check(stored and stored.get("user", {}).get("email") == email and stored.get("access_token"),
          f"stored session {stored!r}")
    wait_until(shell.mapped, "the window to show")
    # The same address again (a browser reloading it) signs nobody in a second time.
    check(shell.second_start(back) == 0, "the repeated start did not exit with 0")
    time.sleep(1.0)
    check(shell.execute("return window.__auth.length") == 1, "a used sign-in code was exchanged again")


def test_popup_shows_the_pending_alert_and_opens_the_main_window(env, shell):
    shell.close_window()
    wait_until(lambda: not shell.mapped(), "the main window to hide")
    main, popup = open_popup(shell)
    shown = wait_until(lambda: shell.execute(
        "const m = document.querySelector('main'); return m && m.innerText.includes(arguments[0]) && m.innerText;",
        ALERT_TITLE), "the alert's text in the pop-up")
    check("New job assigned" in shown, f"the pop-up shows {shown!r}")
    check(shell.x11_titled("state", POPUP_WINDOW).count("mapped=1") == 1, "the pop-up window is not shown")
    shell.execute("[...document.querySelectorAll('button')].find(b => b.textContent.includes('Lornavi')).click()")
    wait_until(shell.mapped, "the open button to show the main window")
    wait_until(lambda: "mapped=0" in shell.x11_titled("state", POPUP_WINDOW), "the pop-up to hide")
    switch_to(shell, main)
    # The main page moves to the alert's own place.
    wait_until(lambda: shell.execute("return location.hash") == "#/account/notifications",
               "the main page to move to the alert's route")


def test_update_installs_from_the_page_and_ends_the_program(env, shell_factory):
    work = tempfile.mkdtemp(prefix="lornavi-e2e-update-")
    server = None
    shell = None
    try:
        marker = os.path.join(work, "installed")
        installer = os.path.join(work, "lornavi-99.0.0-installer")
        with open(installer, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" > "{marker}"\n')
        os.chmod(installer, 0o755)
        subprocess.run([os.path.join(env.root, "tools", "release", "make-release"), "--installer", installer,
                        "--version", "99.0.0", "--url",
                        "https://127.0.0.1:54380/transport/updates/lornavi-99.0.0-installer",
                        "--secret-key", env.update_key, "--notes", "e2e",
                        "--out", os.path.join(work, "site", "transport", "updates")],
                       check=True, capture_output=True, timeout=60)
        shutil.copy(installer, os.path.join(work, "site", "transport", "updates"))
        server = subprocess.Popen([os.path.join(env.root, "tools", "release", "serve-updates"), "--root",
                                   os.path.join(work, "site"), "--pki", os.path.join(work, "pki")],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        first = server.stdout.readline().strip()
        check(first.startswith("SSL_CERT_FILE="), f"serve-updates printed {first!r}")
        server.stdout.readline()
        server.stdout.readline()
        shell = shell_factory({"SSL_CERT_FILE": first.split("=", 1)[1]})
        reply = shell.invoke("native_update_check", {})
        check(reply == {"ok": None}, f"native_update_check: {reply!r}")
        status = wait_until(lambda: (lambda s: s if s.get("ok", {}).get("phase") == "ready" else None)(
            shell.invoke("native_update_status", {"edited": False, "busy": False})),
            "the update to be ready", timeout=30)
        check(status["ok"].get("version") == "99.0.0", f"status {status!r}")
        pid = shell.pid
        try:
            shell.invoke("native_update_install", {"automatic": False, "edited": False, "busy": False})
        except (Failure, OSError):
            pass  # the program may end before it answers
        wait_until(lambda: not pid_alive(pid), "the program to end after the installation", timeout=20)
        code = wait_until(lambda: shell.exit_code() is not None and [shell.exit_code()], "the exit code")[0]
        check(code == 0, f"exit code {code}")
        ran = wait_until(lambda: os.path.exists(marker) and open(marker).read(), "the installer to run")
        check(ran == "--unattended\n", f"the installer was started with {ran!r}")
    finally:
        if shell is not None:
            shell.close()
        if server is not None:
            server.terminate()
            server.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


TESTS = [
    (test_signed_in_session_is_handed_to_the_shell_from_the_main_window_only, []),
    (test_sign_in_returns_through_a_second_start, []),
    (test_popup_shows_the_pending_alert_and_opens_the_main_window, []),
]

# Tests that start their shell themselves (with their own environment).
OWN_SHELL_TESTS = [test_update_installs_from_the_page_and_ends_the_program]


class BackendShell(Shell):
    def x11_titled(self, command, title):
        out = subprocess.run([self.env.probe, command, title], capture_output=True, text=True, timeout=10)
        if out.returncode != 0:
            raise Failure(f"x11 probe {command} {title!r} failed ({out.returncode}): {out.stderr.strip()}")
        return out.stdout.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--backend-url", required=True)
    parser.add_argument("--backend-data", required=True, help="the gateway's data folder (its keys)")
    parser.add_argument("--update-key", required=True, help="the secret key the shell's updates verify")
    parser.add_argument("-k", default="", help="run only tests whose name contains this")
    env = parser.parse_args()
    env.shell = os.path.abspath(env.shell)
    env.probe = os.path.abspath(env.probe)
    env.update_key = os.path.abspath(env.update_key)
    env.root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    env.backend = Backend(env.root, env.backend_url, env.backend_data)

    def shell_factory(extra_env, args=()):
        saved = {k: os.environ.get(k) for k in extra_env}
        os.environ.update(extra_env)
        try:
            return BackendShell(env, list(args))
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v

    failed = []
    runs = [(t, a, False) for t, a in TESTS] + [(t, [], True) for t in OWN_SHELL_TESTS]
    for test, args, own in runs:
        if env.k not in test.__name__:
            continue
        started = time.monotonic()
        shell = None
        try:
            if own:
                test(env, shell_factory)
            else:
                shell = BackendShell(env, args)
                test(env, shell)
            print(f"PASS {test.__name__} ({time.monotonic() - started:.1f}s)", flush=True)
        except Exception as e:  # noqa: BLE001 - every failure is reported and the next test runs
            failed.append(test.__name__)
            detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
            print(f"FAIL {test.__name__}: {detail}", flush=True)
        finally:
            if shell is not None:
                shell.close()
    print(f"{len(failed)} failed" if failed else "all backend desktop tests passed", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
