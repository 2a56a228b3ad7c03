#!/usr/bin/env python3
"""The web view from outside: a user made with granolux-monitor --set-web-password; granolux
polls the simulator and serves the page, its status area says where; a real browser (Chromium headless, driven by Selenium) is sent to the login, logs in, sees the
eight silos with the simulator's weights, sees a drifting silo's weight change within 2 s
without a reload, fits a phone's screen without sideways scrolling (gauges checked by their
pixels at phone and desktop size, the screenshots kept in the build folder), and is sent to
the login again after logging out. The API answers scripts with HTTP Basic; another port set
in the Options window is served at once. Then granolux-monitor on the same folder serves the
same API."""
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import granolux_e2e as e2e

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

USER, PASSWORD = "anna", "long enough secret"
WEIGHTS = {n: 1000 * n for n in range(1, 8)}  # silo 8 drifts
FILL = (0x1E, 0x6F, 0xD9)  # the gauges' level colour (style.css)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def api(url, auth=True):
    request = urllib.request.Request(url)
    if auth:
        token = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        request.add_header("Authorization", "Basic " + token)
    try:
        with urllib.request.urlopen(request, timeout=10) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=1280,900", "--force-device-scale-factor=1"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def silo_weights(driver):
    """{silo: weight text} as the page shows them (read in one go: the page replaces a silo's
    element on each reading)."""
    pairs = driver.execute_script(
        "return [...document.querySelectorAll('#silos li.silo')].map("
        "li => [li.dataset.silo, li.querySelector('.weight').textContent]);")
    return {int(n): text for n, text in pairs}


def kg(text):
    digits = re.sub(r"[^0-9.-]", "", text.replace(",", ""))
    return float(digits) if digits else None


def gauge_levels(driver, shot):
    """Per silo the height of the level colour in its gauge, as a share of the gauge's own
    height, read from the screenshot's pixels."""
    image = Image.open(shot).convert("RGB")
    levels = {}
    boxes = driver.execute_script(
        "return [...document.querySelectorAll('#silos li.silo')].map(li => {"
        " const r = li.querySelector('svg').getBoundingClientRect();"
        " return [li.dataset.silo, r.left, r.top, r.width, r.height]; });")
    for silo, *box in boxes:
        left, top, width, height = (int(round(v)) for v in box)
        rows = 0
        for y in range(max(0, top), min(image.height, top + height)):
            if any(sum(abs(a - b) for a, b in zip(image.getpixel((x, y)), FILL)) < 30
                   for x in range(max(0, left), min(image.width, left + width))):
                rows += 1
        levels[int(silo)] = rows / float(height) if height else 0
    return levels


def check_gauges(s, driver, shot, size):
    levels = gauge_levels(driver, shot)
    s.check(len(levels) == 8, "%s: eight gauges on the screenshot" % size)
    # The fill spans 85 of the gauge's 120 units at 100 %; silo n holds 10n % of 10000 kg.
    wrong = {n: round(levels.get(n, 0), 3) for n, w in WEIGHTS.items()
             if abs(levels.get(n, 0) - 0.85 / 1.2 * w / 10000) > 0.04}
    s.check(not wrong, "%s: each gauge's level colour as high as its silo is full %s" % (size, wrong or ""))


def write_log(path):
    """The six days before today hourly, each silo falling 10 kg an hour to its weight now,
    so each chart has a line and each forecast a rate of use."""
    import datetime
    import struct
    records = []
    today = datetime.date.today()
    for back in range(6, 0, -1):
        day = today - datetime.timedelta(days=back)
        for hour in range(24):
            hours_before = back * 24 - hour
            for n in range(1, 9):
                weight = (WEIGHTS.get(n, 2000)) + 10 * hours_before
                records.append((day.strftime("%Y%m%d"), "%02d:00:00" % hour, str(n), str(weight)))
    fields = [("Date", b"D", 8), ("Time", b"C", 8), ("Silo", b"N", 1), ("weight", b"C", 7)]
    header_length = 32 + 32 * len(fields) + 1
    record_length = 1 + sum(f[2] for f in fields)
    head = struct.pack("<BBBBIHH20x", 3, 121, 1, 1, len(records), header_length, record_length)
    for name, kind, width in fields:
        head += struct.pack("<11sc4xBB14x", name.encode(), kind, width, 0)
    head += b"\r"
    body = b"".join((" " + d + t + n + w.ljust(7)).encode() for d, t, n, w in records)
    with open(path, "wb") as f:
        f.write(head + body + b"\x1a")


