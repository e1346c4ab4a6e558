#!/usr/bin/env python3
"""Alert latency: an activity alert inserted for the signed-in user until the shell's pop-up page
has rendered it, against the sum of the floors of the path it takes, all measured in one run:
  (a) realtime: the insert until a bare websocket client, joined as the shell joins, has the
      change (the same inserts the shell receives);
  (b) feed: one alert feed request with the user's token, as the shell sends it;
  (c) pop-up: a test alert asked for in the main page until the pop-up page has rendered it
      (the path --diagnose-alert measures, timed in the pages).
End points are wall-clock times on this machine: the database's clock at the insert and Date.now()
in the pop-up page two animation frames after the alert's text changed (the moment at which the
page acknowledges a rendered test alert).

Each round makes one new row (new id, newest created_at), waits for it on the screen, then raises
a test alert (so that the next row changes the shown text again) and sends one feed request.
Before that, the first alert of a fresh shell: FIRST_ALERT_SHELLS shells, each signed in, get one
inserted row once the feed's polls after sign-in are over (so that, as in the rounds, its
one-second gap holds no poll back), which creates the pop-up window; the time runs from the
insert until the pop-up page's mark of the rendered alert (two animation frames after it, as
above). Its median is set against the median insert to rendered of the later alerts.

Rounds are a few seconds apart: the feed's one-second gap never holds a poll back and its 20 s
timer never fires between them. Before each alert the pop-up is hidden (dismissed), the state in
which an alert usually finds it; --popup visible keeps it on the screen instead."""

import json
import os
import shutil
import tempfile
import time

from common import (bench_arguments, run_benchmark, POPUP_PROBE, BenchEnv, Failure, RealtimeClient, Shell, check, feed_request_ms, median,
                    signed_in_world, switch_to, wait_until, window_handles)

TEST_TITLE = "Lornavi \u00b7 Demo / Test"
FEED_TITLE = "Lornavi \u00b7 Transport"
# Activity kinds in turn, so that consecutive feed alerts differ in their text too.
KINDS = ("bid", "message", "listing", "service", "job_message")
ROUND_SPACING_S = 3.0
WARM_UP_ROUNDS = 2
# Fresh shells for the first alert: the median of five holds still between runs where one shell's
# figure moves by hundreds of milliseconds.
FIRST_ALERT_SHELLS = 5
# From the session handed over to the first alert's insert: the feed's polls after sign-in are
# over by then, even on a busy machine (its second poll comes about 1.2 s after the hand-over).
FIRST_ALERT_QUIET_S = 5.0
# The pop-up page's performance mark of an alert it has put on the screen (detail: the title).
RENDERED_MARK = "lornav-alert-rendered"


class Run:
    def __init__(self, env, shell, handles, session, user_id, org_id, popup_mode):
        self.env = env
        self.shell = shell
        self.main_handle, self.popup_handle = handles
        self.session = session
        self.user_id = user_id
        self.org_id = org_id
        self.hidden = popup_mode == "hidden"
        self.seen = 0

    def probe_entries(self):
        return self.shell.execute("return window.__alertProbe.slice(arguments[0])", self.seen)

    def wait_for_render(self, title):
        """The probe's entry for the next shown alert whose title is `title`."""
        def next_entry():
            for entry in self.probe_entries():
                self.seen += 1
                if entry["text"].startswith(title + "\n"):
                    return entry
            return None
        return wait_until(next_entry, f"the pop-up to render {title!r}", timeout=30, interval=0.1)

    def hide_popup(self):
        if self.hidden:
            check(self.shell.invoke("dismiss_alert", {}) == {"ok": None}, "dismiss_alert was refused")
            time.sleep(0.4)

    def insert_alert(self, n):
        kind = KINDS[n % len(KINDS)]
        row = self.env.backend.sql(
            "insert into public.lq_activity_alerts (user_id, org_id, kind, resource_id) "
            f"values ('{self.user_id}', '{self.org_id}', '{kind}', 'bench-{n}') "
            "returning id::text || ' ' || (extract(epoch from clock_timestamp()) * 1000)::text")
        row_id, committed = row.split()
        return row_id, float(committed)

    def round(self, n, realtime):
        started = time.monotonic()
        self.hide_popup()
        row_id, committed_ms = self.insert_alert(n)
        shown = self.wait_for_render(FEED_TITLE)
        arrived = wait_until(lambda: realtime.arrivals.get(row_id), "the bare client to get the change")
        result = {"end_to_end": shown["painted"] - committed_ms, "end_to_end_dom": shown["dom"] - committed_ms,
                  "end_to_end_event": shown["event"] - committed_ms, "realtime": arrived * 1000.0 - committed_ms}
        # The feed's preference request of this alert is done before the next step.
        time.sleep(0.8)
        self.hide_popup()
        # Asked from the main page, as the alert settings ask for it: the pop-up page is as idle
        # as when a feed alert reaches it.
        switch_to(self.shell, self.main_handle)
        asked = self.shell.execute_async(
            "const at = Date.now(); window.__LORNAVI__.invoke('test_alert', {language: 'en'})"
            ".then(() => done(at), e => done({error: String(e)}));")
        switch_to(self.shell, self.popup_handle)
        check(isinstance(asked, (int, float)), f"test_alert: {asked!r}")
        rendered = self.wait_for_render(TEST_TITLE)
        result["popup"] = rendered["painted"] - asked
        result["popup_dom"] = rendered["dom"] - asked
        result["popup_event"] = rendered["event"] - asked
        result["feed"] = feed_request_ms(self.env.backend.origin, self.env.backend.key,
                                         self.session["access_token"])
        rest = ROUND_SPACING_S - (time.monotonic() - started)
        if rest > 0:
            time.sleep(rest)
        return result


