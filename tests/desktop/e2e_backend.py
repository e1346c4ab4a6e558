#!/usr/bin/env python3
"""Desktop end-to-end tests that need the local backend (and, for the update, a local update
server): signing in hands the session to the shell, a sign-in started in the page returns
through a second start of the program, the alert pop-up and its open button, activity alerts
brought by the realtime listener, the renewal and expiry of the handed session, the alert
diagnostic mode, an update installed from the page, the account area's tabs, the deals' pop-up
and documents, and a driver's job page (location, links out, receipt) and dispatch pop-up. Runs
inside Xvfb and a private session bus (see ./run), against the gateway whose origin the shell and
the pages were built for.

The shell, its WebDriver session and the small helpers come from e2e.py."""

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
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
import uuid

from e2e import (Failure, Shell, arguments, check, click_button, find, opened, pid_alive, run_tests,
                 wait_until)

PASSWORD = "correct horse battery staple"
STORAGE_KEY = "lornav-cloud-auth"
ALERT_TITLE = "Lornavi \u00b7 Demo / Test"
POPUP_WINDOW = "Lornavi notification"
NOTHING_PENDING = {"title": "", "body": "", "route": ""}


class Backend:
    """The running local gateway: its origin, publishable key and the cluster's SQL."""

    def __init__(self, root, origin, data_dir):
        self.root = root
        self.origin = origin.rstrip("/")
        self.data_dir = data_dir
        self.demo_password = None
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

    def make_member(self, user_id):
        """An organisation with the user as its owner; returns its id."""
        org = self.sql("insert into public.lq_organizations (name, country, kind) "
                       "values ('E2E Freight', 'RS', 'carrier') returning id")
        self.sql(f"insert into public.lq_members (org_id, user_id, role) values ('{org}', '{user_id}', 'owner')")
        return org

    def demo(self):
        """Loads the demo data (once; loading it again changes nothing) and returns the demo
        accounts' password."""
        if self.demo_password is None:
            out = subprocess.run([os.path.join(self.root, "scripts", "local-backend"), "seed"],
                                 capture_output=True, text=True, timeout=120)
            if out.returncode != 0:
                raise Failure(f"loading the demo data failed: {out.stderr.strip()}")
            with open(os.path.join(self.data_dir, "demo-password")) as f:
                self.demo_password = f.read().strip()
        return self.demo_password

    def password_session(self, email, password=PASSWORD):
        """A session of the account, as the pages' client gets it."""
        return self.call("POST", "/auth/v1/token?grant_type=password", {"email": email, "password": password})

    def rpc(self, session, name, args):
        """Calls a database function as the session's user; returns its answer."""
        return self.call("POST", f"/rest/v1/rpc/{name}", args, session)

    def call(self, method, path, body, session=None):
        headers = {"Content-Type": "application/json", "apikey": self.key}
        if session is not None:
            headers["Authorization"] = f"Bearer {session['access_token']}"
        req = urllib.request.Request(self.origin + path, data=json.dumps(body).encode(), method=method,
                                     headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=30) as resp:
                text = resp.read()
        except urllib.error.HTTPError as e:
            raise Failure(f"{method} {path}: {e.code} {e.read()[:300]!r}")
        return json.loads(text) if text else None

    def add_activity_alert(self, user_id, org, kind, resource):
        return self.sql(f"insert into public.lq_activity_alerts (user_id, org_id, kind, resource_id) "
                        f"values ('{user_id}', '{org}', '{kind}', '{resource}') returning id")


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


def page_sign_in(shell, backend, email, password=PASSWORD):
    """Signs in from the page with e-mail and password, as the pages' client does, and keeps
    the session in the page's storage; returns the session."""
    reply = shell.execute_async(
        "fetch(arguments[0] + '/auth/v1/token?grant_type=password', {method: 'POST',"
        " headers: {'Content-Type': 'application/json', apikey: arguments[1]},"
        " body: JSON.stringify({email: arguments[2], password: arguments[3]})})"
        ".then(r => r.json().then(b => done({status: r.status, body: b})), e => done({error: String(e)}));",
        backend.origin, backend.key, email, password)
    check(reply.get("status") == 200, f"password sign-in from the page: {reply!r}")
    session = reply["body"]
    shell.execute("localStorage.setItem(arguments[0], JSON.stringify(arguments[1]))", STORAGE_KEY, session)
    return session


# Records the sessions the page itself hands to the shell (its bridge posts the channel key,
# then the call's JSON text).
RECORD_HANDOVERS = """
if (!window.__handovers) {
  window.__handovers = [];
  const proto = Object.getPrototypeOf(window.webkit.messageHandlers.lornavi);
  const post = proto.postMessage;
  proto.postMessage = function (message) {
    try {
      const text = String(message);
      const call = JSON.parse(text.slice(text.indexOf('{')));
      if (call.cmd === 'set_alert_session') window.__handovers.push(call.args.session);
    } catch (e) {}
    return post.call(this, message);
  };
}
"""


def page_hands_over(shell, user_id, language):
    """Switches the page to `language` and waits until the page has handed its own session (the
    one page_sign_in stored) to the shell in that language. The page hands its session over by
    itself whenever its client learns of one or its language changes; a test that hands over a
    session of its own does so after this, or the page's hand-over could overtake it."""
    shell.execute(RECORD_HANDOVERS)
    current = shell.execute("return localStorage.getItem('lornav-language')")
    steps = [language]
    if current == language or (current not in ("en", "de") and language == "sr"):
        steps = ["en" if language != "en" else "de", language]
    for step in steps:
        shell.execute("window.__handovers.length = 0;"
                      "localStorage.setItem('lornav-language', arguments[0]);"
                      "window.dispatchEvent(new Event('lornav-language-change'));", step)
        # Right after a load the application may not listen for the change yet (its views come
        # in chunks after the document has loaded): until it hands over, it is told again.
        wait_until(lambda: shell.execute(
            "const seen = window.__handovers.some(s => s && s.user_id === arguments[0] && s.language === arguments[1]);"
            "if (!seen) window.dispatchEvent(new Event('lornav-language-change'));"
            "return seen;", user_id, step), f"the page to hand its session over in {step!r}")


def alert_session(session, key, language="en"):
    return {"user_id": session["user"]["id"], "access_token": session["access_token"],
            "refresh_token": session["refresh_token"], "expires_at": session["expires_at"],
            "publishable_key": key, "language": language}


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


def popup_mapped(shell):
    """Whether the pop-up's X window exists and is shown."""
    out = subprocess.run([shell.env.probe, "state", POPUP_WINDOW], capture_output=True, text=True, timeout=10)
    if out.returncode == 2:
        return False  # not created yet
    if out.returncode != 0:
        raise Failure(f"x11 probe state {POPUP_WINDOW!r} failed: {out.stderr.strip()}")
    return "mapped=1" in out.stdout


def pending_alert(shell):
    reply = shell.invoke("alert_current", {})
    check("ok" in reply, f"alert_current: {reply!r}")
    return reply["ok"]