def status_dump(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


with e2e.Session() as s:
    artefacts = os.path.join(os.path.abspath(s.args.build), "tests", "e2e", "web-artefacts")
    shutil.rmtree(artefacts, ignore_errors=True)
    os.makedirs(artefacts)
    port = free_port()
    s.write_registry(e2e.gedge_registry(s.line, {**WEIGHTS, 8: 0}) + [
        '"StartMonitoring"=dword:00000001', '"Silo1LowLevel"="500"',
        '"WebEnabled"=dword:00000001', '"WebListen"="127.0.0.1:%d"' % port])
    made = subprocess.run([s.monitor, "--set-web-password", USER], input=PASSWORD + "\n", env=s.env,
                          capture_output=True, text=True)
    s.check(made.returncode == 0, "granolux-monitor --set-web-password makes the user (%s)" % made.stderr.strip())
    listed = subprocess.run([s.monitor, "--list-web-users"], env=s.env, capture_output=True, text=True)
    s.check(listed.stdout == USER + "\n", "and --list-web-users lists it")
    s.check(PASSWORD not in s.registry_text() and "$argon2id$" in s.registry_text(),
            "the settings file holds the password's Argon2id hash, not the password")
    write_log(s.log_table)
    s.start_scale(WEIGHTS, "--silo", "08:2000:200:9000")
    dump = os.path.join(s.work, "status.txt")
    s.granolux = os.path.join(os.path.abspath(s.args.build), "tests/e2e/granolux-status-driver")
    start = s.start
    s.start = lambda cmd, **kw: start(cmd + ["--dump", dump] if cmd[0] == s.granolux else cmd, **kw)
    main = s.start_program()
    base = "http://127.0.0.1:%d" % port
    s.check(e2e.wait_until(lambda: "laWeb=web view at %s/" % base in status_dump(dump), 30),
            "the status area says where the web view listens")
    said = lambda: open(os.path.join(s.work, "granolux.out"), "rb").read().decode(errors="replace")
    s.check("granolux: web view at %s/" % base in said(), "and so does standard error")

    status, body = api(base + "/api/v1/status", auth=False)
    s.check(status == 401, "the API without credentials: 401")
    def polled():
        code, data = api(base + "/api/v1/status")
        if code != 200:
            return None
        silos = json.loads(data)["silos"]
        return all(silos[n - 1]["weight"] == w for n, w in WEIGHTS.items()) and silos
    silos = e2e.wait_until(polled, 30)
    s.check(bool(silos), "the API with Basic credentials gives the simulator's weights")

    profile = tempfile.mkdtemp(prefix="granolux-chromium-")
    driver = browser(profile)
    try:
        driver.get(base + "/")
        s.check(driver.current_url == base + "/login", "the page without a session leads to the login")
        driver.find_element(By.ID, "user").send_keys(USER)
        driver.find_element(By.ID, "password").send_keys(PASSWORD)
        driver.find_element(By.ID, "login").click()
        s.check(e2e.wait_until(lambda: driver.current_url == base + "/", 10), "logged in, the page opens")
        shown = e2e.wait_until(lambda: len(silo_weights(driver)) == 8 and silo_weights(driver), 20)
        s.check(bool(shown) and all(kg(shown[n]) == w for n, w in WEIGHTS.items()),
                "the page shows the eight silos with the simulator's weights %s" % shown)
        names = driver.execute_script("return [...document.querySelectorAll('#silos .name')].map(e => e.textContent);")
        s.check(names == ["Silo number %d" % n for n in range(1, 9)], "with their names")
        labels = driver.execute_script("return [...document.querySelectorAll('#silos a')].map(a => a.getAttribute('aria-label'));")
        s.check(len(labels) == 8 and all(l and l.startswith("Silo ") for l in labels),
                "each silo has an accessible name")

        # The drifting silo changes without a reload: a mark set on the page stays.
        driver.execute_script("window.granoluxMark = 1;")
        before = silo_weights(driver)[8]
        began = time.monotonic()
        changed = e2e.wait_until(lambda: silo_weights(driver)[8] != before, 2.0)
        s.check(bool(changed) and time.monotonic() - began <= 2.0,
                "a weight change shows within 2 s (%r -> %r)" % (before, silo_weights(driver)[8]))
        s.check(driver.execute_script("return window.granoluxMark") == 1, "without reloading the page")
        lines = e2e.wait_until(lambda: driver.execute_script(
            "return [...document.querySelectorAll('#details article.detail polyline')]"
            ".map(p => p.getAttribute('points').split(' ').length);"), 20)
        s.check(lines is not None and len(lines) == 8 and min(lines) >= 6 * 24,
                "a 7-day chart per silo, a point an hour (%s)" % lines)
        forecast = driver.execute_script("return document.querySelector('#detail-1 p').textContent")
        s.check(re.search(r"Uses [1-9][0-9,]* kg a day\. Low level in [0-9.]+ days", forecast) is not None,
                "silo 1's forecast: its use a day and when it reaches its low level (%r)" % forecast)

        desktop = os.path.join(artefacts, "desktop.png")
        driver.save_screenshot(desktop)
        check_gauges(s, driver, desktop, "desktop 1280x900")

        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        e2e.wait_until(lambda: driver.execute_script("return window.innerWidth") == 390, 5)
        wide = driver.execute_script("return document.documentElement.scrollWidth")
        s.check(wide <= 390, "on a 390x844 phone nothing scrolls sideways (%d px wide)" % wide)
        phone = os.path.join(artefacts, "phone.png")
        driver.save_screenshot(phone)
        check_gauges(s, driver, phone, "phone 390x844")
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

        driver.find_element(By.ID, "logout").click()
        s.check(e2e.wait_until(lambda: driver.current_url == base + "/login", 10), "logging out leads to the login")
        driver.get(base + "/")
        s.check(driver.current_url == base + "/login", "and the page is not shown again without logging in")
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    print("screenshots kept in " + artefacts, flush=True)

    # Another port in the Options window: OK serves there at once, and no more on the old one.
    port2 = free_port()
    s.key(main, "alt+o")
    options = s.window("Options", 20)
    s.check(options is not None, "the Options window opens")
    if options:
        s.key(options, "alt+s", "ctrl+a")
        s.xdo("type", "--delay", "5", "127.0.0.1:%d" % port2)
        s.key(options, "Return")
        s.check(s.gone("Options"), "OK closes it")
    base2 = "http://127.0.0.1:%d" % port2
    s.check(e2e.wait_until(lambda: "laWeb=web view at %s/" % base2 in status_dump(dump), 20),
            "the status area says where the web view listens now")
    code, _ = api(base2 + "/api/v1/status")
    s.check(code == 200, "it answers there at once (%s)" % code)
    try:
        code = api(base + "/api/v1/status")[0]
    except OSError:
        code = None
    s.check(code is None, "and no more on the old port")
    s.exit_program(main)

    # granolux-monitor serves the same, once the window has left the site to it.
    out_path = os.path.join(s.work, "monitor.err")
    with open(out_path, "wb") as out:
        s.start([s.monitor], cwd=s.work, env=s.env, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=out)
    said = lambda: open(out_path, "rb").read().decode(errors="replace")
    base = base2  # as the Options window stored it
    s.check(e2e.wait_until(lambda: "web view at %s/" % base in said(), 30),
            "granolux-monitor says where the web view listens (the port the Options window stored)")
    s.check(bool(e2e.wait_until(polled, 30)), "and its API gives the simulator's weights")