def first_alert_ms(env, n):
    """Insert to rendered of the first alert of a fresh, signed-in shell (it creates the pop-up)."""
    shell = Shell(env, [])
    try:
        main_handle = shell.request("GET", f"/session/{shell.session}/window")
        session, user_id, org_id = signed_in_world(env, shell)
        # After the session is handed over the feed polls at once (its priming poll) and again
        # when the listener's join wakes it, a second later since polls are kept a second apart;
        # an alert inserted within a second of either would wait out that gap. Like the later
        # rounds, the first alert is inserted when the gap holds nothing back.
        time.sleep(FIRST_ALERT_QUIET_S)
        check(window_handles(shell) == [main_handle], "a pop-up window before the first alert")
        run = Run(env, shell, (main_handle, None), session, user_id, org_id, "visible")
        _, committed_ms = run.insert_alert(n)
        popup = wait_until(lambda: next((h for h in window_handles(shell) if h != main_handle), None),
                           "the pop-up window", timeout=30, interval=0.05)
        switch_to(shell, popup)
        page = wait_until(lambda: shell.execute(
            "const m = performance.getEntriesByName(arguments[0]).find(e => e.detail === arguments[1]);"
            "return m ? [performance.timeOrigin, m.startTime] : null;", RENDERED_MARK, FEED_TITLE),
            "the pop-up to render the first alert", timeout=30, interval=0.1)
        origin, rendered = page
        # The page's time origin is the start of its load, right after the window was made.
        return {"total": origin + rendered - committed_ms, "to_window": origin - committed_ms,
                "page": rendered, "timeline": shell.execute(PAGE_TIMELINE)}
    finally:
        shell.close()


# Where the pop-up page's load spent its time, from its own performance timeline (ms since the
# page's time origin): the document, each fetched file, the paints and the page's marks.
PAGE_TIMELINE = """
const out = [];
const nav = performance.getEntriesByType('navigation')[0];
if (nav) for (const k of ['responseStart', 'responseEnd', 'domInteractive', 'domContentLoadedEventEnd', 'loadEventEnd'])
  out.push(['document ' + k, nav[k]]);
for (const r of performance.getEntriesByType('resource'))
  out.push([r.name.replace(/^.*\\/assets\\//, '') + ' (' + r.fetchStart.toFixed(1) + ' to)', r.responseEnd]);
for (const p of performance.getEntriesByType('paint')) out.push([p.name, p.startTime]);
for (const m of performance.getEntriesByType('mark')) out.push(['mark ' + m.name, m.startTime]);
out.sort((a, b) => a[1] - b[1]);
return out;
"""


def diagnostic_samples(path):
    try:
        with open(path) as f:
            return json.load(f).get("popupRenderLatencyMs") or []
    except (OSError, ValueError):
        return []