def popup_shows(shell, main, body):
    """Switches to the pop-up's page and returns its text once it shows `body`; the caller
    switches back."""
    popup = wait_until(lambda: next((h for h in window_handles(shell) if h != main), None), "the pop-up's page")
    switch_to(shell, popup)
    return wait_until(lambda: shell.execute(
        "const m = document.querySelector('main'); return m && m.innerText.includes(arguments[0]) && m.innerText;",
        body), f"the pop-up page to show {body!r}")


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
    bells = shell.bells()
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
    check(bells.rung == 1, f"the test alert rang {bells.rung} times")


def test_activity_alert_reaches_the_popup_through_the_realtime_listener(env, shell):
    user_id, email = env.backend.make_user("realtime")
    org = env.backend.make_member(user_id)
    # An alert from before the sign-in is only recorded by the feed's first walk.
    env.backend.add_activity_alert(user_id, org, "bid", "earlier-offer")
    session = page_sign_in(shell, env.backend, email)
    page_hands_over(shell, user_id, "de")
    main = shell.request("GET", f"/session/{shell.session}/window")
    reply = shell.invoke("set_alert_session", {"session": alert_session(session, env.backend.key, "de")})
    check(reply == {"ok": None}, f"set_alert_session: {reply!r}")
    shell.close_window()
    wait_until(lambda: not shell.mapped(), "the main window to hide")
    # The hand-over wakes the feed at once and the listener's join wakes it again a second
    # later; after that the next timed poll is 20 s away.
    time.sleep(3)
    check(pending_alert(shell) == NOTHING_PENDING, "an alert from before the sign-in was shown")
    check(not popup_mapped(shell), "a pop-up showed before any new alert")

    shell.execute_async("window.__alerts = [];"
                        "window.__LORNAVI__.listen('lornav-alert', e => window.__alerts.push(e.payload))"
                        ".then(() => done(true));")
    bells = shell.bells()
    inserted = time.monotonic()
    env.backend.add_activity_alert(user_id, org, "message", "thread-7")
    wait_until(lambda: popup_mapped(shell), "the pop-up window to show", timeout=8)
    took = time.monotonic() - inserted
    route = f"#/account/messages?org={org}&resource=thread-7"
    expected = {"title": "Lornavi \u00b7 Transport", "body": "Neue private Nachricht", "route": route}
    check(pending_alert(shell) == expected, f"pending alert {pending_alert(shell)!r}, expected {expected!r}")
    check(took < 8, f"the alert took {took:.1f}s")
    # The main window's page hears of it as well.
    heard = shell.execute("return window.__alerts")
    check(heard == [expected], f"the main page heard {heard!r}")
    # Bottom right of the 1920 x 1080 screen (its work area here), 20 pixels from both edges.
    placed = shell.x11_titled("geometry", POPUP_WINDOW)
    check(placed == "x=1530 y=905 width=370 height=155", f"the pop-up is at {placed!r}")
    shown = popup_shows(shell, main, "Neue private Nachricht")
    check("Lornavi \u00b7 Transport" in shown, f"the pop-up shows {shown!r}")
    shell.execute("[...document.querySelectorAll('button')].find(b => b.textContent.includes('Lornavi')).click()")
    wait_until(shell.mapped, "the open button to show the main window")
    wait_until(lambda: not popup_mapped(shell), "the pop-up to hide")
    switch_to(shell, main)
    wait_until(lambda: shell.execute("return location.hash") == route, "the main page to move to the alert's route")
    check(pending_alert(shell) == NOTHING_PENDING, "the opened alert is still pending")
    # The user's sound is on (the default): the alert rang once.
    check(bells.rung == 1, f"the alert rang {bells.rung} times")

    # With the sound switched off the next alert shows in silence.
    env.backend.sql(f"insert into app.live_preferences (user_id, refresh_seconds, sound_enabled) "
                    f"values ('{user_id}', 60, false)")
    env.backend.add_activity_alert(user_id, org, "listing", "load-9")
    wait_until(lambda: popup_mapped(shell), "the next alert's pop-up", timeout=8)
    check(pending_alert(shell)["route"] == f"#/account/exchange?org={org}&resource=load-9",
          f"pending alert {pending_alert(shell)!r}")
    time.sleep(1.5)
    check(bells.rung == 1, f"a silent alert rang ({bells.rung} bells in all)")

    # Signing out takes the user's pop-up away at once.
    check(shell.invoke("set_alert_session", {"session": None}) == {"ok": None}, "signing out was refused")
    wait_until(lambda: not popup_mapped(shell), "the pop-up to go with the sign-out", timeout=3)
    check(pending_alert(shell) == NOTHING_PENDING, "the signed-out user's alert is still pending")


def test_tokens_about_to_expire_are_refreshed_until_the_backend_refuses(env, shell):
    user_id, email = env.backend.make_user("expiring")
    session = page_sign_in(shell, env.backend, email)
    page_hands_over(shell, user_id, "sr")
    main = shell.request("GET", f"/session/{shell.session}/window")
    shell.execute_async(
        "window.__events = [];"
        "const listen = name => window.__LORNAVI__.listen(name, e => window.__events.push([name, e.payload]));"
        "Promise.all([listen('lornav-session-expired'), listen('lornav-token-refresh')]).then(() => done(true));")
    events = lambda: shell.execute("return window.__events")  # noqa: E731

    # While the backend honours the refresh token the shell renews the tokens and hands them to
    # the main page.
    handed = dict(alert_session(session, env.backend.key, "sr"), expires_at=int(time.time()) + 30)
    check(shell.invoke("set_alert_session", {"session": handed}) == {"ok": None}, "set_alert_session was refused")
    seen = wait_until(lambda: events() or None, "the main page to get the renewed tokens", timeout=10)
    check(len(seen) == 1 and seen[0][0] == "lornav-token-refresh" and sorted(seen[0][1]) == ["access_token",
          "refresh_token"], f"events {seen!r}")
    renewed = seen[0][1]
    check(renewed["refresh_token"] != session["refresh_token"] and renewed["access_token"],
          f"renewed tokens {renewed!r}")
    check(pending_alert(shell) == NOTHING_PENDING, "a renewal raised an alert")
    # The page's client takes the renewed tokens over and hands its session to the shell again;
    # that hand-over comes before the one below, which it would otherwise overtake.
    wait_until(lambda: renewed["access_token"] in (shell.execute(
        "return localStorage.getItem(arguments[0])", STORAGE_KEY) or ""), "the page to keep the renewed tokens")
    wait_until(lambda: shell.execute(
        "return window.__handovers.some(s => s && s.access_token === arguments[0])", renewed["access_token"]),
        "the page to hand the renewed tokens over")
    # The realtime listener joined again with the renewed token: a new alert still comes at once.
    org = env.backend.make_member(user_id)
    env.backend.add_activity_alert(user_id, org, "bid", "thread-3")
    wait_until(lambda: popup_mapped(shell), "the pop-up of an alert after the renewal", timeout=8)
    check(pending_alert(shell)["body"] == "Nova privatna ponuda", f"pending alert {pending_alert(shell)!r}")
    check(shell.invoke("dismiss_alert", {}) == {"ok": None}, "dismiss_alert was refused")
    wait_until(lambda: not popup_mapped(shell), "the dismissed pop-up to hide")
    bells = shell.bells()

    # The session was ended elsewhere: its refresh token is no longer honoured.
    env.backend.sql(f"update auth.sessions set revoked_at = now() where user_id = '{user_id}'")
    handed = dict(handed, expires_at=int(time.time()) + 30, **renewed)
    check(shell.invoke("set_alert_session", {"session": handed}) == {"ok": None}, "set_alert_session was refused")
    seen = wait_until(lambda: events()[1:] or None, "the main page to hear of the expiry", timeout=10)
    check(seen == [["lornav-session-expired", None]], f"events {seen!r}")
    expected = {"title": "Lornavi", "body": "Prijavite se ponovo za obave\u0161tenja.", "route": "#/account"}
    wait_until(lambda: pending_alert(shell) == expected, "the sign-in-again alert")
    wait_until(lambda: popup_mapped(shell), "the pop-up window to show")
    # It shows beside the open main window without taking the keyboard from it.
    check(shell.x11_titled("state", POPUP_WINDOW) == "mapped=1 focused=0", "the pop-up took the focus")
    shown = popup_shows(shell, main, expected["body"])
    check(shown.startswith("Lornavi\n"), f"the pop-up shows {shown!r}")
    switch_to(shell, main)
    # The shell has let the session go: another poll neither refreshes nor reports again.
    check(shell.invoke("wake_alert_feed", {}) == {"ok": None}, "wake_alert_feed was refused")
    time.sleep(2)
    check(len(events()) == 2, f"the expiry was reported again: {events()!r}")
    check(bells.rung == 0, "the sign-in-again alert rang")


