#!/usr/bin/env python3
""" "View Silos": gauges drawn from the simulated scale's weights, the page switch to "Silos 5
to 8", and the polling of only the enabled silos in order."""
import granolux_e2e as e2e

LEVEL_TOP = 82  # the level window's top row in the silo window


def bar_at(img, left, row):
    top, blue = e2e.gauge(img, left)
    return top is not None and blue is not None and blue - top == row + 1 - LEVEL_TOP


with e2e.Session() as s:
    # Silos 1, 2 and 5 enabled: 50 %, 75 % and 25 % of 10000.
    weights = {1: 5000, 2: 7500, 5: 2500}
    main = s.start_gedge(weights)

    silo = s.view_silos(main)
    # Positions 1 and 2 hold silos 1 and 2; their bars start at these rows once both are read.
    rows = ((1, 1, 215), (2, 2, 148))
    img = s.wait_picture(silo, "silos-1-to-4",
                         lambda img: all(bar_at(img, 157 * (pos - 1) + 43, row) for pos, _, row in rows))
    for pos, silo_no, row in rows:
        s.check(bar_at(img, 157 * (pos - 1) + 43, row),
                "silo %d's bar starts at row %d (found top/blue %s)" % (silo_no, row + 1, e2e.gauge(img, 157 * (pos - 1) + 43)))
    top, blue = e2e.gauge(img, 157 * 2 + 43)
    s.check(top is not None and blue is None, "silo 3 (not enabled) stays silver")

    s.check(s.open_menu(silo, "alt+s"), "Silo Selection opens its menu")
    s.xdo("key", "--clearmodifiers", "5")
    silo = s.window("SILOS 5 to 8", 20)
    s.check(silo is not None, "Silos 5 to 8 shows the second page")
    img = s.wait_picture(silo, "silos-5-to-8", lambda img: bar_at(img, 43, 282))
    s.check(bar_at(img, 43, 282), "silo 5's bar at position 1 (found top/blue %s)" % (e2e.gauge(img, 43),))

    cycle = ["[01GPG?]", "[02GPG?]", "[05GPG?]"]
    order = e2e.wait_until(lambda: (lambda r: r if len(r) >= 7 else None)(s.requests()), 30) or s.requests()
    s.check(len(order) >= 6 and all(r in cycle for r in order),
            "requests only for the enabled silos (%s...)" % order[:6])
    start_at = order.index("[01GPG?]") if "[01GPG?]" in order else 0
    tail = order[start_at:start_at + 6]
    s.check(tail == (cycle * 2)[:len(tail)] and len(tail) == 6, "silos polled in order 1, 2, 5, 1, ... (%s)" % tail)

    s.check(s.visible_titles() == sorted([e2e.MAIN_TITLE, "SILOS 5 to 8"]),
            "only the main and silo windows are open (%s)" % s.visible_titles())
    s.exit_program(main)
