#!/usr/bin/env python3
"""What other programs do to a log table while Granolux holds it, for the tests.

  dbf_tool.py append PATH N     appends N records with python3-dbf (exit 3 without it)
  dbf_tool.py create PATH       makes an empty log table with python3-dbf, named as given
  dbf_tool.py readlock PATH     takes a whole-file fcntl read lock as dBase readers do,
                                prints "granted" or "refused", and holds it until stdin closes
  dbf_tool.py holder PATH       prints the process whose lock says a writer holds the table
"""
import datetime
import fcntl
import os
import struct
import sys
import warnings

WRITER_PID_BYTE = 0x7FFFFFF1


def need_dbf():
    warnings.simplefilter("ignore")
    try:
        import dbf  # noqa: F401
    except ImportError:
        sys.exit(3)
    return dbf


def append(path, count):
    dbf = need_dbf()
    table = dbf.Table(path)
    table.open(dbf.READ_WRITE)
    for i in range(count):
        table.append((datetime.date(2026, 12, 18), "12:00:%02d" % i, 9, "  9999%d" % i))
    table.close()


def create(path):
    dbf = need_dbf()
    table = dbf.Table(path, "Date D; Time C(8); Silo N(1,0); weight C(7)",
                      codepage="cp1252", dbf_type="db3")
    table.open(dbf.READ_WRITE)
    table.close()


def readlock(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB, 0, 0)
        print("granted", flush=True)
    except OSError:
        print("refused", flush=True)
    sys.stdin.read()


def holder(path):
    fd = os.open(path, os.O_RDONLY)
    probe = struct.pack("@hhqqi", fcntl.F_WRLCK, os.SEEK_SET, WRITER_PID_BYTE, 1, 0)
    probe += b"\0" * (32 - len(probe))
    answer = fcntl.fcntl(fd, fcntl.F_GETLK, probe)
    kind, _, _, _, pid = struct.unpack("@hhqqi", answer[:struct.calcsize("@hhqqi")])
    print(pid if kind != fcntl.F_UNLCK else 0, flush=True)


if __name__ == "__main__":
    command, target = sys.argv[1], sys.argv[2]
    if command == "append":
        append(target, int(sys.argv[3]))
    elif command == "create":
        create(target)
    elif command == "readlock":
        readlock(target)
    elif command == "holder":
        holder(target)
    else:
        sys.exit(2)
