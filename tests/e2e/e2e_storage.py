#!/usr/bin/env python3
"""What the operator stored survives ordinary actions: a switch to another application and
back neither turns the silo window's page nor drops what is typed in Setup; a delete
confirmed while the logger appends deletes the record that was chosen, and one pressed a
moment after an append deletes the record highlighted, not the new one; a second copy started
on the same folder opens the log read-only, says so, and changes nothing in it."""
import struct

import granolux_e2e as e2e

OTHER = "Another application"


def table(path):
    """(header count, [(deleted, weight bytes)]) of the log table's whole records."""
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<I", data, 4)[0]
    header, length = struct.unpack_from("<HH", data, 8)
    rows = []
    for at in range(header, len(data) - length + 1, length):
        rows.append((data[at:at + 1] == b"*", data[at + 18:at + 25]))
    return count, rows


def open_window(s, win, keys, title, what):
    """Presses keys on win and returns the window titled title that they open."""
    s.key(win, keys)
    opened = s.window(title, 20)
    s.check(opened is not None, what)
    return opened


def switch_away_and_back(s, win):
    """Another X client takes the keyboard, for as long as the scale takes to be polled three
    times (so the program has seen itself left), then win gets it back."""
    other = s.window(OTHER, 20)
    s.check(other is not None and s.focus(other), "the other application takes the keyboard")
    polled = len(s.requests())
    s.check(e2e.wait_until(lambda: len(s.requests()) >= polled + 3, 20), "polling goes on meanwhile")
    s.check(s.focus(win), "the window of ours takes it back")


