#!/usr/bin/env python3
"""A modem link that the far end hangs up (NO CARRIER): one box says the connection is lost,
with its time. Closing that box with Return hands the focus back to the silo window, and that
activation does not dial again; a later activation by the user does."""
import os

import granolux_e2e as e2e


def dials(s):
    if not os.path.exists(s.requests_log):
        return 0
    with open(s.requests_log) as f:
        return sum(1 for l in f if l.startswith("ATDT"))


with e2e.Session() as s:
    reg = e2e.gedge_registry(s.line, {1: 5000})
    reg += ['"RemoteDialIn"=dword:00000001', '"RemoteDialInPhoneNumber"="5551234"']
    s.write_registry(reg)
    s.create_log()
    s.start_scale({1: 5000}, "--modem", "connect", "--connect-delay", "200",
                  "--carrier-loss-after", "3000")
    main = s.start_program()
    silo = s.view_silos(main)
    s.check(e2e.wait_until(lambda: dials(s) == 1, 20), "the silo window dials once")
    box = s.window("Error", 40)
    s.check(box is not None, "the lost connection is told in a box")
    if box:
        s.key(box, "Return")
        s.check(s.gone("Error"), "Return closes the box")
    # The silo window is active again: that activation is the box's echo.
    s.check(e2e.wait_until(lambda: dials(s) > 1, 5) is None,
            "closing the box does not dial again (%d dials)" % dials(s))
    s.check(s.window("Dialling Status", 1) is None, "no dialling dialog after the box")
    s.exit_program(main)
