#!/usr/bin/env python3
"""The whole program as a person meets it, under Xvfb: start, "View Silos", gauges drawn from
the simulated scale's weights, page switch, "Setup" save, "Log" showing the logged records,
"Exit". Driven from outside with xdotool; gauges read from screenshots."""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ap = argparse.ArgumentParser()
ap.add_argument("--build", required=True)
args = ap.parse_args()

granolux = os.path.join(args.build, "src/app/granolux")
sim = os.path.join(args.build, "tools/scale-sim/granolux-scale-sim")
logtable = os.path.join(args.build, "tools/logtable/granolux-logtable")

work = tempfile.mkdtemp(prefix="granolux-e2e-")
procs = []
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def start(cmd, **kw):
    p = subprocess.Popen(cmd, **kw)
    procs.append(p)
    return p


def cleanup():
    for p in reversed(procs):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


def xdo(*a, check_rc=False):
    r = subprocess.run(["xdotool", *a], capture_output=True, text=True, env=env)
    if check_rc and r.returncode != 0:
        raise RuntimeError("xdotool %s: %s" % (a, r.stderr))
    return r.stdout.strip()


def window(title, timeout=20.0):
    end = time.time() + timeout
    while time.time() < end:
        out = xdo("search", "--onlyvisible", "--name", "^%s$" % title)
        if out:
            return out.splitlines()[0]
        time.sleep(0.2)
    return None


def gone(title, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        if not xdo("search", "--onlyvisible", "--name", "^%s$" % title):
            return True
        time.sleep(0.2)
    return False


def screenshot(win, name):
    path = os.path.join(work, name + ".ppm")
    subprocess.run(["import", "-window", win, "-depth", "8", "ppm:" + path], check=True, env=env)
    with open(path, "rb") as f:
        data = f.read()
    # P6 header: magic, width, height, maxval, then RGB bytes.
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
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos:]


def pixel(img, x, y):
    w, _, rgb = img
    i = (y * w + x) * 3
    return tuple(rgb[i:i + 3])


BLUE = (0, 0, 255)
SILVER = (192, 192, 192)
BLACK = (0, 0, 0)


def gauge(img, left):
    """Top of the level window and the first blue row in the column left+10 (window
    coordinates), found from the picture's black frame above the silver."""
    x = left + 10
    _, h, _ = img
    top = None
    for y in range(h - 1):
        if pixel(img, x, y) == BLACK and pixel(img, x, y + 1) == BLACK and pixel(img, x, y + 2) in (SILVER, BLUE):
            top = y + 2
            break
    if top is None:
        return None, None
    blue = None
    for y in range(top, top + 267):
        if pixel(img, x, y) == BLUE:
            blue = y
            break
    return top, blue


