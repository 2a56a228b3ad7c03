#!/usr/bin/env python3
"""A screen reader hears the main window's status: the real program on its own session bus
and AT-SPI bus, read from outside through libatspi as Orca would. The status lines are found
by their accessible names; their descriptions carry the state the window shows (the scale
line's device, the log's record count) and follow it when the scale falls silent."""
import os
import re
import subprocess

import granolux_e2e as e2e


def start_buses(s):
    """A session bus of the case's own and the accessibility bus on it; the program and this
    process then talk over these, never over a desktop's."""
    read_end, write_end = os.pipe()
    s.start(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % write_end],
            pass_fds=(write_end,), env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        address = f.readline().strip()
    if not address:
        raise RuntimeError("the session bus did not start")
    s.env["DBUS_SESSION_BUS_ADDRESS"] = address
    with open(os.path.join(s.work, "at-spi-bus-launcher.out"), "wb") as out:
        s.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=s.env,
                stdout=out, stderr=subprocess.STDOUT)

    def bus_address():
        r = subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                            "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                           env=s.env, capture_output=True, text=True)
        return r.returncode == 0 and r.stdout.strip()
    return s.check(bool(e2e.wait_until(bus_address, 20)), "the accessibility bus answers")


def walk(node, depth=0):
    """Every accessible below node (the status area is a few levels down the main window)."""
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


with e2e.Session() as s:
    if start_buses(s):
        # Qt speaks AT-SPI only when asked to, or when a screen reader is running.
        s.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        s.env["QT_ACCESSIBILITY"] = "1"
        # libatspi reads the buses from the environment when it is first loaded.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = s.env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ["DISPLAY"] = s.env["DISPLAY"]
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        Atspi.init()

        main = s.start_gedge({1: 5000, 3: 2500})

        def application():
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is not None and app.get_process_id() == s.app.pid:
                    return app
            return None
        app = e2e.wait_until(application, 20)
        s.check(app is not None, "the program is on the AT-SPI registry")
        if app is not None:
            s.check(app.get_name().lower() == "granolux", "the application is named Granolux: %r"
                    % app.get_name())

            def status(name):
                """The description of the status line of that accessible name, read afresh (the
                menu's "Log" is an item of the same name, not a label)."""
                app.clear_cache()
                for node in walk(app):
                    if node.get_name() == name and node.get_role() == Atspi.Role.LABEL:
                        return node.get_description() or ""
                return None

            def until(what, name, cond, timeout=30):
                got = e2e.wait_until(lambda: (lambda d: d is not None and cond(d) and d)(status(name)),
                                     timeout)
                s.check(bool(got), "%s: %r" % (what, got or status(name)))
                return got

            until("the scale line is heard as connected on the port map's device", "Scale line",
                  lambda d: d == "connected on " + s.line)
            # The count heard is the table's own, by the log tool's reading of LOG.DBF.
            until("the log is heard with the record count LOG.DBF holds", "Log",
                  lambda d: re.match(r"(\d+) records?\b", d) is not None
                  and int(d.split()[0]) == s.log_records())
            # Polling starts with the silo window, and with it the readings.
            s.view_silos(main)
            until("the last reading is heard once the silos are read", "Last reading",
                  lambda d: d not in ("", "none yet"))
            # The state follows: the simulator stops answering, and so does the line's text.
            for p in s.procs:
                if p.args[0] == s.sim:
                    p.terminate()
                    p.wait()
            until("a silent scale is heard as such", "Scale line",
                  lambda d: not d.startswith("connected"))
        s.exit_program(main)
