#!/usr/bin/env python3
"""An alarm command that misbehaves: it prints a 4 KB line without spaces and 50 MB more, then
runs `sleep 60; touch X` in its shell. The main window keeps its size and the status one
line; at the time limit (shortened here by the driver) the whole process group is ended: no
process of it is left and X is never made."""
import os
import stat
import time

import granolux_e2e as e2e


def group_members(pgid):
    """Processes whose process group is pgid."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[2]) == pgid:
            found.append(int(entry))
    return found


with e2e.Session() as s:
    made = os.path.join(s.work, "X")
    pidfile = os.path.join(s.work, "command.pid")
    script = os.path.join(s.work, "alarm-command")
    with open(script, "w") as f:
        f.write("#!/bin/sh\necho $$ > '%s'\n"
                "head -c 4096 /dev/zero | tr '\\0' x; echo\n"
                "head -c 50000000 /dev/zero | tr '\\0' y\n"
                "sh -c \"sleep 60; touch '%s'\"\n" % (pidfile, made))
    os.chmod(script, stat.S_IRWXU)
    reg = e2e.gedge_registry(s.line, {2: 1200})
    reg += ['"Silo2AlarmEnabled"=dword:00000001', '"Silo2LowLevel"="3000"',
            '"AlarmCommandEnabled"=dword:00000001', '"AlarmCommand"="%s"' % script,
            '"AlarmArgumentCount"=dword:00000000']
    s.write_registry(reg)
    s.create_log()
    s.start_scale({2: 1200})
    main = s.start_status_driver("--command-limit-ms", "4000")
    # The size once the window manager has settled it: the same for a second.
    seen = {"size": None, "since": 0.0}

    def settled():
        size = s.status()[0].get("window")
        if size != seen["size"]:
            seen.update(size=size, since=time.monotonic())
        return size and time.monotonic() - seen["since"] >= 1.0

    s.check(e2e.wait_until(settled, 30), "the main window's size settles")
    size = seen["size"]
    silo = s.view_silos(main)
    s.check(e2e.wait_until(lambda: os.path.exists(pidfile) and open(pidfile).read().endswith("\n"), 30),
            "the alarm ran the command")
    group = int(open(pidfile).read())
    s.check(e2e.wait_until(lambda: len(group_members(group)) >= 2, 20),
            "the command and its child share the command's own process group")
    s.until_status("the command is killed at its time limit, its output's first line in the status",
                   lambda l, rows: "killed: still running at its time limit: xxxx" in l.get("laAlarmActions", ""))
    labels = s.status()[0]
    s.check(len(labels["laAlarmActions"]) < 400, "the status keeps one short line (%d characters)"
            % len(labels["laAlarmActions"]))
    s.check(labels["window"] == size, "the main window keeps its size (%s, was %s)" % (labels["window"], size))
    s.check(e2e.wait_until(lambda: not group_members(group), 10) is not None,
            "nothing of the command's group is left (%s)" % group_members(group))
    s.check(not os.path.exists(made), "the child was ended with it: X is never made")
    for box in s.xdo("search", "--onlyvisible", "--name", "^Error$").split():
        s.key(box, "Return")
    s.exit_program(main)