def test_diagnostic_mode_writes_both_reports(env, make_shell):
    work = tempfile.mkdtemp(prefix="lornavi-e2e-diagnose-")
    bells = Bells(env.probe)  # the first test alert comes 0.6 s after the start
    try:
        alert_report = os.path.join(work, "alert.json")
        realtime_report = os.path.join(work, "realtime.json")
        shell = make_shell({"LORNAV_DIAGNOSTIC_REPORT": alert_report,
                            "LORNAV_DIAGNOSTIC_REALTIME_KEY": env.backend.key,
                            "LORNAV_DIAGNOSTIC_REALTIME_REPORT": realtime_report}, ["--diagnose-alert"])
        version = shell.invoke("plugin:app|version", {}).get("ok")

        def report(path, ready):
            try:
                with open(path, encoding="utf-8") as f:
                    pairs = json.loads(f.read(), object_pairs_hook=list)
            except (OSError, ValueError):
                return None  # not written yet (or being written)
            return pairs if ready(dict(pairs)) else None

        # Two test alerts, 0.6 s and 4.6 s after the start, each acknowledged by the pop-up page.
        pairs = wait_until(lambda: report(alert_report, lambda r: len(r.get("popupRenderLatencyMs", [])) == 2),
                           "the alert report with two samples", timeout=20)
        second_shown = time.monotonic()
        check([k for k, _ in pairs] == ["expectedSamples", "nativeWebviewAcknowledged", "note", "physicalAudioHeard",
                                        "popupRenderLatencyMs", "popupWindowVisible", "screenPixelsInspected",
                                        "version"], f"alert report keys {pairs!r}")
        alert = dict(pairs)
        latencies = alert["popupRenderLatencyMs"]
        check(all(type(v) is int and 0 <= v < 4000 for v in latencies), f"latencies {latencies!r}")
        check({k: alert[k] for k in ("expectedSamples", "nativeWebviewAcknowledged", "physicalAudioHeard",
                                     "popupWindowVisible", "screenPixelsInspected", "version")}
              == {"expectedSamples": 2, "nativeWebviewAcknowledged": True, "physicalAudioHeard": False,
                  "popupWindowVisible": True, "screenPixelsInspected": False, "version": version},
              f"alert report {alert!r}")
        check(isinstance(alert["note"], str) and alert["note"], f"alert note {alert['note']!r}")
        # Each test alert rings once as it shows.
        wait_until(lambda: bells.rung >= 2, "the second test alert's sound", timeout=3)

        pairs = wait_until(lambda: report(realtime_report, lambda r: True), "the realtime report", timeout=15)
        check([k for k, _ in pairs] == ["nativeTlsHeartbeatPassed", "note", "privateDeliveryVerified", "roundTripMs",
                                        "version"], f"realtime report keys {pairs!r}")
        realtime = dict(pairs)
        check(realtime["nativeTlsHeartbeatPassed"] is True and realtime["privateDeliveryVerified"] is False
              and realtime["version"] == version, f"realtime report {realtime!r}")
        check(type(realtime["roundTripMs"]) is int and 0 <= realtime["roundTripMs"] < 12000,
              f"round trip {realtime['roundTripMs']!r}")
        check(bells.rung == 2, f"the two test alerts rang {bells.rung} times")

        # The pop-up hides itself 12 s after the second alert showed; the first alert's timer,
        # 4 s earlier, leaves the pop-up the second one took over alone.
        check(popup_mapped(shell), "the pop-up hid before its time")
        wait_until(lambda: not popup_mapped(shell), "the pop-up to hide itself", timeout=16)
        hidden_after = time.monotonic() - second_shown
        check(9.5 < hidden_after < 14, f"the pop-up hid {hidden_after:.1f}s after the second alert")
    finally:
        bells.close()
        shutil.rmtree(work, ignore_errors=True)


