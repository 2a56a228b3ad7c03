#!/usr/bin/env python3
"""granolux-monitor from outside, with no display: it links no Qt Gui or Widgets, logs eight
silos from the simulator, resumes by itself when the adapter is pulled and put back, ends on
SIGTERM within 2 s with a whole LOG.DBF and starts again at once, corrects a header count that
lags at start and logs within one logging interval, and a second monitor on the same folder
tells the owner and leaves the port alone."""
import csv
import io
import os
import re
import signal
import socket
import struct
import subprocess
import time

import granolux_e2e as e2e

WEIGHTS = {n: 1000 * n for n in range(1, 9)}
LOGGING_INTERVAL = 1  # seconds, as the settings below say
STOP_LIMIT = 2.0
WATCHDOG_USEC = 400000


class NotifySocket:
    """Where systemd hears sd_notify: a datagram socket, its messages kept as they come."""

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.setblocking(False)
        self.got = []

    def messages(self):
        while True:
            try:
                self.got.append(self.sock.recv(4096).decode())
            except BlockingIOError:
                return self.got


def header(path):
    """(records the header counts, whole records the file holds)."""
    with open(path, "rb") as f:
        head = f.read(12)
        size = os.fstat(f.fileno()).st_size
    count, header_length, record_length = struct.unpack("<IHH", head[4:12])
    return count, (size - header_length) // record_length


