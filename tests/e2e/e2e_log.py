#!/usr/bin/env python3
"""Weights are logged while the silos are viewed, and "Log" shows the log window, which
closes with Alt+F4 and leaves the main window in charge."""
import granolux_e2e as e2e

with e2e.Session() as s:
    weights = {1: 5000, 2: 7500, 5: 2500}
    main = s.start_gedge(weights)
    s.view_silos(main)

    records = e2e.wait_until(lambda: (lambda n: n if n and n >= 3 else None)(s.log_records()), 60)
    s.check(records is not None, "the log holds records (%s)" % s.log_records())
    s.key(main, "alt+l")
    logw = s.window("Granolux - Log", 20)
    s.check(logw is not None, "Log opens the log window")
    if logw:
        s.screenshot(logw, "log-window")
        s.key(logw, "alt+F4")
        s.check(s.gone("Granolux - Log", 20), "the log window closes")
    s.check(s.visible_titles() == sorted([e2e.MAIN_TITLE, "SILOS 1 to 4"]),
            "only the main and silo windows are open (%s)" % s.visible_titles())
    s.exit_program(main)
