#!/usr/bin/env python3
"""A pulled serial line, as a person meets it: the scale's adapter goes away while the silo
window polls; one box tells it; the adapter comes back and polling resumes with no key or
click; then the same with the silo window closed and "Keep monitoring while the silo window
is closed" on, and the log only ever holds the scale's weights."""
import os
import signal
import subprocess

import dbfread

import granolux_e2e as e2e

WEIGHTS = {1: 5000, 2: 7500}


def start_sim(s, run):
    """The simulator behind the line's path, its requests logged to a file of this run."""
    log = os.path.join(s.work, "requests-%d.log" % run)
    cmd = [s.sim, "--link", s.line, "--log", log]
    for n, w in WEIGHTS.items():
        cmd += ["--silo", "0%d:%d:0" % (n, w)]
    p = s.start(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s.check(e2e.wait_until(lambda: os.path.exists(s.line), 20), "the line is there again (run %d)" % run)
    return p, log


def requests(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [l.strip() for l in f if l.strip().startswith("[")]


def boxes(s):
    return s.xdo("search", "--onlyvisible", "--name", "^Error$").split()


with e2e.Session() as s:
    lines = e2e.gedge_registry(s.line, WEIGHTS)
    lines.append('"KeepMonitoring"=dword:00000001')
    s.write_registry(lines)
    s.create_log()
    sim, log = start_sim(s, 0)
    main = s.start_program()
    silo = s.view_silos(main)
    s.check(e2e.wait_until(lambda: len(requests(log)) >= 4, 20), "the silos are polled")

    for run, window_open in ((1, True), (2, False)):
        if not window_open:
            s.key(silo, "alt+F4")
            s.check(s.gone("SILOS 1 to 4"), "closing the silo window hides it")
            polled = len(requests(log))
            s.check(e2e.wait_until(lambda: len(requests(log)) >= polled + 4, 20),
                    "polling goes on behind the closed window")
        # The adapter is pulled.
        sim.send_signal(signal.SIGTERM)
        sim.wait(10)
        box = e2e.wait_until(lambda: boxes(s), 20)
        s.check(box is not None and len(box) == 1, "the lost line is told in one box (run %d)" % run)
        if box:
            s.key(box[0], "Return")
            s.check(s.gone("Error"), "the box closes")
        # Plugged in again: nobody touches the program.
        sim, log = start_sim(s, run)
        s.check(e2e.wait_until(lambda: len(requests(log)) >= 4, 30),
                "polling resumes by itself (run %d)" % run)
        s.check(not boxes(s), "no second box for the same outage (run %d)" % run)
        s.check(("SILOS 1 to 4" in s.visible_titles()) == window_open,
                "the silo window is as the user left it (run %d)" % run)

    records = e2e.wait_until(lambda: s.log_records(), 20)
    s.check(records, "the log holds records (%s)" % records)
    wrong = [r for r in dbfread.DBF(s.log_table)
             if int(r["Silo"]) not in WEIGHTS or r["weight"].strip() != str(WEIGHTS[int(r["Silo"])])]
    s.check(not wrong, "every record holds the scale's weight of its silo (%d wrong)" % len(wrong))
    s.exit_program(main)
