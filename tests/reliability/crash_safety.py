#!/usr/bin/python3
"""Crash safety: the whole program is killed with SIGKILL over and over, while it logs eight
silos every second and while its Setup screen is saved again and again. Most kills are aimed:
the program traces each write, sync and rename of its stored files and pauses just after it
(the driver's delay hook), and the kill comes while it waits there, between a record and its
count, between a new settings file and its rename, and so on; the rest come at random
moments. So the test does not depend on how fast the disk syncs (it holds on tmpfs too).
After every kill the log table and the settings file must be whole, for an independent reader
(dbfread; a REGEDIT4 parser of our own below) and for the program's own (granolux-logtable
check; the settings reader built from the program's store), and nothing that was written
before the kill may be missing: at most the record being written. No start shows a box: a
count that a kill left lagging is corrected when the log is opened, before anything is
written, and told as the monitor's event.

With --start-monitoring the program is left alone ("Start monitoring when Granolux starts"
is on, nothing opens the silo window or Setup) and every kill is aimed between a record's sync
and its count: each start must log again by itself.

Run with /usr/bin/python3 (dbfread is Debian's python3-dbfread)."""
import argparse
import datetime
import os
import random
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time

import dbfread

ap = argparse.ArgumentParser()
ap.add_argument("--driver", required=True)
ap.add_argument("--reader", required=True)
ap.add_argument("--sim", required=True)
ap.add_argument("--logtable", required=True)
ap.add_argument("--kills", type=int, default=120)
ap.add_argument("--seed", type=int, default=int(time.time()))
ap.add_argument("--max-seconds", type=float, default=240,
                help="stop killing after this long (the test then fails if too few kills)")
ap.add_argument("--keep", action="store_true", help="keep the work folder")
ap.add_argument("--start-monitoring", action="store_true",
                help="no input: the option starts monitoring; kills aimed after a record's sync")
args = ap.parse_args()

rng = random.Random(args.seed)
work = tempfile.mkdtemp(prefix="granolux-crash-")
print("seed %d, work folder %s" % (args.seed, work), flush=True)
failures = []


def fail(what):
    print("FAIL " + what, flush=True)
    failures.append(what)


# ---------------------------------------------------------------------------------------------
# The settings file as the registry editor writes it, read independently of the program.

def parse_regedit4(data):
    """Returns {key path: {lower-case name: (kind, value)}}; raises ValueError at the first
    line that is not REGEDIT4 syntax, or when the file is cut short."""
    if not data.startswith(b"REGEDIT4\r\n"):
        raise ValueError("no REGEDIT4 header")
    if not data.endswith(b"\r\n"):
        raise ValueError("the last line is not ended")
    text = data.decode("latin-1")
    lines = text.split("\r\n")[1:-1]
    keys = {}
    current = None
    i = 0
    while i < len(lines):
        line = lines[i]
        number = i + 2
        i += 1
        if line == "":
            continue
        if line.startswith("["):
            if not line.endswith("]") or len(line) < 3:
                raise ValueError("line %d: bad key %r" % (number, line))
            current = keys.setdefault(line[1:-1], {})
            continue
        if current is None:
            raise ValueError("line %d: value outside a key" % number)
        m = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line) or re.match(r"^(@)=(.*)$", line)
        if not m:
            raise ValueError("line %d: not a value: %r" % (number, line))
        name = re.sub(r"\\(.)", r"\1", m.group(1))
        rest = m.group(2)
        if rest.startswith('"'):
            s = re.match(r'^"((?:[^"\\]|\\.)*)"$', rest)
            if not s:
                raise ValueError("line %d: bad string %r" % (number, rest))
            value = ("sz", re.sub(r"\\(.)", r"\1", s.group(1)))
        elif rest.startswith("dword:"):
            if not re.match(r"^dword:[0-9a-fA-F]{8}$", rest):
                raise ValueError("line %d: bad dword %r" % (number, rest))
            value = ("dword", int(rest[6:], 16))
        else:
            h = re.match(r"^hex(?:\(([0-9a-fA-F]+)\))?:(.*)$", rest)
            if not h:
                raise ValueError("line %d: unknown value kind %r" % (number, rest))
            body = h.group(2)
            while body.endswith("\\"):
                if i >= len(lines):
                    raise ValueError("line %d: continuation at the end of the file" % number)
                body = body[:-1] + lines[i].strip()
                i += 1
            if body and not re.match(r"^[0-9a-fA-F]{2}(,[0-9a-fA-F]{2})*$", body):
                raise ValueError("line %d: bad hex bytes %r" % (number, body))
            raw = bytes(int(b, 16) for b in body.split(",")) if body else b""
            value = ("hex" if h.group(1) is None else "hex(%s)" % h.group(1), raw)
        current[name.lower()] = value
    return keys


