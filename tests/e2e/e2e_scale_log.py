#!/usr/bin/env python3
"""Every record the program logs is a true reading of the silo it names: eight silos on a
noisy line whose replies come in three pieces 20 ms apart after a 300 ms turnaround, with
bursts of noise that fall between the pieces of a reply as real interference does, polled and
logged for a minute; each LOG.DBF record is then checked against what the simulator sent for that
silo around that time (its --replies file)."""
import os
import struct
import time

import granolux_e2e as e2e

RUN_SECONDS = 60
# The program's staleness bound for eight silos polled every 0.2 s: three rounds of at least
# a second per silo.
STALE_SECONDS = 3 * 8 * 1.0


def read_dbf(path):
    """The records of a dBase III table as dicts of stripped texts (deleted ones left out)."""
    with open(path, "rb") as f:
        data = f.read()
    count, header, length = struct.unpack("<IHH", data[4:12])
    fields = []
    pos = 32
    while data[pos] != 0x0D:
        name = data[pos:pos + 11].split(b"\0")[0].decode("ascii")
        fields.append((name, data[pos + 16]))
        pos += 32
    records = []
    for i in range(count):
        rec = data[header + i * length: header + (i + 1) * length]
        if rec[:1] == b"*":
            continue
        at = 1
        row = {}
        for name, width in fields:
            row[name.lower()] = rec[at:at + width].decode("latin-1")
            at += width
        records.append(row)
    return records


def read_replies(path):
    """silo ID -> [(seconds since 1970, weight field)] of every reply the simulator sent."""
    out = {}
    with open(path) as f:
        for line in f:
            ms, ident, field = line.rstrip("\n").split(" ", 2)
            out.setdefault(ident, []).append((int(ms) / 1000.0, field.strip('"')))
    return out


with e2e.Session() as s:
    silos = range(1, 9)
    replies_file = os.path.join(s.work, "replies.txt")
    s.write_registry(lines=e2e.gedge_registry(s.line, {n: 1 for n in silos}))
    s.create_log()
    cmd = [s.sim, "--link", s.line, "--log", s.requests_log, "--replies", replies_file,
           "--turnaround", "300", "--pieces", "3", "--piece-gap", "20",
           "--noise-every", "100", "--noise-bytes", "5", "--noise-inside", "--seed", "12"]
    for n in silos:
        # Silo n near n * 1000 kg, filling at 2 kg/s: a weight in the wrong silo, or one
        # repeated long after, does not pass for a right one.
        cmd += ["--silo", "0%d:%d:2:%d" % (n, n * 1000 + 100, n * 1000 + 900)]
    s.start(cmd, stdout=open(os.devnull, "wb"), stderr=open(os.devnull, "wb"))
    s.check(e2e.wait_until(lambda: os.path.exists(s.line), 20), "simulator's pseudo-terminal is there")
    main = s.start_program()
    if main:
        s.view_silos(main)
        started = time.monotonic()
        # The minute runs on the program's own log: records keep coming in.
        e2e.wait_until(lambda: time.monotonic() - started >= RUN_SECONDS, RUN_SECONDS + 5)
        s.exit_program(main)

    records = read_dbf(s.log_table)
    replies = read_replies(replies_file) if os.path.exists(replies_file) else {}
    wrong = []
    for r in records:
        ident = "0%s" % r["silo"].strip()
        when = time.mktime(time.strptime(r["date"] + " " + r["time"], "%Y%m%d %H:%M:%S"))
        # Written in the second [when, when + 1); read at most the staleness bound before.
        sent = {field for t, field in replies.get(ident, [])
                if when - STALE_SECONDS - 1 <= t <= when + 1}
        if r["weight"] not in sent:
            wrong.append("silo %s at %s %s: '%s'" % (r["silo"], r["date"], r["time"], r["weight"]))
    print("records checked: %d, wrong: %d" % (len(records), len(wrong)), flush=True)
    for w in wrong[:20]:
        print("  wrong: " + w)
    s.check(len(records) >= 8 * (RUN_SECONDS - 15), "a minute of logging for eight silos (%d records)" % len(records))
    s.check(len({r["silo"] for r in records}) == 8, "every silo is logged")
    s.check(not wrong, "every record holds a weight the simulator sent for its silo then")
