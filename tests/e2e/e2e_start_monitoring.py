#!/usr/bin/env python3
""" "Start monitoring when Granolux starts": the program started, and started again after it
was killed (a power cut), opens the silo window and logs the scale's weights with no key or
click at all."""
import signal

import granolux_e2e as e2e

WEIGHTS = {1: 5000, 3: 2500}

with e2e.Session() as s:
    lines = e2e.gedge_registry(s.line, WEIGHTS)
    lines.append('"StartMonitoring"=dword:00000001')
    s.write_registry(lines)
    s.create_log()
    s.start_scale(WEIGHTS)
    before = 0
    for start in (1, 2):
        main = s.start_program()
        s.check(s.window("SILOS 1 to 4", 30) is not None,
                "the silo window opens by itself (start %d)" % start)
        grown = e2e.wait_until(lambda: (s.log_records() or 0) >= before + 2 and s.log_records(), 30)
        s.check(grown, "records are logged with no input (start %d: %s after %d)" % (start, grown, before))
        before = grown or before
        if start == 1:
            # The power goes: no clean end.
            s.app.send_signal(signal.SIGKILL)
            s.app.wait(10)
            s.app_out.close()
            s.app_out = None
    s.exit_program(main)