SILO_FIELDS = ("Enabled", "Name", "LowLevel", "AlarmEnabled", "ID", "Capacity")
SETTING_NAMES = (["ScaleMakeModel", "ScalePort", "ScaleBaudRate", "ScaleParity", "ScaleDataBits",
                  "RemoteDialIn", "RemoteDialInPhoneNumber", "LoggingEnabled", "LoggingInterval",
                  "ScaleInterval"] +
                 ["Silo%d%s" % (n, f) for n in range(1, 9) for f in SILO_FIELDS])
assert len(SETTING_NAMES) == 58

WEIGHTS = {n: 1000 * n + 37 * n for n in range(1, 9)}
LINK = os.path.join(work, "ttyScale")
REGISTRY = os.path.join(work, "registry.reg")
LOG = os.path.join(work, "LOG.DBF")


def initial_settings():
    lines = ["REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\Software\\Granolux\\Ports]",
             '"COM1"="%s"' % LINK, "", "[HKEY_CLASSES_ROOT\\Granolux]",
             '"ScaleMakeModel"="GEDGE GS1650"', '"ScalePort"="1"', '"ScaleBaudRate"="9600"',
             '"ScaleParity"="NONE"', '"ScaleDataBits"="8"', '"RemoteDialIn"=dword:00000000',
             '"RemoteDialInPhoneNumber"="initial"', '"LoggingEnabled"="TRUE"',
             '"LoggingInterval"=dword:00000001',
             '"ScaleInterval"=hex:' + ",".join("%02x" % b for b in struct.pack("<d", 0.1))]
    for n in range(1, 9):
        lines += ['"Silo%dEnabled"=dword:00000001' % n, '"Silo%dName"="Silo %d"' % (n, n),
                  '"Silo%dLowLevel"="100"' % n, '"Silo%dAlarmEnabled"=dword:00000000' % n,
                  '"Silo%dID"="0%d"' % (n, n), '"Silo%dCapacity"="30000"' % n]
    if args.start_monitoring:
        lines.append('"StartMonitoring"=dword:00000001')
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def check_settings(allowed_phones, where):
    with open(REGISTRY, "rb") as f:
        data = f.read()
    try:
        keys = parse_regedit4(data)
    except ValueError as e:
        fail("%s: settings file unreadable for the independent parser: %s" % (where, e))
        return None
    ports = keys.get("HKEY_LOCAL_MACHINE\\Software\\Granolux\\Ports", {})
    if ports.get("com1") != ("sz", LINK):
        fail("%s: the port map lost COM1 (%r)" % (where, ports.get("com1")))
    values = keys.get("HKEY_CLASSES_ROOT\\Granolux")
    if values is None:
        fail("%s: the key Granolux is gone" % where)
        return None
    missing = [n for n in SETTING_NAMES if n.lower() not in values]
    if missing:
        fail("%s: settings missing: %s" % (where, missing))
    r = subprocess.run([args.reader], capture_output=True, text=True, env=env_base)
    ours = dict(l.split("=", 1) for l in r.stdout.splitlines() if "=" in l)
    if r.returncode != 0:
        fail("%s: our settings reader refused the file: %s %s" % (where, r.stdout, r.stderr))
        return None
    phone = values.get("remotedialinphonenumber", ("?", None))[1]
    if ours.get("RemoteDialInPhoneNumber") != phone:
        fail("%s: the readers disagree on the phone number: %r / %r"
             % (where, ours.get("RemoteDialInPhoneNumber"), phone))
    if phone not in allowed_phones:
        fail("%s: phone number %r is neither the last saved nor the one being saved (%s)"
             % (where, phone, allowed_phones))
    for n in range(1, 9):
        for field in ("ID", "Name", "Capacity"):
            name = "Silo%d%s" % (n, field)
            theirs = values.get(name.lower(), ("?", None))[1]
            if ours.get(name) != theirs:
                fail("%s: the readers disagree on %s: %r / %r" % (where, name, ours.get(name), theirs))
    if ours.get("COM1") != LINK or ours.get("LoggingInterval") != "1" or \
            ours.get("ScaleInterval") != "0.1" or ours.get("ScaleMakeModel") != "GEDGE GS1650":
        fail("%s: our reader gives other settings: %s" % (where, ours))
    return phone