def serve_update(env, work):
    """Signs a release 99.0.0 whose installer records its arguments, and serves it from the
    update endpoints. Returns the server, the installer's record and the certificate file the
    shell must trust."""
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
    # The update ports (54380, 54381) are built into the shell and lie in the ephemeral range:
    # where the runner could not reserve them, another program's connection may hold one for a
    # while (a closed one for a minute), so a taken port is waited for, up to that long.
    deadline = time.monotonic() + 75
    while True:
        server = subprocess.Popen([os.path.join(env.root, "tools", "release", "serve-updates"), "--root",
                                   os.path.join(work, "site"), "--pki", os.path.join(work, "pki")],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = server.stdout.readline().strip()
        if first.startswith("SSL_CERT_FILE="):
            break
        server.terminate()
        last = (server.communicate(timeout=10)[1].strip().splitlines() or [""])[-1]
        if "Address already in use" not in last or time.monotonic() > deadline:
            raise Failure(f"serve-updates did not start: {last}")
        time.sleep(2)
    server.stdout.readline()
    server.stdout.readline()
    return server, marker, first.split("=", 1)[1]


def check_installed_and_ended(shell, marker):
    pid = shell.pid
    wait_until(lambda: not pid_alive(pid), "the program to end after the installation", timeout=20)
    code = wait_until(lambda: shell.exit_code() is not None and [shell.exit_code()], "the exit code")[0]
    check(code == 0, f"exit code {code}")
    ran = wait_until(lambda: os.path.exists(marker) and open(marker).read(), "the installer to run")
    check(ran == "--unattended\n", f"the installer was started with {ran!r}")


def test_update_installs_from_the_page_and_ends_the_program(env, shell_factory):
    work = tempfile.mkdtemp(prefix="lornavi-e2e-update-")
    server = None
    shell = None
    try:
        server, marker, cert = serve_update(env, work)
        shell = shell_factory({"SSL_CERT_FILE": cert})
        reply = shell.invoke("native_update_check", {})
        check(reply == {"ok": None}, f"native_update_check: {reply!r}")
        status = wait_until(lambda: (lambda s: s if s.get("ok", {}).get("phase") == "ready" else None)(
            shell.invoke("native_update_status", {"edited": False, "busy": False})),
            "the update to be ready", timeout=30)
        check(status["ok"].get("version") == "99.0.0", f"status {status!r}")
        try:
            shell.invoke("native_update_install", {"automatic": False, "edited": False, "busy": False})
        except (Failure, OSError):
            pass  # the program may end before it answers
        check_installed_and_ended(shell, marker)
    finally:
        if shell is not None:
            shell.close()
        if server is not None:
            server.terminate()
            server.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


def update_status(shell, edited=False):
    reply = shell.invoke("native_update_status", {"edited": edited, "busy": False})
    check("ok" in reply, f"native_update_status: {reply!r}")
    return reply["ok"]


def test_idle_countdown_runs_out_and_the_main_page_installs(env, shell_factory):
    work = tempfile.mkdtemp(prefix="lornavi-e2e-idle-")
    server = None
    shell = None
    try:
        server, marker, cert = serve_update(env, work)
        # Under its test switch the shell adds this to the display's idle time: the display counts
        # as idle for five minutes from the start.
        shell = shell_factory({"SSL_CERT_FILE": cert, "LORNAVI_TEST_IDLE_OFFSET": "300"})
        main = shell.request("GET", f"/session/{shell.session}/window")
        # The settings strip answers the restart request; it loads after the page itself.
        wait_until(lambda: shell.execute("return !!document.querySelector('details.desktop-settings')"),
                   "the settings strip")
        reply = shell.invoke("native_update_config", {"idleMinutes": 5, "postpone": False})
        check("ok" in reply, f"native_update_config: {reply!r}")
        check(shell.invoke("native_update_check", {}) == {"ok": None}, "native_update_check was refused")
        wait_until(lambda: update_status(shell)["phase"] == "ready", "the update to be ready", timeout=30)

        # The alert pop-up is open beside the main window (in the same web process) and listens
        # for the restart request too.
        _, popup = open_popup(shell)
        listen = ("window.__restarts = 0; window.__LORNAVI__.listen('update-restart-request', "
                  "() => { window.__restarts += 1; }).then(() => done(true), e => done(String(e)));")
        check(shell.execute_async(listen) is True, "the pop-up page could not listen")
        switch_to(shell, main)

        # The loop's ticks begin 30 s after the start; the first one starts the countdown. An
        # automatic call before it has run out is postponed.
        first = wait_until(lambda: update_status(shell)["countdown"], "the countdown to start", timeout=50,
                           interval=1)
        check(50 <= first <= 60, f"the countdown started at {first}")
        reply = shell.invoke("native_update_install", {"automatic": True, "edited": False, "busy": False})
        check(reply == {"error": "Restart postponed"}, f"an early automatic call: {reply!r}")
        # An edit cancels it; without edits it starts over at 60.
        wait_until(lambda: update_status(shell, edited=True)["countdown"] is None,
                   "the edit to cancel the countdown", timeout=15)
        wait_until(lambda: update_status(shell)["countdown"] == 60, "the countdown to start over", timeout=15)

        # Read every second while it runs out, and look into the pop-up between the reads. At 0
        # the restart request goes to the main page, which installs at once: the program ends
        # within the same tick, so the read after the last step finds it gone.
        seen = []
        deadline = time.monotonic() + 80
        while time.monotonic() < deadline:
            try:
                countdown = update_status(shell)["countdown"]
                switch_to(shell, popup)
                popup_requests = shell.execute("return window.__restarts")
                switch_to(shell, main)
            except (Failure, OSError) as e:
                # WebDriver loses the page as the program ends; anything else is a failure.
                try:
                    wait_until(lambda: not pid_alive(shell.pid), "the program to end", timeout=20)
                except Failure:
                    raise e from None
                break
            check(countdown is not None, f"the countdown was cancelled after {seen}")
            check(popup_requests == 0, "the pop-up page heard the restart request")
            seen.append(countdown)
            time.sleep(1)
        check(seen and seen[-1] <= 5, f"the program ended before the countdown ran out: {seen}")
        check(seen == sorted(seen, reverse=True) and len(set(seen)) >= 12,
              f"the countdown did not step down from 60: {seen}")
        # Only the main page's answer to the request installs (the pop-up may not, and the test
        # made no manual call): the installer runs unattended and the program exits with 0.
        check_installed_and_ended(shell, marker)
    finally:
        if shell is not None:
            shell.close()
        if server is not None:
            server.terminate()
            server.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


def press(shell, text):
    """Clicks the page's button with exactly this text."""
    found = shell.execute("const b = [...document.querySelectorAll('button')]"
                          ".find(b => b.textContent === arguments[0] && !b.disabled);"
                          "if (b) b.click(); return !!b;", text)
    check(found, f"no enabled button {text!r}")


def test_settings_strip_checks_postpones_and_installs_through_the_confirmation(env, shell_factory):
    work = tempfile.mkdtemp(prefix="lornavi-e2e-strip-")
    server = None
    shell = None
    try:
        server, marker, cert = serve_update(env, work)
        shell = shell_factory({"SSL_CERT_FILE": cert})
        prefs = os.path.join(shell.proc_env["XDG_CONFIG_HOME"], "dev.lornav.workspace", "updates.json")
        # The strip loads on demand, after the page itself.
        wait_until(lambda: shell.execute("return !!document.querySelector('details.desktop-settings')"),
                   "the settings strip")
        shell.execute("localStorage.setItem('lornav-language', 'en'); document.body.click();"
                      "document.querySelector('details.desktop-settings').open = true;")
        wait_until(lambda: shell.execute(
            "return !document.querySelector('.desktop-settings select').disabled"), "the first status")
        press(shell, "Check for updates")
        banner = wait_until(lambda: shell.execute(
            "const b = document.querySelector('aside.desktop-update-ready'); return b && b.textContent"),
            "the update banner", timeout=40)
        check("Available version 99.0.0 · Update downloaded and signature verified." in banner,
              f"banner {banner!r}")

        # The idle choice and the postponement are the shell's preferences, kept in updates.json.
        shell.execute("const s = document.querySelector('.desktop-settings select'); s.value = '30';"
                      "s.dispatchEvent(new Event('change', {bubbles: true}));")
        wait_until(lambda: os.path.exists(prefs) and '"idleMinutes":30' in open(prefs).read(),
                   "the idle choice in updates.json")
        asked = time.time()
        press(shell, "Later · postpone 12 hours")
        stored = wait_until(lambda: (lambda p: p if p["postponedUntil"] > 0 else None)(json.load(open(prefs))),
                            "the postponement in updates.json")
        check(stored["idleMinutes"] == 30 and abs(stored["postponedUntil"] - (asked + 12 * 3600)) < 120,
              f"updates.json {stored!r}")
        wait_until(lambda: "Automatic restart postponed until" in shell.execute(
            "return document.querySelector('aside.desktop-update-ready').textContent"), "the postponement line")
        check(shell.execute("return document.querySelector('aside.desktop-update-ready').textContent"
                            ".includes('Automatic restart in')") is False, "a countdown while postponed")

        # A manual installation goes through the confirmation and ends the program.
        press(shell, "Install ready update")
        wait_until(lambda: shell.execute("return !!document.querySelector('[role=group].desktop-update-confirm')"),
                   "the confirmation")
        try:
            press(shell, "Install and restart")
        except (Failure, OSError):
            pass  # the program may end before the click is answered
        check_installed_and_ended(shell, marker)
    finally:
        if shell is not None:
            shell.close()
        if server is not None:
            server.terminate()
            server.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


# ---- the account area ------------------------------------------------------------------------

def open_account(shell):
    """Shows the account page in English and waits for its sign-in form."""
    shell.execute("localStorage.setItem('lornav-language', 'en');"
                  "window.dispatchEvent(new Event('lornav-language-change'));"
                  "location.hash = '#/account';")
    wait_until(lambda: shell.execute(
        "return [...document.querySelectorAll('button')].some(b => b.textContent === 'Sign in' && !b.disabled)"),
        "the account page's sign-in form")


def page_shows(shell, text):
    return shell.execute("return document.body.innerText.includes(arguments[0])", text)


def handed_user(shell):
    """The user id of the session the page handed to the shell last (None for no session, False
    before any hand-over)."""
    return shell.execute("const h = window.__handovers; if (!h.length) return false;"
                         "const last = h[h.length - 1]; return last ? last.user_id : null;")


def press_labelled(shell, text):
    """Clicks the page's enabled button whose text, around its icon, is `text`."""
    found = shell.execute("const b = [...document.querySelectorAll('button')]"
                          ".find(b => b.textContent.trim() === arguments[0] && !b.disabled);"
                          "if (b) b.click(); return !!b;", text)
    check(found, f"no enabled button {text!r}")


def test_google_sign_in_opens_the_system_browser_and_the_deep_link_signs_in(env, shell):
    user_id, email = env.backend.make_user("google-desktop")
    env.backend.make_member(user_id)
    shell.execute(RECORD_HANDOVERS)
    open_account(shell)
    press(shell, "Continue with Google")
    [address] = wait_until(lambda: opened(shell), "the sign-in address to reach the system browser")
    parts = urllib.parse.urlsplit(address)
    query = dict(urllib.parse.parse_qsl(parts.query))
    check(f"{parts.scheme}://{parts.netloc}" == env.backend.origin and parts.path == "/auth/v1/authorize",
          f"the system browser was asked for {address!r}")
    check(query.get("provider") == "google" and query.get("redirect_to") == "lornavi-transport://auth"
          and query.get("code_challenge"), f"sign-in address {address!r}")
    check(shell.execute("return location.origin") == "lornavi://localhost",
          "the window left the app's pages for the sign-in")

    back = browser_sign_in(address, email)
    check(back.startswith("lornavi-transport://auth?code="), f"the browser was sent to {back!r}")
    check(shell.second_start(back) == 0, "the second start did not exit with 0")
    wait_until(lambda: page_shows(shell, email) and page_shows(shell, "Email confirmed"),
               "the page to show the signed-in account", timeout=20)
    check(shell.execute("return location.hash") == "#/account", "the page did not stay on #/account")
    wait_until(lambda: handed_user(shell) == user_id, "the page to hand the new session to the shell")


def test_sign_out_hands_the_shell_no_session(env, shell):
    user_id, email = env.backend.make_user("signout-desktop")
    env.backend.make_member(user_id)
    shell.execute(RECORD_HANDOVERS)
    open_account(shell)
    shell.execute("const set = (input, value) => {"
                  "  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);"
                  "  input.dispatchEvent(new Event('input', {bubbles: true})); };"
                  "set(document.querySelector('input[type=email]'), arguments[0]);"
                  "set(document.querySelector('input[type=password]'), arguments[1]);", email, PASSWORD)
    press(shell, "Sign in")
    wait_until(lambda: handed_user(shell) == user_id, "the page to hand its session to the shell")
    wait_until(lambda: page_shows(shell, "Email confirmed"), "the signed-in account")

    press_labelled(shell, "Sign out")
    wait_until(lambda: handed_user(shell) is None, "the page to take the session back from the shell")
    wait_until(lambda: shell.execute(
        "return [...document.querySelectorAll('button')].some(b => b.textContent === 'Sign in')"),
        "the sign-in form after signing out")
    check(shell.execute("return localStorage.getItem(arguments[0])", STORAGE_KEY) is None,
          "the page kept a session after signing out")
    live = env.backend.sql(f"select count(*) from auth.sessions where user_id = '{user_id}' and revoked_at is null")
    check(live == "0", f"{live} sessions of the user are still live at the backend")


# ---- the notifications tab -------------------------------------------------------------------

def test_notifications_tab_shows_web_push_unavailable_and_tests_the_popup(env, shell):
    user_id, email = env.backend.make_user("alert-tab")
    env.backend.make_member(user_id)
    page_sign_in(shell, env.backend, email)
    # The page reads the stored session and the language as it loads.
    shell.execute("localStorage.setItem('lornav-language', 'de');"
                  "location.hash = '#/account/notifications'; location.reload();")
    panel = wait_until(lambda: shell.execute(
        "const d = document.querySelector('.alert-settings details.web-push');"
        "return d && {texts: [...d.querySelectorAll('p')].map(p => p.textContent),"
        " buttons: d.querySelectorAll('button').length};"), "the web push panel of the tab", timeout=30)
    # The shell is no browser with push: the panel says so and offers nothing to switch on.
    unavailable = ("Web-Push ist hier nicht verf\u00fcgbar. Einen unterst\u00fctzten HTTPS-Browser verwenden; "
                   "iPhone/iPad erfordert das Hinzuf\u00fcgen der App zum Home-Bildschirm. "
                   "Der Desktop-Client nutzt eigene Mitteilungen.")
    check(unavailable in panel["texts"] and panel["buttons"] == 0, f"the web push panel shows {panel!r}")

    # The tab's test button raises the shell's own pop-up, in the page's language.
    main = shell.request("GET", f"/session/{shell.session}/window")
    bells = shell.bells()
    press(shell, "Ton und Mitteilung testen")
    wait_until(lambda: popup_mapped(shell), "the test alert's pop-up", timeout=8)
    expected = {"title": ALERT_TITLE, "body": "Neue Tour zugewiesen", "route": "#/account/notifications"}
    check(pending_alert(shell) == expected, f"pending alert {pending_alert(shell)!r}, expected {expected!r}")
    shown = popup_shows(shell, main, expected["body"])
    check(ALERT_TITLE in shown, f"the pop-up shows {shown!r}")
    switch_to(shell, main)
    failed = shell.execute("return [...document.querySelectorAll('.alert-settings [role=alert]')]"
                           ".map(e => e.textContent)")
    check(failed == [], f"the tab reports a failed test: {failed!r}")
    check(bells.rung == 1, f"the test alert rang {bells.rung} times")


# ---- deals -----------------------------------------------------------------------------------

# The demo data's organisations and deals (backend/seed): Beta's open conversation on Alfa's free
# tautliner, and Beta's road load booked with Alfa.
ALFA = "0a000000-0000-4000-8000-00000000000a"
BETA = "0b000000-0000-4000-8000-00000000000b"
OPEN_THREAD = "f0000000-0000-4000-8000-000000000001"
ROAD_DEAL = "f0000000-0000-4000-8000-000000000002"
ROAD_AGREEMENT = "f3000000-0000-4000-8000-000000000002"


def show_in_english(shell, hash_route):
    """Reloads the page in English at `hash_route` (the page reads its stored session as it
    loads) and waits for it."""
    shell.execute("localStorage.setItem('lornav-language', 'en'); location.hash = arguments[0]; location.reload();",
                  hash_route)
    time.sleep(0.5)
    wait_until(lambda: shell.execute("return document.readyState === 'complete' && !!window.__LORNAVI__"),
               "the reloaded page")


def test_message_alert_popup_opens_its_thread(env, shell):
    password = env.backend.demo()
    session = page_sign_in(shell, env.backend, "owner@alpha.test", password)
    user_id = session["user"]["id"]
    # The signed-in page on its conversations, drawn: it listens for the language by then, so its
    # own hand-over comes before the test's and in the same language.
    show_in_english(shell, f"#/account/messages?org={ALFA}")
    wait_until(lambda: shell.execute("return [...document.querySelectorAll('option')]"
                                     ".some(o => o.textContent === 'Choose a conversation')"),
               "the conversations", timeout=30)
    page_hands_over(shell, user_id, "en")
    main = shell.request("GET", f"/session/{shell.session}/window")
    reply = shell.invoke("set_alert_session", {"session": alert_session(session, env.backend.key, "en")})
    check(reply == {"ok": None}, f"set_alert_session: {reply!r}")
    shell.close_window()
    wait_until(lambda: not shell.mapped(), "the main window to hide")
    time.sleep(3)  # the feed's first walks after the hand-over record what is there already

    # Beta writes in the conversation; Alfa's owner hears of it on the desktop.
    body = f"Can the tautliner load on Friday morning? ({uuid.uuid4().hex[:8]})"
    beta = env.backend.password_session("owner@beta.test", password)
    env.backend.rpc(beta, "lq_send_message", {"p_thread": OPEN_THREAD, "p_org": BETA, "p_body": body})
    wait_until(lambda: popup_mapped(shell), "the message's pop-up", timeout=10)
    route = f"#/account/messages?org={ALFA}&resource={OPEN_THREAD}"
    alert = pending_alert(shell)
    expected = {"title": "Lornavi \u00b7 Transport", "body": "New private message", "route": route}
    check(alert == expected, f"pending alert {alert!r}")
    popup_shows(shell, main, expected["body"])
    shell.execute("[...document.querySelectorAll('button')].find(b => b.textContent.includes('Lornavi')).click()")
    wait_until(shell.mapped, "the open button to show the main window")
    switch_to(shell, main)
    wait_until(lambda: shell.execute("return location.hash") == route, "the main page to move to the thread")
    # The thread itself is open, with the new message in it.
    wait_until(lambda: page_shows(shell, body), "the thread with the new message", timeout=20)


def downloaded(folder, name):
    """The bytes of the complete file `name` in `folder`, or None while there is none."""
    try:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None
    # The engine writes into the empty file the shell reserved for it.
    return data or None


def test_deal_document_through_the_file_input_and_downloads_in_the_download_folder(env, shell):
    password = env.backend.demo()
    # The desktop names its own download folder (user-dirs.dirs): downloads go there.
    downloads = os.path.join(shell.dirs, "Preuzimanja")
    os.makedirs(downloads)
    os.makedirs(shell.proc_env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(shell.proc_env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Preuzimanja"\n')
    page_sign_in(shell, env.backend, "dispatcher@alpha.test", password)
    show_in_english(shell, f"#/account/messages?org={ALFA}&resource={ROAD_DEAL}")
    wait_until(lambda: page_shows(shell, "Download confirmation (.txt)"), "the booked road deal", timeout=30)

    # A freight document chosen through the file input reaches the backend, bytes and record.
    name = f"Packing list {uuid.uuid4().hex[:6]}.pdf"
    content = b"%PDF-1.4\n% packing list of the steel coils\n" + bytes(range(256)) + b"\n%%EOF\n"
    source = os.path.join(shell.dirs, name)
    with open(source, "wb") as f:
        f.write(content)
    chooser = find(shell, "//details[contains(@class, 'freight-documents')]//input[@type='file']",
                   "the documents' file input")
    shell.request("POST", f"/session/{shell.session}/element/{chooser}/value", {"text": source})
    click_button(shell, "Add private document")
    stored = wait_until(lambda: env.backend.sql(
        f"select owner_org || '|' || kind || '|' || size || '|' || path from public.lq_freight_documents"
        f" where thread_id = '{ROAD_DEAL}' and filename = '{name}'"), "the document's record", timeout=20)
    org, kind, size, path = stored.split("|")
    check((org, kind, int(size)) == (ALFA, "packing_list", len(content)) and path.startswith(ROAD_DEAL + "/")
          and path.endswith(".pdf"), f"the document was recorded as {stored!r}")
    alfa = env.backend.password_session("owner@alpha.test", password)
    req = urllib.request.Request(f"{env.backend.origin}/storage/v1/object/lornav-freight-documents/{path}",
                                 headers={"apikey": env.backend.key,
                                          "Authorization": f"Bearer {alfa['access_token']}"})
    with urllib.request.urlopen(req, timeout=30) as resp:
        check(resp.read() == content, "the stored object is not the chosen file")

    # Its download, and the booking confirmation's, land in the desktop's download folder.
    link = find(shell, f"//details[contains(@class, 'freight-documents')]//li[contains(., '{name}')]"
                       "//button[normalize-space()='Download document']", "the new document in the list")
    shell.request("POST", f"/session/{shell.session}/element/{link}/click", {})
    check(wait_until(lambda: downloaded(downloads, name), "the document in the download folder") == content,
          "the downloaded document differs from the chosen file")
    click_button(shell, "Download confirmation (.txt)")
    confirmation = wait_until(lambda: downloaded(downloads, f"lornav-agreement-{ROAD_AGREEMENT}.txt"),
                              "the booking confirmation in the download folder").decode("utf-8")
    lines = confirmation.split("\n")
    check(lines[1] == ROAD_AGREEMENT and "Steel coils Linz \u2192 Beograd" in lines,
          f"the confirmation reads {confirmation!r}")
    check(not os.path.exists(os.path.join(shell.dirs, "Downloads")), "a download went to ~/Downloads")


# ---- jobs ------------------------------------------------------------------------------------

ALFA_DRIVER = "a0000000-0000-4000-8000-000000000003"
DELIVERY_PHONE = "+381 21 555 0777"


def booked_road_load(backend, password):
    """A new road load of Beta's, offered on by Alfa and accepted by Beta, as the exchange's calls
    make it; returns (agreement, title)."""
    beta = backend.password_session("owner@beta.test", password)
    alfa = backend.password_session("dispatcher@alpha.test", password)
    title = f"Pallets Wien \u2192 Novi Sad {uuid.uuid4().hex[:6]}"
    day = lambda n: time.strftime("%Y-%m-%d", time.gmtime(time.time() + n * 86400))  # noqa: E731
    listing = backend.rpc(beta, "lq_publish_draft", {
        "p_id": str(uuid.uuid4()), "p_org": BETA, "p_kind": "cargo", "p_title": title,
        "p_origin": "Wien", "p_destination": "Novi Sad",
        "p_public": {"mode": "road", "service": "groupage", "categories": ["pallets"], "vehicleType": "van",
                     "customs": "non_customs", "customsParty": "carrier", "kg": 900, "pallets": 3,
                     "volumeM3": None, "space": None, "roadRequirements": None,
                     "askingPrice": {"amountMinor": 95000, "currency": "EUR", "paymentDays": 30},
                     "fromDate": day(2), "untilDate": day(5), "description": "Three pallets",
                     "originCountry": "AT", "originPostalCode": "1110", "destinationCountry": "RS",
                     "destinationPostalCode": "21000"},
        "p_private": {"origin": {"place": "Dock 3, Simmeringer Hauptstra\u00dfe 99", "country": "AT",
                                 "postalCode": "1110"},
                      "destination": {"place": "Hala 2, Industrijska zona", "country": "RS", "postalCode": "21000"},
                      "contactName": "Berta Owner", "contactPhone": "+49 89 555 0199",
                      "contactEmail": "owner@beta.test", "notes": ""}})
    thread = backend.rpc(alfa, "lq_open_thread", {"p_listing": listing, "p_org": ALFA})
    valid = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 48 * 3600))
    bid = backend.rpc(alfa, "lq_submit_bid", {
        "p_thread": thread, "p_previous": None, "p_amount": 95000, "p_currency": "EUR", "p_valid_until": valid,
        "p_terms": {"tax": "excluded", "paymentMethod": "bank", "paymentTrigger": "delivery", "paymentDays": 30,
                    "payer": "Beta Logistik GmbH", "payee": "Alfa Transport d.o.o.", "cashDetails": "",
                    "scope": "Door to door", "excluded": "", "notes": ""}})
    return backend.rpc(beta, "lq_accept_bid", {"p_bid": bid}), title


def dispatch(backend, password, agreement):
    """Alfa's dispatcher assigns the booking to Alfa's driver; returns the job's id and its stops'
    ids (pickup, delivery)."""
    alfa = backend.password_session("dispatcher@alpha.test", password)
    at = lambda hours: time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + hours * 3600))  # noqa: E731
    stop = lambda kind, address, phone: {"kind": kind, "site": "", "address": address,  # noqa: E731
                                         "contactName": "Prijem", "contactPhone": phone, "reference": "",
                                         "notes": ""}
    job = backend.rpc(alfa, "lq_dispatch_create", {
        "p_id": str(uuid.uuid4()), "p_agreement": agreement, "p_driver": ALFA_DRIVER,
        "p_payload": {"vehicle": {"label": "Sprinter", "plate": "NS 101-AA"}, "cargo": "Three pallets", "notes": "",
                      "startAt": at(1), "endAt": at(30), "timeZone": "Europe/Belgrade",
                      "stops": [stop("pickup", "1110 Wien, Dock 3 AT", "+43 1 555 0100"),
                                stop("delivery", "21000 Novi Sad, Hala 2 RS", DELIVERY_PHONE)]}})
    stops = backend.sql(f"select string_agg(id::text, ',' order by ordinal) from public.lq_job_stops"
                        f" where job_id = '{job}'").split(",")
    return job, stops


