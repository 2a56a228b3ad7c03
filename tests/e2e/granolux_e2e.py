"""Shared driver for the whole-program cases: the program under its own Xvfb and openbox,
driven from outside with xdotool as a person would, gauges read from screenshots.

Each case is a file of its own so CTest can run the cases side by side. To add one:

  1. write tests/e2e/e2e_<topic>.py along these lines

         import granolux_e2e as e2e

         with e2e.Session() as s:             # display, window manager, a fresh folder
             main = s.start_gedge({1: 5000})  # settings, log table, simulator, program
             silo = s.view_silos(main)
             s.check(..., "what the person sees")
             s.exit_program(main)

  2. add "<topic>" to the case list in tests/e2e/CMakeLists.txt (a listed case whose file is
     missing stops the configure step).

Every wait is on a condition (a window, a file, a pixel, a request) with a time limit, never
a fixed sleep: the cases run beside each other and beside the unit tests on a loaded machine.
A failed case keeps its folder (screenshots, the program's output) and says where.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

BLUE = (0, 0, 255)
SILVER = (192, 192, 192)
BLACK = (0, 0, 0)

MAIN_TITLE = "Granolux - Main Screen"
POLL = 0.05  # how often a condition is looked at again


class DisplayUnreachable(RuntimeError):
    pass


def wait_until(condition, timeout):
    """Returns the condition's first truthy value, or None once timeout seconds are over."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(POLL)


def parse_ppm(data):
    """(width, height, RGB bytes) of a binary P6 picture."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    return int(fields[1]), int(fields[2]), data[pos:]


def pixel(img, x, y):
    w, _, rgb = img
    i = (y * w + x) * 3
    return tuple(rgb[i:i + 3])


def gauge(img, left):
    """Top of the level window and the first blue row in the column left+10 (window
    coordinates), found from the picture's black frame above the silver."""
    x = left + 10
    _, h, _ = img
    top = None
    for y in range(h - 2):
        if pixel(img, x, y) == BLACK and pixel(img, x, y + 1) == BLACK and pixel(img, x, y + 2) in (SILVER, BLUE):
            top = y + 2
            break
    if top is None:
        return None, None
    blue = None
    for y in range(top, min(top + 267, h)):
        if pixel(img, x, y) == BLUE:
            blue = y
            break
    return top, blue


def gedge_registry(line, weights, interval_hex="9a,99,99,99,99,99,c9,3f", logging=True):
    """Settings of a GEDGE GS1650 on COM1 (= line), the silos in weights enabled with a
    capacity of 10000; the poll interval is a double's bytes (0.2 s by default)."""
    reg = ["REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\Software\\Granolux\\Ports]",
           '"COM1"="%s"' % line, "", "[HKEY_CLASSES_ROOT\\Granolux]",
           '"ScaleMakeModel"="GEDGE GS1650"', '"ScalePort"="1"', '"ScaleBaudRate"="9600"',
           '"ScaleParity"="NONE"', '"ScaleDataBits"="8"',
           '"ScaleInterval"=hex:%s' % interval_hex,
           '"LoggingInterval"=dword:00000001',
           '"LoggingEnabled"="%s"' % ("TRUE" if logging else "FALSE")]
    for n in range(1, 9):
        reg += ['"Silo%dEnabled"=dword:%08x' % (n, 1 if n in weights else 0),
                '"Silo%dID"="0%d"' % (n, n), '"Silo%dCapacity"="10000"' % n,
                '"Silo%dName"="Silo number %d"' % (n, n)]
    return reg


