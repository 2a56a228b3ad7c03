#!/usr/bin/env python3
"""Prints a dBase table as an independent reader (dbfread) sees it, as JSON.

Exit status 3 when dbfread is not installed, 2 when the file cannot be read.
"""
import json
import sys

try:
    from dbfread import DBF
except ImportError:
    sys.exit(3)


def text(value):
    if value is None:
        return None
    if hasattr(value, "isoformat"):
        return value.isoformat()
    if isinstance(value, bool):
        return "True" if value else "False"
    return str(value)


def main(path):
    try:
        table = DBF(path, load=False, char_decode_errors="replace",
                    ignore_missing_memofile=True)
        records = [[text(v) for v in r.values()] for r in table]
        deleted = sum(1 for _ in table.deleted)
        out = {
            "numrecords": table.header.numrecords,
            "fields": [[f.name, f.type, f.length, f.decimal_count] for f in table.fields],
            "records": records,
            "deleted": deleted,
        }
    except Exception as error:  # the reader refused the file
        print(json.dumps({"error": str(error)}))
        sys.exit(2)
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1])
