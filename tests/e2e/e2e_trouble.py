#!/usr/bin/env python3
"""Trouble an unattended site must tell, chosen in the options to be sent through the command:
the scale falls silent on an open line (the status says "no answer since hh:mm:ss", the event
list has it with its time, the command is run once the silence lasts), then answers again;
the disk of LOG.DBF fills up (a small tmpfs, where the case may mount one): the log row says "cannot write since hh:mm:ss: <reason>" until a write succeeds,
and the event list and the command have it, and its end."""
import os
import re
import signal
import stat
import subprocess

import granolux_e2e as e2e

WEIGHTS = {n: 1000 * n for n in range(1, 9)}
TIME = r"\d\d:\d\d:\d\d"


def sent(record, kind):
    if not os.path.exists(record):
        return []
    with open(record) as f:
        return [l for l in f.read().splitlines() if l.startswith(kind + "|")]


with e2e.Session() as s:
    site = os.path.join(s.work, "site")
    os.mkdir(site)
    mounted = os.geteuid() == 0 and subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", site],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    try:
        s.log_table = os.path.join(site, "LOG.DBF")
        record = os.path.join(s.work, "sent.txt")
        script = os.path.join(s.work, "alarm-command")
        with open(script, "w") as f:
            f.write("#!/bin/sh\necho \"$GRANOLUX_EVENT|$GRANOLUX_EVENT_TEXT\" >> '%s'\n" % record)
        os.chmod(script, stat.S_IRWXU)
        reg = e2e.gedge_registry(s.line, WEIGHTS)
        reg += ['"SendLineLost"=dword:00000001', '"SendScaleSilent"=dword:00000001',
                '"SendLogFailing"=dword:00000001', '"AlarmCommandEnabled"=dword:00000001',
                '"AlarmCommand"="%s"' % script, '"AlarmArgumentCount"=dword:00000000']
        s.write_registry(reg)
        s.create_log()
        s.start_scale(WEIGHTS)
        sim = s.procs[-1]
        # The silence is sent after 2 s here rather than the option's minutes.
        main = s.start_status_driver("--silence-ms", "2000", "--alarm-gap-ms", "500", cwd=site)
        silo = s.view_silos(main)
        s.until_status("the line reads connected", lambda l, r: l.get("laLine", "").startswith("connected on "))
        s.until_status("every silo has a fresh reading",
                       lambda l, r: len(r["silo"]) == 8 and all(row[5] == "fresh" for row in r["silo"]))

        # The scale falls silent (stopped, its line left open), then answers again.
        sim.send_signal(signal.SIGSTOP)
        s.until_status("the line says since when no silo has answered",
                       lambda l, r: re.match("no answer since %s on " % TIME, l.get("laLine", "")), 40)
        s.until_status("the event list has the silence with its time",
                       lambda l, r: any(e[1] == "scale-silent" and re.match(TIME, e[0]) for e in r["event"]), 60)
        s.check(e2e.wait_until(lambda: sent(record, "scale-silent"), 20), "the silence is sent through the command")
        sim.send_signal(signal.SIGCONT)
        s.until_status("the scale answers again", lambda l, r: l.get("laLine", "").startswith("connected on "), 40)
        s.until_status("the event list has its answer",
                       lambda l, r: any(e[1] == "scale-answering" for e in r["event"]))
        s.check(e2e.wait_until(lambda: sent(record, "scale-answering"), 20), "and so does the command")

        # The disk fills up.
        filler = os.path.join(site, "filler")
        if not mounted:
            print("skip the full disk: no tmpfs may be mounted here")
        else:
            fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o644)
            try:
                while True:
                    os.write(fd, b"\0" * 4096)
            except OSError:
                pass
            finally:
                os.close(fd)
            reason = "No space left on device"
            s.until_status("the log row says since when it cannot be written, and why",
                           lambda l, r: re.match("cannot write since %s: %s" % (TIME, reason), l.get("laLog", "")), 90)
            s.until_status("the event list has the failing write",
                           lambda l, r: any(e[1] == "log-write-failed" and reason in e[3] for e in r["event"]))
            s.check(e2e.wait_until(lambda: sent(record, "log-write-failed"), 20), "the failing log is sent through the command")
            # The exception box, named as the program is (the driver here).
            box = s.window(os.path.basename(s.granolux), 20)
            s.check(box is not None, "one box tells the failure (%s)" % s.visible_titles())
            if box:
                s.key(box, "Return")
            os.remove(filler)
            s.until_status("once a record is written the log row counts records again",
                           lambda l, r: re.match(r"\d+ records, the last at ", l.get("laLog", "")), 30)
            s.until_status("the event list has the log written again",
                           lambda l, r: any(e[1] == "log-written" for e in r["event"]))
            s.check(e2e.wait_until(lambda: sent(record, "log-written"), 20), "and the command is told")
        s.check(s.app.poll() is None, "the program is still running")
        s.exit_program(main)
    finally:
        s.cleanup()
        if mounted:
            subprocess.run(["umount", "-l", site])