def main():
    parser = bench_arguments()
    parser.add_argument("--samples", type=int, default=20)
    parser.add_argument("--popup", choices=("hidden", "visible"), default="hidden")
    a = parser.parse_args()
    env = BenchEnv(a.shell, a.probe, a.backend_url, a.backend_data)

    firsts = [first_alert_ms(env, n) for n in range(FIRST_ALERT_SHELLS)]

    work = tempfile.mkdtemp(prefix="lornavi-bench-alerts-")
    report = os.path.join(work, "diagnostic.json")
    os.environ["LORNAV_DIAGNOSTIC_REPORT"] = report
    shell = realtime = None
    try:
        # The shell's own diagnostic shows two test alerts right after the start (the first
        # creates the pop-up window).
        shell = Shell(env, ["--diagnose-alert"])
        main_handle = shell.request("GET", f"/session/{shell.session}/window")
        # On a loaded machine the first acknowledgement can come after the second test alert
        # was asked for; it then takes that alert's start and the second acknowledgement records
        # nothing, so one sample is all there will be.
        try:
            own = wait_until(lambda: (lambda s: s if len(s) >= 2 else None)(diagnostic_samples(report)),
                             "the shell's diagnostic report", timeout=20)
        except Failure:
            own = wait_until(lambda: diagnostic_samples(report), "the shell's diagnostic report", timeout=10)
        # Signing in changes the alert owner, which drops an alert still on its way: only now.
        session, user_id, org_id = signed_in_world(env, shell)
        popup = wait_until(lambda: [h for h in window_handles(shell) if h != main_handle], "the pop-up page")[0]
        switch_to(shell, popup)
        wait_until(lambda: shell.execute("return document.readyState === 'complete' && !!window.__LORNAVI__"),
                   "the pop-up page and its bridge")
        shell.execute(POPUP_PROBE)
        realtime = RealtimeClient(env.backend.origin, env.backend.key, session["access_token"], user_id)
        time.sleep(2.0)  # the shell's listener has joined and the feed has had its priming poll

        run = Run(env, shell, (main_handle, popup), session, user_id, org_id, a.popup)
        for n in range(WARM_UP_ROUNDS):
            run.round(n, realtime)
        results = [run.round(WARM_UP_ROUNDS + n, realtime) for n in range(a.samples)]
    finally:
        if realtime is not None:
            realtime.close()
        if shell is not None:
            shell.close()
        os.environ.pop("LORNAV_DIAGNOSTIC_REPORT", None)
        shutil.rmtree(work, ignore_errors=True)

    def m(key):
        return median([r[key] for r in results])

    def spread(key):
        values = [r[key] for r in results]
        return f"min {min(values):.1f}, max {max(values):.1f}"

    floors = m("realtime") + m("feed") + m("popup")
    total = m("end_to_end")
    ratio = total / floors if floors > 0 else float("inf")
    print(f"alert latency ({a.samples} alerts, medians; pop-up {a.popup} before each alert)")
    print(f"  floor (a) realtime delivery to a bare client: {m('realtime'):.1f} ms ({spread('realtime')})")
    print(f"  floor (b) one alert feed request:             {m('feed'):.1f} ms ({spread('feed')})")
    print(f"  floor (c) pop-up render of a pending alert:   {m('popup'):.1f} ms ({spread('popup')}; "
          f"event in the page {m('popup_event'):.1f} ms, DOM change {m('popup_dom'):.1f} ms)")
    print(f"  sum of the floors:                            {floors:.1f} ms")
    print(f"  insert to rendered in the pop-up:             {total:.1f} ms ({spread('end_to_end')}; "
          f"event in the page {m('end_to_end_event'):.1f} ms, DOM change {m('end_to_end_dom'):.1f} ms)")
    print(f"  ratio {ratio:.2f} (goal <= 1.5)")
    dom_floors = m("realtime") + m("feed") + m("popup_dom")
    print(f"  for information, the same up to the DOM change (no wait for frames): {m('end_to_end_dom'):.1f} ms "
          f"against {dom_floors:.1f} ms, ratio {m('end_to_end_dom') / dom_floors:.2f}")
    first = median([f["total"] for f in firsts])
    print(f"  first alert of a fresh shell (creates the pop-up), insert to rendered: {first:.1f} ms "
          f"(median of {FIRST_ALERT_SHELLS} shells, min {min(f['total'] for f in firsts):.1f}, "
          f"max {max(f['total'] for f in firsts):.1f}; insert to the pop-up page's load "
          f"{median([f['to_window'] for f in firsts]):.1f} ms, its load to rendered "
          f"{median([f['page'] for f in firsts]):.1f} ms); "
          f"ratio to a later alert's {total:.1f} ms: {first / total:.2f} (goal <= 4)")
    print(f"  for information, the shell's own --diagnose-alert figures: {own} ms "
          f"(the first creates the pop-up window)")
    if os.environ.get("BENCH_ALERTS_VERBOSE"):
        for f in firsts:
            print(f"    first alert: insert to the page's load {f['to_window']:.1f} ms, then")
            for name, at in f["timeline"]:
                print(f"      {at:8.1f} ms  {name}")
        for r in results:
            print("   ", {k: round(v, 1) for k, v in r.items()})
    return 1 if ratio > 1.5 or first / total > 4 else 0


if __name__ == "__main__":
    run_benchmark(main, "latency")
