#!/usr/bin/env python3
"""Idle CPU: a signed-in shell with no alerts (the alert feed polling, the realtime listener
joined and beating), the main window closed to the tray as a user leaves it. CPU time of the
shell process (utime + stime of all its threads) over the window, as a share of one core, against
a budget of 1 %. The WebKit helper processes are printed beside it for information.

At the end one alert is inserted and must reach the pop-up, so a shell whose services had died
cannot pass for an idle one."""

import os
import time

from common import (bench_arguments, run_benchmark, BenchEnv, Failure, Shell, process_ticks, signed_in_world, wait_until, web_processes,
                    window_handles)

SETTLE_S = 10.0
BUDGET_PERCENT = 1.0


def main():
    parser = bench_arguments()
    parser.add_argument("--seconds", type=float, default=300.0)
    parser.add_argument("--main-window", choices=("tray", "shown"), default="tray")
    a = parser.parse_args()
    env = BenchEnv(a.shell, a.probe, a.backend_url, a.backend_data)
    tick = os.sysconf("SC_CLK_TCK")

    shell = None
    try:
        shell = Shell(env, [])
        main_handle = shell.request("GET", f"/session/{shell.session}/window")
        _, user_id, org_id = signed_in_world(env, shell)
        if a.main_window == "tray":
            # Closed from its title bar, the window only hides; the program stays in the tray.
            shell.close_window()
            wait_until(lambda: not shell.mapped(), "the main window to hide")
        time.sleep(SETTLE_S)

        helpers = web_processes(shell.pid)
        before = process_ticks(shell.pid)
        helper_before = {pid: process_ticks(pid) for pid, _ in helpers}
        started = time.monotonic()
        time.sleep(a.seconds)
        elapsed = time.monotonic() - started
        used = process_ticks(shell.pid) - before
        helper_used = {}
        for pid, name in helpers:
            try:
                helper_used[(pid, name)] = process_ticks(pid) - helper_before[pid]
            except OSError:
                helper_used[(pid, name)] = None

        # The services were alive all along: a new alert still reaches the pop-up.
        env.backend.sql("insert into public.lq_activity_alerts (user_id, org_id, kind) "
                        f"values ('{user_id}', '{org_id}', 'bid')")
        wait_until(lambda: [h for h in window_handles(shell) if h != main_handle],
                   "an alert inserted after the idle window to reach the pop-up", timeout=25)
    finally:
        if shell is not None:
            shell.close()

    percent = used / tick / elapsed * 100.0
    print(f"idle CPU of a signed-in shell ({elapsed:.0f} s, main window {a.main_window}, no alerts)")
    print(f"  shell process: {used / tick:.2f} s CPU = {percent:.3f} % of one core, "
          f"ratio {percent / BUDGET_PERCENT:.2f} to the {BUDGET_PERCENT:g} % budget (goal <= 1)")
    for (pid, name), ticks in sorted(helper_used.items()):
        figure = "ended" if ticks is None else f"{ticks / tick:.2f} s CPU = {ticks / tick / elapsed * 100.0:.3f} %"
        print(f"  for information, {name} ({pid}): {figure}")
    return 1 if percent > BUDGET_PERCENT else 0


if __name__ == "__main__":
    run_benchmark(main, "idle")