def job_point(backend, password, job):
    """The job's shared point as Beta's dispatcher (the other side) reads it."""
    beta = backend.password_session("dispatcher@beta.test", password)
    point = backend.rpc(beta, "lq_job_location", {"p_job": job})
    return {k: point.get(k) for k in ("sharing", "latitude", "longitude", "accuracy")}


def set_choice(shell, label, value):
    """Chooses `value` in the page's choice labelled `label`, as the user does."""
    found = shell.execute(
        "const l = [...document.querySelectorAll('label')].find(l => l.querySelector('span')?.textContent === arguments[0]);"
        "const s = l && l.querySelector('select'); if (!s) return false;"
        "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[1]);"
        "s.dispatchEvent(new Event('change', {bubbles: true})); return true;", label, value)
    check(found, f"no choice {label!r}")


def click_link(shell, text):
    """Clicks the next stop's link `text` through WebDriver, as the user does."""
    link = find(shell, f"//section[contains(@class, 'job-next')]//a[normalize-space()='{text}']", f"the {text} link")
    shell.request("POST", f"/session/{shell.session}/element/{link}/click", {})


def test_job_page_shares_the_test_position_opens_stops_outside_and_saves_the_receipt(env, make):
    password = env.backend.demo()
    agreement, title = booked_road_load(env.backend, password)
    job, (pickup, delivery) = dispatch(env.backend, password, agreement)
    # Through the backend: the pickup is done and the receiver has signed for the delivery.
    driver = env.backend.password_session("driver@alpha.test", password)
    env.backend.rpc(driver, "lq_job_action", {"p_job": job, "p_request": str(uuid.uuid4()), "p_version": 1,
                                              "p_action": "complete", "p_stop": pickup, "p_driver": None,
                                              "p_note": ""})
    receiver = f"Ivana Primalac {uuid.uuid4().hex[:4]}"
    evidence = str(uuid.uuid4())
    env.backend.rpc(driver, "lq_save_delivery_evidence", {
        "p_id": evidence, "p_job": job, "p_stop": delivery, "p_version": 2, "p_previous": None,
        "p_payload": {"receiverName": receiver, "condition": "received", "notes": "", "consent": True,
                      "strokes": [[[0.1, 0.5], [0.4, 0.3], [0.6, 0.6]], [[0.5, 0.7], [0.9, 0.4]]]}})

    shell = make(extra_env={"LORNAVI_TEST_POSITION": "45.2551,19.8452,18"})
    downloads = os.path.join(shell.dirs, "Downloads")
    os.makedirs(downloads)
    page_sign_in(shell, env.backend, "driver@alpha.test", password)
    show_in_english(shell, f"#/account/operations?org={ALFA}&resource={job}")
    wait_until(lambda: page_shows(shell, title) and page_shows(shell, "21000 Novi Sad, Hala 2 RS")
               and page_shows(shell, receiver), "the job's detail with its next stop and receipt", timeout=30)
    shell.execute("window.__stay = true;")
    here = shell.execute("return location.href")

    # The shell's position reaches the backend through the page's sharing.
    press_labelled(shell, "Share my location for this job")
    wait_until(lambda: page_shows(shell, "Sharing enabled"), "sharing to start")
    shared = {"sharing": True, "latitude": 45.2551, "longitude": 19.8452, "accuracy": 18}
    wait_until(lambda: job_point(env.backend, password, job) == shared, "the test position at the backend")

    # Navigation (with each navigation app) and the stop's phone go to the system's handler.
    expected = []
    for choice, address in [("external", "geo:0,0?q=21000%20Novi%20Sad%2C%20Hala%202%20RS"),
                            ("google", "https://www.google.com/maps/dir/?api=1&destination="
                                       "21000%20Novi%20Sad%2C%20Hala%202%20RS")]:
        set_choice(shell, "My navigation app", choice)
        click_link(shell, "Navigate")
        expected.append(address)
        wait_until(lambda: opened(shell) == expected, f"{address} to reach the system's handler")
    click_link(shell, "Call")
    expected.append("tel:" + DELIVERY_PHONE.replace(" ", ""))
    wait_until(lambda: opened(shell) == expected, "the stop's phone to reach the system's handler")
    time.sleep(1.0)  # a navigation that was let through has loaded by now
    check(shell.execute("return [location.href, window.__stay === true]") == [here, True],
          "the window left the job's page")
    check(len(window_handles(shell)) == 1, "a link opened a window")

    # The printable receipt lands in the download folder.
    press_labelled(shell, "Download printable acknowledgement")
    receipt = wait_until(lambda: downloaded(downloads, f"delivery-{evidence}-v1.html"),
                         "the receipt in the download folder").decode("utf-8")
    check(receiver in receipt and receipt.count("<path") == 2, f"the receipt reads {receipt[:400]!r}")

    # Hiding the window hides the page, which stops sharing: the backend holds no point.
    check(job_point(env.backend, password, job)["sharing"], "sharing ended before the window was hidden")
    shell.close_window()
    wait_until(lambda: not shell.mapped(), "the main window to hide")
    wait_until(lambda: shell.execute("return document.visibilityState") == "hidden", "the page to be hidden")
    stopped = {"sharing": False, "latitude": None, "longitude": None, "accuracy": None}
    wait_until(lambda: job_point(env.backend, password, job) == stopped, "sharing to stop at the backend")
    check(env.backend.sql(f"select count(*) from app.job_locations where job_id = '{job}'"
                          f" and recorded_at is not null") == "0", "a point of the job is still stored")