class Session:
    """One display, one window manager, one work folder, and the processes started in it."""

    def __init__(self, argv=None, display=True):
        self.display = display
        ap = argparse.ArgumentParser()
        ap.add_argument("--build", required=True)
        self.args = ap.parse_args(argv)
        build = self.args.build
        self.granolux = os.path.join(build, "src/app/granolux")
        self.monitor = os.path.join(build, "src/app/granolux-monitor")
        self.sim = os.path.join(build, "tools/scale-sim/granolux-scale-sim")
        self.logtable = os.path.join(build, "tools/logtable/granolux-logtable")
        self.work = tempfile.mkdtemp(prefix="granolux-e2e-")
        self.line = os.path.join(self.work, "ttyScale")
        self.requests_log = os.path.join(self.work, "requests.log")
        self.log_table = os.path.join(self.work, "LOG.DBF")
        self.procs = []
        self.failures = []
        self.app = None
        self.app_out = None
        self.env = None

    # -- life cycle ------------------------------------------------------------------------

    def __enter__(self):
        if not self.display:
            # granolux-monitor's cases: no display at all, not even a variable naming one.
            self.env = {k: v for k, v in os.environ.items()
                        if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
            self.env["GRANOLUX_REGISTRY"] = os.path.join(self.work, "registry.reg")
            return self
        try:
            self.start_display()
        except BaseException:
            self.cleanup()  # no server left behind when the display cannot be had
            raise
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None and kind is not SystemExit:
            traceback.print_exception(kind, value, tb)
            self.failures.append("the case raised %s" % kind.__name__)
        self.cleanup()
        self.report_program_output()
        if self.failures:
            print("%d check(s) failed; files kept in %s" % (len(self.failures), self.work), flush=True)
            sys.exit(1)
        shutil.rmtree(self.work, ignore_errors=True)
        print("passed", flush=True)
        sys.exit(0)

    def start_display(self):
        # A display number that a server of an earlier case is still giving up can be handed
        # out again before that server has let go of it; the new server then cannot be
        # reached. Such a display is dropped and another one taken.
        for attempt in range(3):
            try:
                return self.start_display_once()
            except DisplayUnreachable:
                if attempt == 2:
                    raise

    def start_display_once(self):
        # Xvfb picks a free display itself and writes its number once it takes clients;
        # -noreset keeps it from resetting when the check below disconnects, which would
        # refuse the window manager connecting in that moment.
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
                   pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        # The cache (report summaries, the event list) in the case's folder, not the user's.
        self.env = dict(os.environ, DISPLAY=":" + number,
                        GRANOLUX_REGISTRY=os.path.join(self.work, "registry.reg"),
                        XDG_CACHE_HOME=os.path.join(self.work, "cache"))
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        xvfb = self.procs[-1]
        if not wait_until(lambda: subprocess.run(["xprop", "-root", "-len", "0"], env=self.env,
                                                 capture_output=True).returncode == 0, 10):
            xvfb.kill()
            xvfb.wait()
            self.procs.remove(xvfb)
            raise DisplayUnreachable("Xvfb on :%s took no clients" % number)
        wm_log = os.path.join(self.work, "openbox.out")
        with open(wm_log, "wb") as out:
            wm = self.start(["openbox"], env=self.env, stdout=out, stderr=subprocess.STDOUT)
        # The window manager is up once it has announced itself on the root window.
        announced = wait_until(lambda: wm.poll() is not None or "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
            capture_output=True, text=True).stdout, 30)
        if not announced or wm.poll() is not None:
            with open(wm_log, errors="replace") as f:
                said = f.read()[-2000:]
            raise RuntimeError("openbox did not start on %s (exit code %s): %s"
                               % (self.env["DISPLAY"], wm.poll(), said))

    def start(self, cmd, **kw):
        p = subprocess.Popen(cmd, **kw)
        self.procs.append(p)
        return p

    def cleanup(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if self.app_out:
            self.app_out.close()
            self.app_out = None

    def report_program_output(self):
        path = os.path.join(self.work, "granolux.out")
        if os.path.exists(path):
            with open(path, "rb") as f:
                output = f.read().decode(errors="replace")
            if output.strip():
                print("granolux said:\n" + output[-3000:], flush=True)

    def check(self, condition, what):
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        if not condition:
            self.failures.append(what)
        return condition

    # -- the program's surroundings ----------------------------------------------------------

    def write_registry(self, lines=None, weights=None):
        if lines is None:
            lines = gedge_registry(self.line, weights or {})
        with open(self.env["GRANOLUX_REGISTRY"], "w") as f:
            f.write("\r\n".join(lines) + "\r\n")

    def registry_text(self):
        with open(self.env["GRANOLUX_REGISTRY"], "rb") as f:
            return f.read().decode("latin-1")

    def create_log(self):
        subprocess.run([self.logtable, "create", self.log_table], check=True)

    def log_records(self):
        """Records the log table holds by the log tool's count, None while it is not sound."""
        out = subprocess.run([self.logtable, "check", self.log_table], capture_output=True, text=True)
        m = re.search(r"(\d+) records", out.stdout)
        return int(m.group(1)) if out.returncode == 0 and m else None

    def start_scale(self, weights, *extra):
        """The simulated GEDGE scale on a pseudo-terminal at self.line, logging requests."""
        cmd = [self.sim, "--link", self.line, "--log", self.requests_log]
        for n, w in weights.items():
            cmd += ["--silo", "0%d:%d:0" % (n, w)]
        self.start(cmd + list(extra), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.check(wait_until(lambda: os.path.exists(self.line), 20), "simulator's pseudo-terminal is there")

    def requests(self):
        """The scale requests the simulator has seen, in order."""
        if not os.path.exists(self.requests_log):
            return []
        with open(self.requests_log) as f:
            return [l.strip() for l in f if l.strip().startswith("[")]

    def start_program(self, cwd=None):
        """Starts the program in cwd (the folder of its LOG.DBF, by default the case's);
        returns the main window once it shows, None if it does not."""
        self.app_out = open(os.path.join(self.work, "granolux.out"), "wb")
        self.app = self.start([self.granolux], cwd=cwd or self.work, env=self.env,
                              stdout=self.app_out, stderr=subprocess.STDOUT)
        main = self.window(MAIN_TITLE, 30)
        self.check(main is not None, "main window appears after the splash")
        return main

    def start_status_driver(self, *extra, cwd=None):
        """Starts the program as the status driver (tests/e2e/status_driver.cpp), which dumps
        what the status widgets show five times a second; extra: the driver's options.
        Returns the main window."""
        self.granolux = os.path.join(self.args.build, "tests/e2e/granolux-status-driver")
        self.dump = os.path.join(self.work, "status.txt")
        real_start = self.start

        def with_dump(cmd, **kw):
            if cmd and cmd[0] == self.granolux:
                cmd = cmd + ["--dump", self.dump] + list(extra)
            return real_start(cmd, **kw)

        self.start = with_dump
        try:
            return self.start_program(cwd)
        finally:
            self.start = real_start

    def status(self):
        """The driver's last dump: labels {name: text} and rows {"silo"|"alarm"|"event": [cells]}."""
        labels, rows = {}, {"silo": [], "alarm": [], "event": []}
        if not os.path.exists(self.dump):
            return labels, rows
        with open(self.dump, encoding="utf-8") as f:
            for line in f.read().splitlines():
                kind = line.split("|", 1)[0]
                if kind in rows and "|" in line:
                    rows[kind].append(line.split("|")[1:])
                elif "=" in line:
                    k, v = line.split("=", 1)
                    labels[k] = v
        return labels, rows

    def until_status(self, what, cond, timeout=30):
        """Checks that cond(labels, rows) comes true within timeout seconds."""
        got = wait_until(lambda: cond(*self.status()), timeout)
        return self.check(bool(got), what + ("" if got else " (status: %s)" % (self.status(),)))

    def start_gedge(self, weights):
        """The usual set-up: a GEDGE scale with the silos of weights (id: weight), an empty log
        table, the simulator answering, the program started. Returns the main window."""
        self.write_registry(weights=weights)
        self.create_log()
        self.start_scale(weights)
        return self.start_program()

    def view_silos(self, main):
        """ "View Silos" from the main menu; returns the silo window (first page)."""
        self.key(main, "alt+v")
        silo = self.window("SILOS 1 to 4", 20)
        self.check(silo is not None, "View Silos shows the silo window")
        return silo

    def exit_program(self, main):
        """ "Exit" from the main menu; the program must end with code 0."""
        self.key(main, "Escape", "alt+x")
        try:
            rc = self.app.wait(30)
        except subprocess.TimeoutExpired:
            rc = None
            if os.environ.get("E2E_DEBUG"):
                print(subprocess.run(["gdb", "-p", str(self.app.pid), "-batch", "-ex", "thread apply all bt"],
                                     capture_output=True, text=True).stdout[-6000:])
        self.check(rc == 0, "Exit ends the program (exit code %s)" % rc)

    # -- windows and keys --------------------------------------------------------------------

    def xdo(self, *a):
        r = subprocess.run(["xdotool", *a], capture_output=True, text=True, env=self.env)
        return r.stdout.strip()

    def window(self, title, timeout=20.0):
        """The first visible window named exactly title, waited for up to timeout seconds."""
        out = wait_until(lambda: self.xdo("search", "--onlyvisible", "--name", "^%s$" % re.escape(title)), timeout)
        return out.splitlines()[0] if out else None

    def gone(self, title, timeout=20.0):
        return wait_until(lambda: not self.xdo("search", "--onlyvisible", "--name", "^%s$" % re.escape(title)),
                          timeout) is not None

    def visible_titles(self):
        ids = self.xdo("search", "--onlyvisible", "--name", ".").split()
        return sorted(self.xdo("getwindowname", w) for w in ids)

    def program_windows(self):
        """Ids of every mapped window of the program, popups (menus) included."""
        return set(self.xdo("search", "--onlyvisible", "--pid", str(self.app.pid)).split())

    def focus(self, win):
        """Activates win and waits until the X server gives it the keyboard, so the keys that
        follow reach it (activation alone returns before the focus moves)."""
        self.xdo("windowactivate", "--sync", win)
        return wait_until(lambda: self.xdo("getwindowfocus") == win, 10) is not None

    def key(self, win, *keys):
        if not self.focus(win):
            self.check(False, "window %s takes the keyboard" % win)
        for k in keys:
            self.xdo("key", "--clearmodifiers", k)

    def open_menu(self, win, keys):
        """Presses keys on win and waits until a new popup window of the program shows."""
        before = self.program_windows()
        self.key(win, keys)
        return wait_until(lambda: self.program_windows() - before, 10) is not None

    def screenshot(self, win, name):
        path = os.path.join(self.work, name + ".ppm")
        subprocess.run(["import", "-window", win, "-depth", "8", "ppm:" + path], check=True, env=self.env)
        with open(path, "rb") as f:
            return parse_ppm(f.read())

    def wait_picture(self, win, name, good, timeout=20.0):
        """Screenshots win until good(picture) holds; returns the last picture taken."""
        last = [None]

        def taken():
            last[0] = self.screenshot(win, name)
            return good(last[0])

        wait_until(taken, timeout)
        return last[0]


# -- the status dump of tests/e2e/granolux-status-driver ---------------------------------------

def read_status(s):
    """(labels, silo rows, alarm rows) the status driver last wrote to status.txt."""
    path = os.path.join(s.work, "status.txt")
    if not os.path.exists(path):
        return {}, [], []
    labels, silos, alarms = {}, [], []
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("silo|"):
                silos.append(line.split("|")[1:])
            elif line.startswith("alarm|"):
                alarms.append(line.split("|")[1:])
            elif "=" in line:
                k, v = line.split("=", 1)
                labels[k] = v
    return labels, silos, alarms


def until_status(s, what, cond, timeout=30):
    """Checks that cond(labels, silos, alarms) comes true within timeout seconds."""
    got = wait_until(lambda: cond(*read_status(s)), timeout)
    return s.check(bool(got), what + ("" if got else " (status: %s)" % (read_status(s),)))
