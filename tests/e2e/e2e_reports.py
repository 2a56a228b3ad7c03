#!/usr/bin/env python3
""""Reports" on a log of known shape: the window shows a line per chosen silo in the chart
(read from its pixels), a silo taken out of the choice leaves the chart, the PDF export renders
with the site's silo names, the range and the daily figures, and the CSV export holds the daily
table. Choosing the menu again brings the same window to the front."""
import csv
import os
import re
import struct
import subprocess

import granolux_e2e as e2e

REPORTS = "Granolux - Reports"
# The chart's colours of silos 1, 2 and 3.
COLOURS = {1: (0x1f, 0x77, 0xb4), 2: (0xd6, 0x27, 0x28), 3: (0x2c, 0xa0, 0x2c)}
NAMES = {1: "Wheat north", 2: "Barley", 3: "Oats"}


def write_log(path):
    """Silos 1 to 3 hourly over 2021-04-01 to 04-10; silo 1 falls 10 an hour, silo 2 is
    refilled by 3000 every other day, silo 3 is silent on the 4th to the 6th; one record
    of silo 9, left out."""
    records = []
    for day in range(1, 11):
        for hour in range(24):
            t = (day - 1) * 24 + hour
            date, time = "202104%02d" % day, "%02d:00:00" % hour
            records.append((date, time, "1", str(8000 - 10 * t)))
            records.append((date, time, "2", str(2000 + (3000 if t % 48 == 0 else 0))))
            if not 4 <= day <= 6:
                records.append((date, time, "3", str(4000 + 100 * (t % 2))))
    records.append(("20210410", "23:30:00", "9", "1"))
    fields = [("Date", b"D", 8), ("Time", b"C", 8), ("Silo", b"N", 1), ("weight", b"C", 7)]
    header_length = 32 + 32 * len(fields) + 1
    record_length = 1 + sum(f[2] for f in fields)
    head = struct.pack("<BBBBIHH20x", 3, 121, 1, 1, len(records), header_length, record_length)
    for name, kind, width in fields:
        head += struct.pack("<11sc4xBB14x", name.encode(), kind, width, 0)
    head += b"\r"
    body = b"".join((" " + d + t + s + w.ljust(7)).encode() for d, t, s, w in records)
    with open(path, "wb") as f:
        f.write(head + body + b"\x1a")