def test_job_dispatch_alert_popup_opens_the_job(env, shell):
    password = env.backend.demo()
    agreement, title = booked_road_load(env.backend, password)
    session = page_sign_in(shell, env.backend, "driver@alpha.test", password)
    # The driver's page on its jobs.
    show_in_english(shell, f"#/account/operations?org={ALFA}")
    wait_until(lambda: page_shows(shell, "Your assigned jobs."), "the driver's jobs", timeout=30)
    page_hands_over(shell, ALFA_DRIVER, "en")
    main = shell.request("GET", f"/session/{shell.session}/window")
    reply = shell.invoke("set_alert_session", {"session": alert_session(session, env.backend.key, "en")})
    check(reply == {"ok": None}, f"set_alert_session: {reply!r}")
    shell.close_window()
    wait_until(lambda: not shell.mapped(), "the main window to hide")
    time.sleep(3)  # the feed's first walks after the hand-over record what is there already

    job, _ = dispatch(env.backend, password, agreement)
    wait_until(lambda: popup_mapped(shell), "the dispatch's pop-up", timeout=10)
    route = f"#/account/operations?org={ALFA}&resource={job}"
    alert = pending_alert(shell)
    check(alert.get("body") == "New job assigned" and alert.get("route") == route
          and alert.get("title", "").startswith("Lornavi"), f"pending alert {alert!r}")
    popup_shows(shell, main, alert["body"])
    shell.execute("[...document.querySelectorAll('button')].find(b => b.textContent.includes('Lornavi')).click()")
    wait_until(shell.mapped, "the open button to show the main window")
    switch_to(shell, main)
    wait_until(lambda: shell.execute("return location.hash") == route, "the main page to move to the job")
    # The job itself is open, at its first stop.
    wait_until(lambda: page_shows(shell, title) and page_shows(shell, "1110 Wien, Dock 3 AT"),
               "the new job's detail", timeout=20)


