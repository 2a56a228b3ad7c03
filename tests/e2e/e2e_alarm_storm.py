#!/usr/bin/env python3
"""A re-arm storm, as a site left alone meets it: with "Re-arm" on, four silos swing round
their low level over and over. Each silo has at most one alarm box, updated in place (no box
opens inside another); the command runs once per silo in the minute and the rest are counted
in the status; every alarm is in the list and the event list; the program lives on and
exits cleanly. (The ten-minute run with the memory watched is bench/alarms.)"""
import os
import stat

import granolux_e2e as e2e

SILOS = (1, 2, 3, 4)

with e2e.Session() as s:
    record = os.path.join(s.work, "commands.txt")
    script = os.path.join(s.work, "alarm-command")
    with open(script, "w") as f:
        f.write("#!/bin/sh\necho \"$GRANOLUX_EVENT $GRANOLUX_SILO $GRANOLUX_HELD_BACK\" >> '%s'\n" % record)
    os.chmod(script, stat.S_IRWXU)

    reg = e2e.gedge_registry(s.line, {n: 0 for n in SILOS}, interval_hex="9a,99,99,99,99,99,b9,3f")
    for n in SILOS:
        reg += ['"Silo%dAlarmEnabled"=dword:00000001' % n, '"Silo%dLowLevel"="5000"' % n]
    reg += ['"AlarmRearm"=dword:00000001', '"AlarmRearmMarginPercent"="5"',
            '"AlarmCommandEnabled"=dword:00000001', '"AlarmCommand"="%s"' % script,
            '"AlarmArgumentCount"=dword:00000000']
    s.write_registry(reg)
    s.create_log()
    # Each silo runs 0 -> 10000 -> 0 in a second: below 5000 and above 5250 at random reads.
    sims = []
    for n in SILOS:
        sims += ["--silo", "0%d:%d:20000:10000" % (n, 1000 * n)]
    s.start_scale({}, *sims)
    main = s.start_status_driver()
    silo = s.view_silos(main)

    s.until_status("a storm of alarms: twenty and more in the list",
                   lambda l, rows: len(rows["alarm"]) >= 20, 90)
    boxes = s.xdo("search", "--onlyvisible", "--name", "^Error$").split()
    s.check(1 <= len(boxes) <= len(SILOS), "at most one alarm box per silo (%d open)" % len(boxes))
    with open(record) as f:
        runs = f.read().splitlines()
    s.check(1 <= len(runs) <= len(SILOS),
            "the command ran at most once per silo in the minute (%d runs: %s)" % (len(runs), runs))
    s.check(all(r.startswith("alarm ") for r in runs), "each run is told it is an alarm (%s)" % runs)
    s.until_status("the status counts the alarms held back",
                   lambda l, rows: " held back since " in l.get("laAlarmActions", ""))
    s.until_status("the event list has the alarms with their times",
                   lambda l, rows: len([e for e in rows["event"] if e[1] == "alarm" and e[0]]) >= 10)
    s.check(s.app.poll() is None, "the program is still running")
    for box in s.xdo("search", "--onlyvisible", "--name", "^Error$").split():
        s.key(box, "Return")
    s.exit_program(main)
