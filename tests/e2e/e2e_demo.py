#!/usr/bin/env python3
"""scripts/demo as a newcomer runs it: from a fresh copy of the repository (its tracked files,
as a clone has them), without a display, within the time the README gives. It builds, runs
Granolux against the simulated scale under Xvfb, ends it through Exit and reads the log's count
after it has ended; bad arguments are refused with a usage line. Then the README's install
steps, in the same copy: cmake --install, cpack -G DEB and apt's install of the package (a dry
run)."""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

# The README's promise: "within 5 minutes".
LIMIT_S = 300

ap = argparse.ArgumentParser()
ap.add_argument("--build", help="unused: the demo makes its own build in the copy")
ap.add_argument("--source", default=os.path.normpath(os.path.join(os.path.dirname(
    os.path.abspath(__file__)), "..", "..")))
args = ap.parse_args()

failures = []
passed = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    (passed if condition else failures).append(what)


env = {k: v for k, v in os.environ.items()
       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}

work = tempfile.mkdtemp(prefix="granolux-demo-")
try:
    clone = os.path.join(work, "granolux")
    tracked = subprocess.run(["git", "-C", args.source, "ls-files", "-z"], check=True,
                             stdout=subprocess.PIPE).stdout.decode().split("\0")
    for name in filter(None, tracked):
        src = os.path.join(args.source, name)
        if not os.path.lexists(src):
            continue  # deleted in the working tree, not yet committed
        dst = os.path.join(clone, name)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(src, dst, follow_symlinks=False)

    for bad in (["--seconds"], ["--seconds", "soon"], ["--colour"]):
        r = subprocess.run(["scripts/demo"] + bad, cwd=clone, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        check(r.returncode == 2 and "usage: scripts/demo" in r.stderr and r.stdout == "",
              f"scripts/demo {' '.join(bad)} refused with a usage line ({r.returncode})")
    check(not os.path.exists(os.path.join(clone, "build")), "nothing built for refused arguments")

    started = time.monotonic()
    try:
        r = subprocess.run(["scripts/demo", "--seconds", "12"], cwd=clone, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=LIMIT_S)
        elapsed = time.monotonic() - started
    except subprocess.TimeoutExpired as e:
        print((e.stdout or b"").decode(errors="replace"), (e.stderr or b"").decode(errors="replace"))
        check(False, f"the demo ended within {LIMIT_S} s")
        sys.exit(1)
    print(r.stdout + r.stderr, flush=True)
    check(r.returncode == 0, f"the demo ended with status 0 ({r.returncode})")
    check(elapsed < LIMIT_S, f"the demo took {elapsed:.0f} s, within {LIMIT_S} s")
    check(not [l for l in r.stderr.splitlines() if l.startswith("demo:")],
          "no failure of the demo on standard error")
    lines = r.stdout.splitlines()
    check(len(lines) <= 8, f"progress in a few lines ({len(lines)})")
    m = re.search(r"(\d+) records \((\d+) live, 0 deleted\)$", lines[-1] if lines else "")
    check(m is not None and int(m.group(1)) >= 8 and int(m.group(1)) % 8 == 0,
          "the last line gives the log's count: whole ticks of eight silos")
    demo = os.path.join(clone, "demo")
    for shot in ("main-window.png", "silo-window.png", "silo-window-5-to-8.png",
                 "log-window.png"):
        path = os.path.join(demo, shot)
        check(os.path.exists(path) and os.path.getsize(path) > 1000, f"screenshot {shot}")
    with open(os.path.join(demo, "log-window.png"), "rb") as f:
        head = f.read(24)
    width, height = struct.unpack(">II", head[16:24]) if head[:8] == b"\x89PNG\r\n\x1a\n" else (0, 0)
    check(width >= 700 and height >= 500, f"the log window's screenshot shows its rows ({width}x{height})")
    # The count was read once Granolux had ended: the file holds what the count says.
    r2 = subprocess.run([os.path.join(clone, "build/tools/logtable/granolux-logtable"), "check",
                         os.path.join(demo, "LOG.DBF")], stdout=subprocess.PIPE, text=True)
    check(r2.returncode == 0 and lines and r2.stdout.splitlines()[-1] in lines[-1],
          "the log is sound and unchanged since the count")

    # The README's install steps after the demo, as written there (into a scratch DESTDIR).
    readme = open(os.path.join(clone, "README.md")).read()
    for step in ("cmake --install build --prefix /usr/local", "(cd build && cpack -G DEB)",
                 "sudo apt install ./build/granolux_*.deb"):
        check(step in readme, f"the README says: {step}")
    stage = os.path.join(work, "stage")
    r = subprocess.run(["cmake", "--install", "build", "--prefix", "/usr/local"], cwd=clone,
                       env=dict(env, DESTDIR=stage), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=120)
    check(r.returncode == 0, "cmake --install after the demo" + ("" if r.returncode == 0 else
                                                                 ": " + r.stdout[-2000:]))
    for installed in ("bin/granolux", "share/man/man1/granolux.1.gz",
                      "share/doc/granolux/copyright"):
        check(os.path.exists(os.path.join(stage, "usr/local", installed)), f"installed {installed}")
    r = subprocess.run(["cpack", "-G", "DEB"], cwd=os.path.join(clone, "build"), env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=180)
    debs = [f for f in os.listdir(os.path.join(clone, "build")) if re.match(r"granolux_.*\.deb$", f)]
    check(r.returncode == 0 and len(debs) == 1, "cpack -G DEB after the demo" +
          ("" if r.returncode == 0 else ": " + r.stdout[-2000:]))
    if debs:
        r = subprocess.run(["apt-get", "install", "--simulate", "--no-install-recommends",
                            "./build/" + debs[0]], cwd=clone, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=120)
        check(r.returncode == 0 and re.search(r"(?m)^Inst granolux ", r.stdout) is not None,
              "apt install ./build/granolux_*.deb (simulated)" +
              ("" if r.returncode == 0 else ": " + r.stdout[-2000:]))
finally:
    shutil.rmtree(work, ignore_errors=True)

print(f"{len(passed)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