TESTS = [
    (test_signed_in_session_is_handed_to_the_shell_from_the_main_window_only, []),
    (test_sign_in_returns_through_a_second_start, []),
    (test_popup_shows_the_pending_alert_and_opens_the_main_window, []),
    (test_activity_alert_reaches_the_popup_through_the_realtime_listener, []),
    (test_tokens_about_to_expire_are_refreshed_until_the_backend_refuses, []),
    # The account area.
    (test_google_sign_in_opens_the_system_browser_and_the_deep_link_signs_in, []),
    (test_sign_out_hands_the_shell_no_session, []),
    # The notifications tab.
    (test_notifications_tab_shows_web_push_unavailable_and_tests_the_popup, []),
    # Deals.
    (test_message_alert_popup_opens_its_thread, []),
    (test_deal_document_through_the_file_input_and_downloads_in_the_download_folder, []),
    # Jobs.
    (test_job_dispatch_alert_popup_opens_the_job, []),
]

# Tests that start their shells themselves (with their own environment and arguments).
OWN_SHELL_TESTS = [
    test_diagnostic_mode_writes_both_reports,
    test_update_installs_from_the_page_and_ends_the_program,
    test_settings_strip_checks_postpones_and_installs_through_the_confirmation,
    test_idle_countdown_runs_out_and_the_main_page_installs,
    test_job_page_shares_the_test_position_opens_stops_outside_and_saves_the_receipt,
]