def colour_columns(img, colour):
    """Columns of the picture that hold the colour somewhere."""
    w, h, rgb = img
    want = bytes(colour)
    columns = set()
    for y in range(h):
        row = rgb[y * w * 3:(y + 1) * w * 3]
        start = row.find(want)
        while start >= 0:
            if start % 3 == 0:
                columns.add(start // 3)
            start = row.find(want, start + 1)
    return len(columns)


def near_colour_columns(img, colour, tolerance=48):
    """Columns holding a pixel near the colour (a rendered PDF smooths its lines)."""
    w, h, rgb = img
    columns = set()
    for i in range(0, len(rgb) - 2, 3):
        if all(abs(rgb[i + k] - colour[k]) <= tolerance for k in range(3)):
            columns.add((i // 3) % w)
    return len(columns)


def save_through_dialog(s, reports, keys, title, path):
    """Presses keys in the Reports window, types path into the file dialog and waits for the
    file to be written whole."""
    s.key(reports, keys)
    dialog = s.window(title, 20)
    s.check(dialog is not None, "the file dialog '%s' opens" % title)
    if not dialog:
        return False
    s.key(dialog, "ctrl+a")
    s.xdo("type", "--delay", "5", path)
    s.xdo("key", "--clearmodifiers", "Return")
    s.check(s.gone(title, 20), "the file dialog closes")
    return e2e.wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 20)


with e2e.Session() as s:
    s.env["XDG_CACHE_HOME"] = os.path.join(s.work, "cache")
    weights = {1: 5000}
    lines = e2e.gedge_registry(s.line, weights, logging=False)
    for n, name in NAMES.items():
        lines.append('"Silo%dName"="%s"' % (n, name))
    lines.append('"Silo1LowLevel"="1000"')
    s.write_registry(lines=lines)
    write_log(s.log_table)
    s.start_scale(weights)
    main = s.start_program()

    s.key(main, "alt+r")
    reports = s.window(REPORTS, 20)
    s.check(reports is not None, "Reports opens the window '%s'" % REPORTS)

    def all_lines(img):
        return all(colour_columns(img, c) > 200 for c in COLOURS.values())

    img = s.wait_picture(reports, "reports-all", all_lines, 30)
    found = {n: colour_columns(img, c) for n, c in COLOURS.items()}
    s.check(all_lines(img), "the chart shows a line for each of silos 1, 2 and 3 (columns %s)" % found)

    # Silo 2 out of the choice: the list has the keyboard, the second item is Barley.
    s.key(reports, "alt+s", "Home", "Down", "space")
    img = s.wait_picture(reports, "reports-without-2", lambda i: colour_columns(i, COLOURS[2]) == 0, 20)
    s.check(colour_columns(img, COLOURS[2]) == 0 and colour_columns(img, COLOURS[1]) > 200
            and colour_columns(img, COLOURS[3]) > 200,
            "with silo 2 taken out, only the lines of silos 1 and 3 are drawn")

    pdf = os.path.join(s.work, "report.pdf")
    if save_through_dialog(s, reports, "alt+d", "Export the report", pdf):
        e2e.wait_until(lambda: subprocess.run(["pdfinfo", pdf], capture_output=True).returncode == 0, 20)
        text = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True).stdout
        s.check("Granolux - Reports" in text and "Wheat north (silo 1)" in text and "Oats (silo 3)" in text
                and "Barley (silo 2)" not in text, "the PDF names the chosen silos")
        s.check("Range: All" in text and re.search(r"Made \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S+ \(UTC[+-]\d\d:\d\d\)", text),
                "the PDF gives the range and when it was made, with the time zone")
        s.check("Weight (kg)" in text and "Used (kg)" in text, "the PDF's figures are in kg")
        s.check("1 record left out: 1 of a silo outside 1 to 8." in text, "the PDF tells the record left out")
        s.check(any(l.split()[:2] == ["Wheat", "north"] and "2021-04-02" in l and "7760" in l
                    for l in text.splitlines()), "the PDF holds the daily table")
        subprocess.run(["pdftoppm", "-r", "60", "-f", "1", "-l", "1", "-png", pdf,
                        os.path.join(s.work, "report-page")], check=True)
        page = os.path.join(s.work, "report-page-1.png")
        ppm = os.path.join(s.work, "report-page.ppm")
        subprocess.run(["convert", page, "-depth", "8", "ppm:" + ppm], check=True)
        with open(ppm, "rb") as f:
            rendered = e2e.parse_ppm(f.read())
        s.check(near_colour_columns(rendered, COLOURS[1]) > 100 and near_colour_columns(rendered, COLOURS[3]) > 100
                and near_colour_columns(rendered, COLOURS[2]) < 20,
                "the PDF's first page renders with the chart's lines of silos 1 and 3")

    out = os.path.join(s.work, "daily.csv")
    if save_through_dialog(s, reports, "alt+c", "Export the daily figures", out):
        with open(out, newline="") as f:
            rows = list(csv.reader(f))
        s.check(rows[0] == ["Silo", "Name", "Date", "First (kg)", "Minimum (kg)", "Maximum (kg)",
                            "Last (kg)", "Delivered (kg)", "Used (kg)", "Readings"],
                "the CSV has the daily table's header, each weight in kg")
        s.check(["1", "Wheat north", "2021-04-02", "7760", "7530", "7760", "7530", "0", "240", "24"] in rows,
                "the CSV holds silo 1's second day")
        s.check(len([r for r in rows[1:] if r[0] == "3"]) == 7 and not any(r[0] == "2" for r in rows[1:]),
                "the CSV holds the days of the chosen silos only (%d rows)" % (len(rows) - 1))

    s.key(main, "alt+r")
    s.check(e2e.wait_until(lambda: s.xdo("getactivewindow") == reports, 20) is not None,
            "choosing Reports again brings the open window to the front")
    ids = s.xdo("search", "--onlyvisible", "--name", "^%s$" % REPORTS).split()
    s.check(len(ids) == 1, "one Reports window (%d)" % len(ids))
    s.key(reports, "alt+F4")
    s.check(s.gone(REPORTS, 20), "the Reports window closes")
    s.exit_program(main)