def records(s):
    """The log's records as (date, time, silo, weight), None while it is not readable."""
    r = subprocess.run([s.logtable, "export", s.log_table], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    return [tuple(row) for row in csv.reader(io.StringIO(r.stdout))][1:]


def whole(s):
    r = subprocess.run([s.logtable, "check", s.log_table], capture_output=True, text=True)
    return r.returncode == 0 and "damage" not in r.stdout and "note" not in r.stdout, r.stdout


class Monitor:
    """One granolux-monitor in the work folder, its standard error in a file of its own."""
    count = 0

    def __init__(self, s, systemd=None):
        """systemd: the notification socket's path, to run it as a systemd service would be
        (its standard error the journal's stream, readiness and the watchdog asked for)."""
        Monitor.count += 1
        self.out_path = os.path.join(s.work, "monitor-%d.err" % Monitor.count)
        self.out = open(self.out_path, "wb")
        env = dict(s.env)
        if systemd:
            st = os.fstat(self.out.fileno())
            env.update(JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino), NOTIFY_SOCKET=systemd,
                       WATCHDOG_USEC=str(WATCHDOG_USEC))
        self.proc = s.start([s.monitor], cwd=s.work, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=self.out)

    def said(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_said(self, pattern, timeout=20):
        return e2e.wait_until(lambda: re.search(pattern, self.said(), re.M), timeout)

    def stop(self):
        """SIGTERM; (exit status, seconds it took), status None when it did not end."""
        began = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(10)
        except subprocess.TimeoutExpired:
            code = None
        self.out.close()
        return code, time.monotonic() - began


def new_records_after(s, known, timeout):
    return e2e.wait_until(lambda: len(records(s) or []) > known and records(s), timeout)


with e2e.Session(display=False) as s:
    ldd = subprocess.run(["ldd", s.monitor], capture_output=True, text=True).stdout
    s.check("libQt6Core" in ldd and not re.search(r"libQt6(Gui|Widgets)", ldd),
            "granolux-monitor links Qt Core and no Qt Gui or Widgets library")

    # Silo 2 (2000 kg) is below its low level: its alarm runs the site's command.
    fired = os.path.join(s.work, "alarms.txt")
    command = os.path.join(s.work, "alarm-command")
    with open(command, "w") as f:
        f.write("#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$GRANOLUX_SILO_NAME\" >> '" + fired + "'\n")
    os.chmod(command, 0o700)
    s.write_registry(e2e.gedge_registry(s.line, WEIGHTS) + [
        '"Silo2AlarmEnabled"=dword:00000001', '"Silo2LowLevel"="2500"',
        '"AlarmCommandEnabled"=dword:00000001', '"AlarmCommand"="%s"' % command,
        '"AlarmArgumentCount"=dword:00000001', '"AlarmArgument1"="%SILO%"',
        '"AlarmNotify"=dword:00000001'])
    # Nothing to log into: it says why and does not run.
    for content, reason in ((None, r"there is no LOG\.DBF in "), (b"no table", r"is not a dBase table")):
        if content is not None:
            with open(s.log_table, "wb") as f:
                f.write(content)
        pointless = Monitor(s)
        try:
            code = pointless.proc.wait(20)
        except subprocess.TimeoutExpired:
            code = None
        pointless.out.close()
        s.check(code == 1 and re.search(r"cannot monitor: .*" + reason, pointless.said()),
                "a monitor with no log to write ends with status 1 and says why (%s): %s"
                % (code, pointless.said().strip()))
    os.remove(s.log_table)
    s.create_log()
    s.start_scale(WEIGHTS)
    first = Monitor(s)
    logged = e2e.wait_until(lambda: {r[2] for r in records(s) or []} >= {str(n) for n in WEIGHTS}
                            and records(s), 30)
    s.check(logged, "all eight silos are logged with no display and no input")
    s.check(logged and all(float(r[3]) == WEIGHTS[int(r[2])] for r in logged),
            "each record holds its silo's weight")

    s.check(first.wait_said(r"^\S+ \S+ alarm: .*2"), "the low-level alarm is reported")
    ran = e2e.wait_until(lambda: os.path.exists(fired) and open(fired).read(), 10)
    s.check(ran == "2|Silo number 2\n", "its command ran once with the alarm's values: %r" % ran)

    # A second monitor on the folder: it names the owner, opens no port and gives up.
    second = Monitor(s)
    try:
        code = second.proc.wait(20)
    except subprocess.TimeoutExpired:
        code = None
    second.out.close()
    s.check(code == 1, "a second monitor on the held folder ends with status 1 (%s)" % code)
    s.check(re.search(r"LOG\.DBF is in use by another Granolux \(process %d\)" % first.proc.pid,
                      second.said()),
            "it names the monitor that holds the folder: " + second.said().strip()[-300:])
    s.check("port busy" not in second.said() and "line-" not in second.said(),
            "it never tried the scale's port")
    s.check(first.proc.poll() is None and new_records_after(s, len(records(s)), 10),
            "the first monitor logs on undisturbed")

    # The adapter pulled: the simulator and its link go; then it is plugged in again.
    for p in list(s.procs):
        if p.args and p.args[0] == s.sim and p.poll() is None:
            p.send_signal(signal.SIGTERM)
            p.wait(10)
            s.procs.remove(p)
    s.check(first.wait_said(r"line-lost: "), "the monitor reports the line lost")
    e2e.wait_until(lambda: not os.path.lexists(s.line), 10)
    before = len(records(s) or [])
    s.start_scale(WEIGHTS)
    s.check(first.wait_said(r"line-back: ", 30), "the monitor reports the line back")
    s.check(new_records_after(s, before, 20), "logging resumes with no input")

    code, took = first.stop()
    s.check(code == 0 and took < STOP_LIMIT,
            "SIGTERM ends it with status 0 within %.0f s (%s after %.2f s)" % (STOP_LIMIT, code, took))
    sound, said = whole(s)
    s.check(sound, "the log is whole after the stop: " + said.strip())

    # At once again, as systemd starts it: the port and the log were let go.
    notify = NotifySocket(os.path.join(s.work, "notify"))
    again = Monitor(s, systemd=notify.path)
    before = len(records(s))
    s.check(new_records_after(s, before, 20), "a second start at once logs again")
    s.check(e2e.wait_until(lambda: any(m.startswith("READY=1\n") for m in notify.messages()), 10),
            "systemd hears it is ready: %s" % notify.messages()[:1])
    s.check(e2e.wait_until(lambda: notify.messages().count("WATCHDOG=1") >= 2, 10),
            "and the watchdog's pings")
    s.check(again.wait_said(r"^<6>monitoring silos 1, 2, 3, 4, 5, 6, 7, 8 ")
            and again.wait_said(r"^<6>silo-current: "),
            "its lines carry journal priorities when standard error is the journal")
    s.check(not re.search(r"^(?!<[3-6]>)", again.said().rstrip("\n"), re.M),
            "every line does")
    code, took = again.stop()
    s.check(code == 0, "it ends with status 0 again (%s)" % code)
    s.check(any(m.startswith("STOPPING=1") for m in notify.messages()), "systemd hears it stop")

    # A crash between a record's sync and the header's update leaves the count behind.
    count, held = header(s.log_table)
    with open(s.log_table, "r+b") as f:
        f.seek(4)
        f.write(struct.pack("<I", count - 1))
    s.check(header(s.log_table) == (count - 1, held), "the header count now lags by one")
    began = time.monotonic()
    lagging = Monitor(s)
    s.check(lagging.wait_said(r"count-corrected: "), "the correction is reported at start")
    fixed = e2e.wait_until(lambda: header(s.log_table)[0] >= held and header(s.log_table), 5)
    s.check(fixed and fixed[0] == fixed[1], "the header counts every record again: %s" % (fixed,))
    s.check(new_records_after(s, held, LOGGING_INTERVAL + 5),
            "logging begins within one logging interval (%.1f s)" % (time.monotonic() - began))
    code, _ = lagging.stop()
    s.check(code == 0, "and it ends with status 0 (%s)" % code)
    s.check(whole(s)[0], "the log is whole at the end")
    for m in (first, second, again, lagging):
        print("--- %s\n%s" % (os.path.basename(m.out_path), m.said()[-1500:]), flush=True)
