#!/usr/bin/env python3
"""One owner of a site folder: granolux started (with "Start monitoring") on a folder whose
LOG.DBF a granolux-monitor holds says so in its status, opens the log read-only and leaves
the serial port alone, while the monitor logs on undisturbed; the other way round, a
granolux-monitor started on the folder the window holds names it and gives up."""
import os
import re
import subprocess

import granolux_e2e as e2e


WEIGHTS = {1: 5000, 3: 2500}

with e2e.Session() as s:
    lines = e2e.gedge_registry(s.line, WEIGHTS)
    lines.append('"StartMonitoring"=dword:00000001')
    s.write_registry(lines)
    s.create_log()
    s.start_scale(WEIGHTS)

    monitor_err = os.path.join(s.work, "monitor.err")
    with open(monitor_err, "wb") as out:
        monitor = s.start([s.monitor], cwd=s.work, env=s.env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=out)
    s.check(e2e.wait_until(lambda: (s.log_records() or 0) >= 2, 30), "the monitor logs")

    # The window on the monitor's folder.
    dump = os.path.join(s.work, "status.txt")
    real_program = s.granolux
    s.granolux = os.path.join(s.args.build, "tests/e2e/granolux-status-driver")
    s.app_out = open(os.path.join(s.work, "granolux.out"), "wb")
    s.app = s.start([s.granolux, "--dump", dump], cwd=s.work, env=s.env, stdout=s.app_out,
                    stderr=subprocess.STDOUT)
    # The start-up box is captioned with the program's title, here the driver's.
    told = e2e.wait_until(lambda: s.window("granolux-status-driver", 0) or s.window("Granolux", 0), 30)
    s.check(told is not None, "granolux tells at start that the log is in use")
    if told:
        s.key(told, "Return")
    main = s.window(e2e.MAIN_TITLE, 30)
    s.check(main is not None, "its main window shows")
    owner = "process %d" % monitor.pid
    e2e.until_status(s, "its status names the owner in the line and the log",
          lambda l, rows, a: owner in l.get("laLine", "") and "read-only" in l.get("laLog", "")
          and owner in l.get("laLog", ""))
    s.check(s.window("SILOS 1 to 4", 30) is not None, "the silo window opens as asked")
    # The port is the monitor's: a try to open it would be told in a box ("port busy").
    s.check(s.window("Error", 5) is None, "no box tells of a port it could not open")
    labels, _, _ = e2e.read_status(s)
    s.check(not labels.get("laLine", "").startswith("connected"),
            "it is not connected: %s" % labels.get("laLine"))
    before = s.log_records() or 0
    s.check(e2e.wait_until(lambda: (s.log_records() or 0) >= before + 2, 20),
            "the monitor logs on undisturbed")
    with open(monitor_err, errors="replace") as f:
        said = f.read()
    s.check("line-lost" not in said, "the monitor's line was never disturbed")
    s.exit_program(main)
    s.granolux = real_program

    # The monitor let go: now the window first, then a monitor on its folder.
    monitor.terminate()
    s.check(monitor.wait(10) == 0, "the monitor ends on SIGTERM with status 0")
    main = s.start_program()
    s.check(s.window("SILOS 1 to 4", 30) is not None, "the window starts monitoring by itself")
    before = s.log_records() or 0
    s.check(e2e.wait_until(lambda: (s.log_records() or 0) >= before + 2, 30),
            "and logs, owning the folder now")
    second = subprocess.run([s.monitor], cwd=s.work, env=s.env, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=30)
    s.check(second.returncode == 1 and re.search(
        r"LOG\.DBF is in use by another Granolux \(process %d\)" % s.app.pid, second.stderr),
        "a monitor on the window's folder names it and ends with status 1: %s"
        % second.stderr.strip())
    s.check("port busy" not in second.stderr and "line-" not in second.stderr,
            "it never tried the port")
    s.exit_program(main)