# Most of its minute and a half the idle restart test waits for the update loop: the desktop tier
# runs it on a display of its own beside the tests that need no backend.
IDLE_RESTART_TESTS = [test_idle_countdown_runs_out_and_the_main_page_installs]


class Bells:
    """Counts the bells rung on the display (where the shell's alert sound ends up without a
    sound server) from its start on."""

    def __init__(self, probe):
        self.rung = 0
        self.proc = subprocess.Popen([probe, "bells"], stdout=subprocess.PIPE, text=True)
        check(self.proc.stdout.readline().strip() == "ready", "the bell listener did not start")
        threading.Thread(target=self._count, daemon=True).start()

    def _count(self):
        for line in self.proc.stdout:
            if line.strip() == "bell":
                self.rung += 1

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class BackendShell(Shell):
    def x11_titled(self, command, title):
        out = subprocess.run([self.env.probe, command, title], capture_output=True, text=True, timeout=10)
        if out.returncode != 0:
            raise Failure(f"x11 probe {command} {title!r} failed ({out.returncode}): {out.stderr.strip()}")
        return out.stdout.strip()

    def bells(self):
        """A bell counter that ends with this shell."""
        self._bells = getattr(self, "_bells", []) + [Bells(self.env.probe)]
        return self._bells[-1]

    def close(self):
        for bells in getattr(self, "_bells", []):
            bells.close()
        super().close()


def main():
    parser = arguments()
    parser.add_argument("--backend-url", required=True)
    parser.add_argument("--backend-data", required=True, help="the gateway's data folder (its keys)")
    parser.add_argument("--update-key", required=True, help="the secret key the shell's updates verify")
    parser.add_argument("--idle-restart", choices=["with", "only", "without"], default="with",
                        help="run the idle restart test with the others, alone, or not at all")
    env = parser.parse_args()
    env.update_key = os.path.abspath(env.update_key)
    env.backend = Backend(os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")),
                          env.backend_url, env.backend_data)
    if env.idle_restart == "only":
        return run_tests(env, [], BackendShell, IDLE_RESTART_TESTS, "idle restart desktop tests")
    own = [t for t in OWN_SHELL_TESTS if env.idle_restart == "with" or t not in IDLE_RESTART_TESTS]
    return run_tests(env, TESTS, BackendShell, own, "backend desktop tests")


if __name__ == "__main__":
    sys.exit(main())
