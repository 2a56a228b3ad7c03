#!/usr/bin/env python3
"""The main window's status of an unattended site: the scale line, the last reading, the log
and the overview of all eight silos, read back from the widgets; a low-level alarm that shows
its box, lands in the alarm list, runs the site's command with the alarm's values, is
acknowledged, re-arms as the silo fills again and fires once more; the Options and Line
Monitor windows reached from the main window."""
import os
import stat

import granolux_e2e as e2e


read_dump = e2e.read_status
until = e2e.until_status


with e2e.Session() as s:
    record = os.path.join(s.work, "alarms.txt")
    script = os.path.join(s.work, "alarm-command")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nprintf '%s|%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" \"$4\" >> '" + record + "'\n")
    os.chmod(script, stat.S_IRWXU)

    weights = {1: 5000, 2: 3600, 3: 2500}
    reg = e2e.gedge_registry(s.line, weights)
    reg += ['"Silo2AlarmEnabled"=dword:00000001', '"Silo2LowLevel"="3000"',
            '"AlarmRearm"=dword:00000001', '"AlarmRearmMarginPercent"="10"',
            '"AlarmCommandEnabled"=dword:00000001', '"AlarmCommand"="%s"' % script,
            '"AlarmArgumentCount"=dword:00000004', '"AlarmArgument1"="%SILO%"',
            '"AlarmArgument2"="%NAME%"', '"AlarmArgument3"="%WEIGHT%"',
            '"AlarmArgument4"="%LOWLEVEL%"']
    s.write_registry(reg)
    s.create_log()
    # Silo 2 empties at 1500 kg a second, turns back at 0, fills to 6000 and empties again.
    s.start_scale({1: 5000, 3: 2500}, "--silo", "02:3600:-1500:6000")
    s.granolux = os.path.join(s.args.build, "tests/e2e/granolux-status-driver")
    dump = os.path.join(s.work, "status.txt")
    real_start = s.start

    def start_with_dump(cmd, **kw):
        if cmd and cmd[0] == s.granolux:
            # One command a minute per silo, shortened: the refill's second alarm runs it too.
            cmd = cmd + ["--dump", dump, "--alarm-gap-ms", "2000"]
        return real_start(cmd, **kw)

    s.start = start_with_dump
    main = s.start_program()

    until(s, "before View Silos the overview lists all eight silos by name, nothing read yet",
          lambda l, rows, a: len(rows) == 8 and rows[0][1] == "Silo number 1"
          and rows[0][2] == "no reading" and rows[3][2] == "not in use"
          and l.get("laLastReading") == "none yet" and l.get("laLog") == "0 records")

    silo = s.view_silos(main)
    until(s, "the scale line reads connected on the port map's device",
          lambda l, rows, a: l.get("laLine", "") == "connected on " + s.line)
    until(s, "silos 1 and 3 show weight, percent full, a reading time, fresh",
          lambda l, rows, a: rows[0][2:4] == ["5000", "50 %"] and rows[2][2:4] == ["2500", "25 %"]
          and rows[0][4] != "" and rows[0][5] == "fresh" and rows[2][5] == "fresh")
    until(s, "the last reading has a time", lambda l, rows, a: l.get("laLastReading", "none yet") != "none yet")
    until(s, "the log counts its records with the last one's time",
          lambda l, rows, a: " records, the last at " in l.get("laLog", ""))

    # The alarm: its box with the original text, the list, the command.
    box = s.window("Error", 30)
    s.check(box is not None, "the low-level alarm shows its box")
    until(s, "the alarm list has silo 2 with its name, weight and low level",
          lambda l, rows, a: len(a) == 1 and a[0][1:3] == ["2", "Silo number 2"]
          and float(a[0][3]) < 3000 and a[0][4] == "3000" and a[0][5] == "ALARM")
    until(s, "the overview shows silo 2 in alarm", lambda l, rows, a: rows[1][6] == "ALARM")
    s.check(e2e.wait_until(lambda: os.path.exists(record), 20), "the alarm command ran")
    with open(record) as f:
        first = f.read().splitlines()
    s.check(len(first) == 1 and first[0].startswith("2|Silo number 2|") and first[0].endswith("|3000"),
            "the command got silo, name, weight and low level (%s)" % first)
    until(s, "the command's exit is in the status",
          lambda l, rows, a: "silo 2: exit code 0" in l.get("laAlarmActions", ""))
    s.key(box, "Return")
    s.check(s.gone("Error"), "the box closes")

    s.key(main, "alt+c")
    until(s, "acknowledged from the main window",
          lambda l, rows, a: len(a) >= 1 and a[-1][5] == "acknowledged")

    # Filling above 3300 re-arms it; emptying below 3000 fires it again.
    box = s.window("Error", 40)
    s.check(box is not None, "after the refill the alarm fires again")
    until(s, "a second alarm in the list", lambda l, rows, a: len(a) == 2 and a[0][5] == "ALARM")
    s.check(e2e.wait_until(lambda: len(open(record).read().splitlines()) == 2, 20),
            "the command ran for the second alarm")
    if box:
        s.key(box, "Return")
        s.gone("Error")

    for keys, title in (("alt+o", "Options"), ("alt+m", "Line Monitor")):
        s.key(main, keys)
        win = s.window(title, 20)
        s.check(win is not None, "%s opens from the main window (%s)" % (title, keys))
        if win:
            s.key(win, "Escape")
            s.check(s.gone(title), "%s closes with Escape" % title)

    s.exit_program(main)
