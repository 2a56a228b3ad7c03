#!/usr/bin/env python3
"""Start-up and "Exit": the splash gives way to the main window, no exception box shows,
"View Silos" starts the polling, and "Exit" ends the program with code 0."""
import granolux_e2e as e2e

with e2e.Session() as s:
    weights = {1: 5000}
    main = s.start_gedge(weights)
    # The main window taking a menu key means start-up is over: a box it raised (modal,
    # titled with the program's name) would be up by then.
    s.view_silos(main)
    s.check(s.window("granolux", 0) is None, "no exception box at start-up")
    s.check(e2e.wait_until(s.requests, 30), "the scale is polled")
    s.check(s.visible_titles() == sorted([e2e.MAIN_TITLE, "SILOS 1 to 4"]),
            "only the main and silo windows show (%s)" % s.visible_titles())
    s.exit_program(main)