# ---------------------------------------------------------------------------------------------
# The log table.

RECORD_LENGTH = 1 + 8 + 8 + 1 + 7


def raw_layout():
    with open(LOG, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<I", data, 4)[0]
    header_length, record_length = struct.unpack_from("<HH", data, 8)
    body = len(data) - header_length
    return data, count, header_length, record_length, body // record_length, body % record_length


def check_record(values, where, number):
    date, tm, silo, weight = values
    today = datetime.date.today()
    if not isinstance(date, datetime.date) or abs((today - date).days) > 1:
        fail("%s: record %d has the date %r" % (where, number, date))
    if not isinstance(tm, str) or not re.match(r"^\d\d[:.]\d\d[:.]\d\d$", tm):
        fail("%s: record %d has the time %r" % (where, number, tm))
    if silo not in WEIGHTS:
        fail("%s: record %d has the silo %r" % (where, number, silo))
    elif not isinstance(weight, str) or weight.strip() != str(WEIGHTS[silo]):
        fail("%s: record %d of silo %d has the weight %r" % (where, number, silo, weight))


def check_log(lowest, highest, most_past, where):
    """The header's count must lie in [lowest, highest], with at most most_past whole records
    after the counted ones (each from a post cut off before its count was written). Returns
    the count and the whole records."""
    data, count, header_length, record_length, whole, tail = raw_layout()
    if record_length != RECORD_LENGTH:
        fail("%s: record length %d" % (where, record_length))
        return count, whole
    if not lowest <= count <= highest:
        fail("%s: the header counts %d records, expected %d to %d" % (where, count, lowest, highest))
    if tail not in (0, 1) or (tail == 1 and data[-1] != 0x1A):
        fail("%s: %d bytes after the last whole record" % (where, tail))
    if not count <= whole <= count + most_past:
        fail("%s: the file holds %d whole records, the header counts %d" % (where, whole, count))
    try:
        table = dbfread.DBF(LOG, load=False, char_decode_errors="strict")
        records = 0
        for record in table:
            records += 1
            check_record((record["Date"], record["Time"], record["Silo"], record["weight"]),
                         where, records)
        # dbfread reads up to the end of the file, a record written past the count included.
        if records != whole:
            fail("%s: dbfread read %d records of %d" % (where, records, whole))
    except Exception as e:  # a reader that gives up is the failure we look for
        fail("%s: dbfread cannot read the table: %r" % (where, e))
    r = subprocess.run([args.logtable, "check", LOG], capture_output=True, text=True)
    if r.returncode != 0:
        fail("%s: granolux-logtable check: %s %s" % (where, r.stdout.strip(), r.stderr.strip()))
    return count, whole


# ---------------------------------------------------------------------------------------------

def read_trace(path):
    events = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.rstrip("\n").split(" ", 2)
                if len(parts) >= 2:
                    events.append((int(parts[0]), parts[1], parts[2] if len(parts) > 2 else ""))
    except FileNotFoundError:
        pass
    return events


def wait_for(path, event, timeout, argument=None):
    """Waits until the trace holds the event (with that argument, when given); false after
    timeout seconds."""
    end = time.monotonic() + timeout
    pos = 0
    pending = ""
    while time.monotonic() < end:
        try:
            with open(path) as f:
                f.seek(pos)
                pending += f.read()
                pos = f.tell()
        except FileNotFoundError:
            pass
        lines = pending.split("\n")
        pending = lines.pop()
        for line in lines:
            parts = line.split(" ", 2)
            if parts[1:2] == [event] and (argument is None or parts[2:3] == [argument]):
                return True
        time.sleep(0.0005)
    return False


def durations(events, begin, end):
    out = []
    start = None
    for t, e, _ in events:
        if e == begin:
            start = t
        elif e == end and start is not None:
            out.append(t - start)
            start = None
    return out


def median(values, default):
    if not values:
        return default
    values = sorted(values)
    return values[len(values) // 2]


env_base = dict(os.environ, GRANOLUX_REGISTRY=REGISTRY, QT_QPA_PLATFORM="offscreen")
sim = None
try:
    with open(REGISTRY, "wb") as f:
        f.write(initial_settings())
    subprocess.run([args.logtable, "create", LOG], check=True, stdout=subprocess.DEVNULL)
    simcmd = [args.sim, "--exit-with-parent", "--link", LINK, "--turnaround", "10"]
    for n, w in WEIGHTS.items():
        simcmd += ["--silo", "0%d:%d:0" % (n, w)]
    sim = subprocess.Popen(simcmd, stdout=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(LINK):
            break
        time.sleep(0.05)

    # The points where the driver pauses after a call on a stored file, and kills at random.
    points = ["log-record", "log-record-synced", "log-header",
              "reg-written", "reg-synced", "reg-renamed"]
    modes = points + ["any"]
    driver_args = []
    if args.start_monitoring:
        points = ["log-record-synced"]
        modes = points
        driver_args = ["--no-input", "--no-saves"]
    landed = {p: 0 for p in points}
    kills = {"log": 0, "save": 0, "both": 0, "other": 0}
    log_us, save_us = [], []
    last_phone = "initial"
    prev_count, prev_whole = 0, 0
    boxes = []
    mid_replace = 0
    started_at = time.monotonic()
    for i in range(args.kills):
        mode = modes[i % len(modes)]
        trace = os.path.join(work, "trace-%03d.txt" % i)
        out = open(os.path.join(work, "driver-%03d.out" % i), "wb")
        driver = subprocess.Popen([args.driver, "--trace", trace, "--pause-ms", "30"] + driver_args,
                                  cwd=work,
                                  env=env_base, stdout=out, stderr=subprocess.STDOUT)
        if mode in points:
            ok = wait_for(trace, "io", 15, mode)
        else:
            ok = True
            time.sleep(rng.uniform(0.05, 1.6))
        alive = driver.poll() is None
        driver.send_signal(signal.SIGKILL)
        driver.wait()
        out.close()
        where = "kill %d (%s)" % (i + 1, mode)
        if not ok or not alive:
            fail("%s: the program %s" % (where, "ended by itself" if not alive else
                                         "never got there (see %s)" % trace))

        events = read_trace(trace)
        io = [a for _, e, a in events if e == "io"]
        if mode in points and io and io[-1] == mode:
            landed[mode] += 1
        log_us += durations(events, "log-begin", "log-end")
        save_us += durations(events, "save-begin", "save-end")
        names = [e for _, e, _ in events]
        def open_pair(begin, end):
            b = max((k for k, n in enumerate(names) if n == begin), default=-1)
            e = max((k for k, n in enumerate(names) if n == end), default=-1)
            return b > e
        in_log = open_pair("log-begin", "log-end")
        in_save = open_pair("save-begin", "save-end")
        kills["both" if in_log and in_save else "log" if in_log else "save" if in_save else "other"] += 1
        # No box at all; records a kill left past the count are taken in at the open, before
        # the first write of the start, and told as an event.
        for _, e, text in events:
            if e == "box":
                fail("%s: box shown: %s" % (where, text))
        steps = [(e, a) for _, e, a in events]
        corrected = [k for k, (e, a) in enumerate(steps)
                     if e == "event" and a.startswith("count-corrected ")]
        first_write = next((k for k, step in enumerate(steps) if step == ("io", "log-record")), None)
        # A kill during the start's own correction cuts it off before it is told.
        if prev_whole > prev_count and "started" in [e for e, _ in steps]:
            told = "the header counted %d records, the file holds %d" % (prev_count, prev_whole)
            if not corrected or told not in steps[corrected[0]][1]:
                fail("%s: the lagging count (%d of %d) was not corrected at the start"
                     % (where, prev_count, prev_whole))
            elif first_write is not None and first_write < corrected[0]:
                fail("%s: a record was written before the count was corrected" % where)
            else:
                boxes.append(steps[corrected[0]][1])
        elif corrected:
            fail("%s: a count corrected that did not lag: %s" % (where, steps[corrected[0]][1]))
        if args.start_monitoring and "monitoring" not in [e for e, _ in steps]:
            fail("%s: monitoring did not start by itself" % where)

        # Every post that returned is in the file; at most one more (posted, not yet traced).
        posted = [int(a) for _, e, a in events if e == "posted"]
        lowest = max(posted) if posted else prev_count
        highest = max(lowest, prev_whole) + 1
        # A post that goes through takes in every record before it; until then the records
        # past the count of earlier kills stay, and this kill may add one.
        most_past = (0 if posted else prev_whole - prev_count) + (1 if in_log else 0)
        count, whole = check_log(lowest, highest, most_past, where)
        if count < prev_count:
            fail("%s: the record count fell from %d to %d" % (where, prev_count, count))
        prev_count, prev_whole = count, whole

        begun = [a for _, e, a in events if e == "save-begin"]
        ended = [a for _, e, a in events if e == "save-end"]
        allowed = {ended[-1] if ended else last_phone}
        if in_save:
            allowed.add(begun[-1])
        # A replacement cut off leaves its new file behind (removed by the next writer).
        if any(n.startswith("registry.reg.new-") for n in os.listdir(work)):
            mid_replace += 1
        phone = check_settings(allowed, where)
        if phone is not None:
            last_phone = phone
        if len(failures) > 20:
            break
        if time.monotonic() - started_at > args.max_seconds:
            print("stopped after %.0f s" % args.max_seconds)
            break

    elapsed = time.monotonic() - started_at
    leftovers = [n for n in os.listdir(work) if n.startswith("registry.reg.new-")]
    total = sum(kills.values())
    print("%d kills in %.0f s: %d during a logging tick, %d during a Setup save, %d during both, "
          "%d elsewhere" % (total, elapsed, kills["log"], kills["save"], kills["both"],
                            kills["other"]))
    print("log table: %d records (%d whole in the file); logging tick %.1f ms, Setup save %.1f ms "
          "(medians); %d temporary settings files left by the last kill"
          % (prev_count, prev_whole, median(log_us, 0) / 1000, median(save_us, 0) / 1000,
             len(leftovers)))
    print("%d kills cut off a replacement of the settings file; %d starts corrected a count "
          "that lagged" % (mid_replace, len(boxes)))
    if total < (args.kills if args.start_monitoring else 100):
        fail("only %d kills" % total)
    print("aimed kills that landed at their point: %s" % landed)
    if min(landed.values()) < total // len(modes) // 2:
        fail("too few kills landed at each point: %s" % landed)
    if args.start_monitoring:
        if len(boxes) < total - 1:
            fail("only %d of %d starts found a count to correct" % (len(boxes), total))
    elif kills["log"] + kills["both"] < 20 or kills["save"] + kills["both"] < 20:
        fail("too few kills landed in a logging tick or a save: %s" % kills)
    # Aimed kills cut a tick at its first record: most of them add a record or none.
    log_kills = sum(landed.get(p, 0) for p in ("log-record", "log-record-synced", "log-header"))
    if prev_count < log_kills // 2:
        fail("the program logged only %d records in %d kills aimed at its log"
             % (prev_count, log_kills))
    if len(leftovers) > 1:
        fail("temporary settings files pile up: %s" % leftovers)
finally:
    if sim is not None and sim.poll() is None:
        sim.terminate()
        sim.wait(5)

print("%s (%d failures)" % ("FAILED" if failures else "passed", len(failures)))
if not args.keep and not failures:
    subprocess.run(["rm", "-rf", work])
sys.exit(1 if failures else 0)