with e2e.Session() as s:
    weights = {1: 5000, 2: 7500}
    main = s.start_gedge(weights)
    silo = s.view_silos(main)
    s.check(e2e.wait_until(lambda: (s.log_records() or 0) >= 2, 60), "weights are logged")
    s.start(["xmessage", "-title", OTHER, "another application"], env=s.env)
    s.check(s.window(OTHER, 20) is not None, "another application is on the screen")

    # -- a switch to another application and back ------------------------------------------
    s.check(s.open_menu(silo, "alt+s"), "Silo Selection opens its menu")
    s.xdo("key", "--clearmodifiers", "5")
    silo = s.window("SILOS 5 to 8", 20)
    s.check(silo is not None, "Silos 5 to 8 shows the second page")
    polled = len(s.requests())
    switch_away_and_back(s, silo)
    # The program has handled the return once the scale has been polled again.
    s.check(e2e.wait_until(lambda: len(s.requests()) >= polled + 3, 20), "polling goes on")
    s.check(s.window("SILOS 5 to 8", 1) is not None and s.window("SILOS 1 to 4", 0) is None,
            "the silo window stays on its page (%s)" % s.visible_titles())

    setup = open_window(s, main, "alt+s", "Setup", "Setup opens")
    if setup:
        s.key(setup, "ctrl+a")
        s.xdo("type", "--delay", "20", "Typed Model")
        switch_away_and_back(s, setup)
        s.key(setup, "alt+s")
        s.check(s.gone("Setup", 20), "Save closes the Setup window")
        s.check('"ScaleMakeModel"="Typed Model"' in s.registry_text(),
                "what was typed before the switch is what is saved")

    # -- a delete confirmed while the logger appends ---------------------------------------
    logw = open_window(s, main, "alt+l", "Granolux - Log", "Log opens the log window")
    if logw:
        s.key(logw, "ctrl+Home", "ctrl+Delete")
        confirm = s.window("Confirm", 20)
        s.check(confirm is not None, "Ctrl+Delete asks \"Delete record?\"")
        before, _ = table(s.log_table)
        s.check(e2e.wait_until(lambda: table(s.log_table)[0] >= before + 2, 30),
                "the logger appends while the box is open")
        s.key(confirm, "Return")  # the first button, OK, is the default
        s.check(s.gone("Confirm", 20), "OK closes the box")
        rows = e2e.wait_until(lambda: (lambda r: r if any(d for d, _ in r) else None)(table(s.log_table)[1]), 20)
        deleted = [i for i, (d, _) in enumerate(rows or []) if d]
        s.check(deleted == [0], "the record chosen (the first) is the one deleted (%s)" % deleted)
        s.check(rows is not None and not any(d for d, _ in rows[before:]),
                "the records logged meanwhile are kept")
        s.key(logw, "alt+F4")
        s.check(s.gone("Granolux - Log", 20), "the log window closes")

    # -- a delete pressed a moment after the logger appended ------------------------------
    logw = open_window(s, main, "alt+l", "Granolux - Log", "Log opens the log window again")
    if logw:
        s.key(logw, "ctrl+Home")
        before, _ = table(s.log_table)
        s.check(e2e.wait_until(lambda: table(s.log_table)[0] >= before + 1, 30),
                "the logger appends after the user went to the first record")
        s.key(logw, "ctrl+Delete")
        confirm = s.window("Confirm", 20)
        s.check(confirm is not None, "Ctrl+Delete asks \"Delete record?\"")
        s.key(confirm, "Return")
        s.check(s.gone("Confirm", 20), "OK closes the box")
        rows = e2e.wait_until(lambda: (lambda r: r if sum(d for d, _ in r) >= 2 else None)(table(s.log_table)[1]), 20)
        deleted = [i for i, (d, _) in enumerate(rows or []) if d]
        s.check(deleted == [0, 1], "the record highlighted (now the first live one) is the one "
                "deleted, not the newest (%s)" % deleted)
        s.key(logw, "alt+F4")
        s.check(s.gone("Granolux - Log", 20), "the log window closes")

    # -- a second copy on the same folder --------------------------------------------------
    first_app, first_out = s.app, s.app_out
    s.app_out = open(s.work + "/granolux-2.out", "wb")
    second = s.start([s.granolux], cwd=s.work, env=s.env, stdout=s.app_out,
                     stderr=s.app_out)
    s.app = second
    told = s.window("Granolux", 30)
    s.check(told is not None, "the second copy tells that the log is in use")
    if told:
        s.screenshot(told, "second-copy-told")
        s.key(told, "Return")
    mains = e2e.wait_until(lambda: (lambda w: w if len(w) == 2 else None)(
        s.xdo("search", "--onlyvisible", "--name", "^%s$" % e2e.MAIN_TITLE).split()), 30)
    s.check(mains is not None, "the second copy's main window shows (%s)" % s.visible_titles())
    def close_line_box(name):
        # The first copy owns the site: the second leaves its serial line alone, so no
        # activation of its windows tries the port and tells that it is busy.
        box = s.window("Error", 3)
        if box:
            s.screenshot(box, name)
            s.key(box, "Return")
            s.gone("Error", 20)
        s.check(box is None, "the second copy leaves the port alone (%s)" % name)

    close_line_box("second-copy-line")
    if mains:
        second_main = [w for w in mains if w != main][0]
        logw2 = open_window(s, second_main, "alt+l", "Granolux - Log",
                            "the second copy's log window opens")
        if logw2:
            s.key(logw2, "ctrl+End")
            s.xdo("type", "--delay", "20", "99999")
            s.key(logw2, "Down", "ctrl+Delete")
            s.key(logw2, "alt+F4")  # an edit would be written now
            s.check(s.gone("Granolux - Log", 20), "its log window closes")
            close_line_box("second-copy-line-again")
        count, rows = table(s.log_table)
        s.check(not any(w.strip() == b"99999" for _, w in rows),
                "nothing typed in the second copy reaches the table")
        s.check(s.window("Confirm", 0) is None, "its grid asks no deletion: it is read-only")
        s.exit_program(second_main)
    s.app, s.app_out = first_app, first_out
    s.check(s.log_records() is not None, "granolux-logtable check finds the table sound")
    s.exit_program(main)