try:
    display = ":%d" % (150 + os.getpid() % 100)
    env = dict(os.environ, DISPLAY=display, GRANOLUX_REGISTRY=os.path.join(work, "registry.reg"))
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("WAYLAND_DISPLAY", None)
    start(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode == 0:
            break
        time.sleep(0.1)
    start(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    subprocess.run([logtable, "create", os.path.join(work, "LOG.DBF")], check=True)
    line = os.path.join(work, "ttyScale")
    # Silos 1, 2 and 5 enabled: 50 %, 75 % and 25 % of 10000.
    weights = {1: 5000, 2: 7500, 5: 2500}
    reg = ["REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\Software\\Granolux\\Ports]",
           '"COM1"="%s"' % line, "", "[HKEY_CLASSES_ROOT\\Granolux]",
           '"ScaleMakeModel"="GEDGE GS1650"', '"ScalePort"="1"', '"ScaleBaudRate"="9600"',
           '"ScaleParity"="NONE"', '"ScaleDataBits"="8"',
           '"ScaleInterval"=hex:9a,99,99,99,99,99,c9,3f',  # 0.2 s
           '"LoggingInterval"=dword:00000001', '"LoggingEnabled"="TRUE"']
    for n in range(1, 9):
        reg += ['"Silo%dEnabled"=dword:%08x' % (n, 1 if n in weights else 0),
                '"Silo%dID"="0%d"' % (n, n), '"Silo%dCapacity"="10000"' % n,
                '"Silo%dName"="Silo number %d"' % (n, n)]
    with open(env["GRANOLUX_REGISTRY"], "w") as f:
        f.write("\r\n".join(reg) + "\r\n")

    requests = os.path.join(work, "requests.log")
    simcmd = [sim, "--link", line, "--log", requests]
    for n, w in weights.items():
        simcmd += ["--silo", "0%d:%d:0" % (n, w)]
    start(simcmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(50):
        if os.path.exists(line):
            break
        time.sleep(0.1)
    check(os.path.exists(line), "simulator's pseudo-terminal is there")

    app_out = open(os.path.join(work, "granolux.out"), "wb")
    app = start([granolux], cwd=work, env=env, stdout=app_out, stderr=subprocess.STDOUT)
    main = window("Granolux - Main Screen", 20)
    check(main is not None, "main window appears after the splash")
    time.sleep(0.5)
    check(window("granolux", 1) is None, "no exception box at start-up")

    xdo("windowactivate", "--sync", main)
    xdo("key", "--clearmodifiers", "alt+v")
    silo = window("SILOS 1 to 4", 10)
    check(silo is not None, "View Silos shows the silo window")
    time.sleep(4)
    img = screenshot(silo, "silos-1-to-4")
    # Level windows of positions 1 and 2; rows relative to the level window's top (82).
    for pos, silo_no, expected_y in ((1, 1, 215), (2, 2, 148)):
        top, blue = gauge(img, 157 * (pos - 1) + 43)
        check(top is not None and blue is not None and blue - top == expected_y + 1 - 82,
              "silo %d's bar starts at row %d (found top %s, blue %s)" % (silo_no, expected_y + 1, top, blue))
    top, blue = gauge(img, 157 * 2 + 43)
    check(top is not None and blue is None, "silo 3 (not enabled) stays silver")

    xdo("key", "--clearmodifiers", "--window", silo, "alt+s")
    time.sleep(0.3)
    xdo("key", "--clearmodifiers", "5")
    check(window("SILOS 5 to 8", 5) is not None, "Silos 5 to 8 shows the second page")
    time.sleep(3)
    silo = window("SILOS 5 to 8", 2)
    img = screenshot(silo, "silos-5-to-8")
    top, blue = gauge(img, 43)
    check(top is not None and blue is not None and blue - top == 282 + 1 - 82,
          "silo 5's bar at position 1 (found top %s, blue %s)" % (top, blue))

    with open(requests) as f:
        seen = [l.strip() for l in f if l.strip()]
    order = [r for r in seen if r.startswith("[")]
    check(len(order) >= 6 and all(r in ("[01GPG?]", "[02GPG?]", "[05GPG?]") for r in order),
          "requests only for the enabled silos (%s...)" % order[:6])
    cycle = ["[01GPG?]", "[02GPG?]", "[05GPG?]"]
    start_at = order.index("[01GPG?]") if "[01GPG?]" in order else 0
    tail = order[start_at:start_at + 6]
    check(tail == (cycle * 2)[:len(tail)], "silos polled in order 1, 2, 5, 1, ... (%s)" % tail)

    xdo("windowactivate", "--sync", main)
    time.sleep(0.5)
    xdo("key", "--clearmodifiers", "alt+s")
    setup = window("Setup", 10)
    check(setup is not None, "Setup opens")
    if setup:
        time.sleep(1)
        xdo("key", "--clearmodifiers", "--window", setup, "alt+s")
        check(gone("Setup", 10), "Save closes the Setup window")
        with open(env["GRANOLUX_REGISTRY"], "rb") as f:
            stored = f.read().decode("latin-1")
        # A value keeps the spelling of its name as first stored ("ScalePort").
        check('"scaleport"="1"' in stored.lower() and '"LoggingEnabled"="TRUE"' in stored,
              "Save wrote the settings back")

    time.sleep(2)
    main = window("Granolux - Main Screen", 5)
    xdo("windowactivate", "--sync", main)
    xdo("key", "--clearmodifiers", "alt+l")
    logw = window("Granolux - Log", 10)
    check(logw is not None, "Log opens the log window")
    out = subprocess.run([logtable, "check", os.path.join(work, "LOG.DBF")], capture_output=True, text=True)
    m = re.search(r"(\d+) records", out.stdout)
    records = int(m.group(1)) if m else 0
    check(out.returncode == 0 and records >= 3, "the log holds records (%s)" % out.stdout.strip())
    if logw:
        screenshot(logw, "log-window")
        xdo("windowactivate", "--sync", logw)
        xdo("key", "--clearmodifiers", "alt+F4")
        check(gone("Granolux - Log", 10), "the log window closes")

    main = window("Granolux - Main Screen", 5)
    boxes = [xdo("getwindowname", w) for w in xdo("search", "--onlyvisible", "--name", ".").split()]
    check(boxes == ["Granolux - Main Screen", "SILOS 5 to 8"] or boxes == ["SILOS 5 to 8", "Granolux - Main Screen"],
          "only the main and silo windows are open (%s)" % boxes)
    rc = None
    # As a person would: if the menu did not take the key, press it again.
    for attempt in range(3):
        xdo("windowactivate", "--sync", main)
        xdo("key", "--clearmodifiers", "Escape")
        xdo("key", "--clearmodifiers", "alt+x")
        try:
            rc = app.wait(5)
            break
        except subprocess.TimeoutExpired:
            print("Exit not taken yet (attempt %d)" % (attempt + 1))
    if rc is None and os.environ.get("E2E_DEBUG"):
        print(subprocess.run(["gdb", "-p", str(app.pid), "-batch", "-ex", "thread apply all bt"],
                             capture_output=True, text=True).stdout[-6000:])
    check(rc == 0, "Exit ends the program (exit code %s)" % rc)
    app_out.close()
    with open(os.path.join(work, "granolux.out"), "rb") as f:
        output = f.read().decode(errors="replace")
    if output.strip():
        print("granolux said:\n" + output[-3000:])
finally:
    cleanup()

if failures:
    print("%d check(s) failed; files kept in %s" % (len(failures), work))
    sys.exit(1)
shutil.rmtree(work, ignore_errors=True)
print("end-to-end run passed")
