#!/usr/bin/python3
"""Soak benchmark: the whole program polls eight simulated silos every 0.1 s and logs them
every second, for ten minutes (--minutes). Prints resident memory at the start and at the
end, CPU time per poll, and the log's record count against logging ticks times the enabled
silos that had a weight at each tick.

The program is granolux-program-driver (the program itself with no splash wait, the silo
window shown through "&View Silos" as a user would) on the offscreen platform, the scale
granolux-scale-sim on a pseudo-terminal.

  bench/soak/soak.py --build <build folder> [--minutes 10]"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

ap = argparse.ArgumentParser()
ap.add_argument("--build", required=True)
ap.add_argument("--minutes", type=float, default=10.0)
ap.add_argument("--sample-seconds", type=float, default=5.0)
args = ap.parse_args()

build = os.path.abspath(args.build)
driver = os.path.join(build, "tests/reliability/granolux-program-driver")
sim = os.path.join(build, "tools/scale-sim/granolux-scale-sim")
logtable = os.path.join(build, "tools/logtable/granolux-logtable")
work = tempfile.mkdtemp(prefix="granolux-soak-")
link = os.path.join(work, "ttyScale")
registry = os.path.join(work, "registry.reg")
requests = os.path.join(work, "requests.log")
trace = os.path.join(work, "trace.txt")
weights = {n: 1500 * n for n in range(1, 9)}

lines = ["REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\Software\\Granolux\\Ports]", '"COM1"="%s"' % link,
         "", "[HKEY_CLASSES_ROOT\\Granolux]", '"ScaleMakeModel"="GEDGE GS1650"',
         '"ScalePort"="1"', '"ScaleBaudRate"="9600"', '"ScaleParity"="NONE"',
         '"ScaleDataBits"="8"', '"LoggingEnabled"="TRUE"', '"LoggingInterval"=dword:00000001',
         '"ScaleInterval"=hex:' + ",".join("%02x" % b for b in struct.pack("<d", 0.1))]
for n in range(1, 9):
    lines += ['"Silo%dEnabled"=dword:00000001' % n, '"Silo%dID"="0%d"' % (n, n),
              '"Silo%dCapacity"="30000"' % n, '"Silo%dName"="Silo %d"' % (n, n)]
with open(registry, "w", newline="") as f:
    f.write("\r\n".join(lines) + "\r\n\r\n")
subprocess.run([logtable, "create", os.path.join(work, "LOG.DBF")], check=True,
               stdout=subprocess.DEVNULL)

simcmd = [sim, "--exit-with-parent", "--link", link, "--log", requests]
for n, w in weights.items():
    simcmd += ["--silo", "0%d:%d:0" % (n, w)]
scale = subprocess.Popen(simcmd, stdout=subprocess.DEVNULL)
for _ in range(100):
    if os.path.exists(link):
        break
    time.sleep(0.05)

tick = os.sysconf("SC_CLK_TCK")


def sample(pid):
    with open("/proc/%d/status" % pid) as f:
        rss = int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / tick  # utime, stime
    try:
        with open(requests) as f:
            polls = sum(1 for line in f if line.startswith("["))
    except FileNotFoundError:
        polls = 0
    return rss, cpu, polls


seconds = int(args.minutes * 60)
env = dict(os.environ, GRANOLUX_REGISTRY=registry, QT_QPA_PLATFORM="offscreen")
begin = time.monotonic()
program = subprocess.Popen([driver, "--trace", trace, "--no-saves", "--quit-after",
                            str(seconds)], cwd=work, env=env)
samples = []  # (seconds since start, rss kB, cpu s, polls)
try:
    while program.poll() is None:
        try:
            samples.append((time.monotonic() - begin,) + sample(program.pid))
        except (FileNotFoundError, ProcessLookupError, AttributeError):
            break
        time.sleep(args.sample_seconds)
    program.wait()
finally:
    if program.poll() is None:
        program.kill()
    scale.terminate()
    scale.wait(5)

events = []
with open(trace) as f:
    for line in f:
        parts = line.split()
        events.append((parts[1], parts[2] if len(parts) > 2 else ""))
ticks = [int(a) for e, a in events if e == "log-begin"]
posted = sum(1 for e, _ in events if e == "posted")
check = subprocess.run([logtable, "check", os.path.join(work, "LOG.DBF")], capture_output=True,
                       text=True)
m = re.search(r"(\d+) records", check.stdout)
records = int(m.group(1)) if m else -1
boxes = [a for e, a in events if e == "box"]

# "Start": once the first poll cycle and logging tick are behind (10 s); "end": the last sample.
start = next((s for s in samples if s[0] >= 10), samples[0])
end = samples[-1]
polls = end[3] - start[3]
cpu_per_poll_ms = (end[2] - start[2]) / polls * 1000 if polls else float("nan")
growth_kb = end[1] - start[1]
peak_kb = max(s[1] for s in samples if s[0] >= start[0])
early = next((s for s in samples if s[0] >= 1), samples[0])

print("soak: %.1f minutes, 8 silos polled every 0.1 s, logged every 1 s (work folder %s)"
      % (seconds / 60, work))
print("resident memory: %.1f MB at %.0f s, %.1f MB at %.0f s (growth %+.2f MB, peak %.1f MB; "
      "%.1f MB at %.0f s)" % (start[1] / 1024, start[0], end[1] / 1024, end[0], growth_kb / 1024,
                              peak_kb / 1024, early[1] / 1024, early[0]))
print("CPU: %.3f ms per poll (%d polls between %.0f s and %.0f s), %.2f %% of one core; "
      "%.1f s CPU in all" % (cpu_per_poll_ms, polls, start[0], end[0],
                             100 * (end[2] - start[2]) / (end[0] - start[0]), end[2]))
print("log: %d ticks, %d records expected (ticks x enabled silos with a weight), %d posted, "
      "%d in LOG.DBF (%s)" % (len(ticks), sum(ticks), posted, records, check.stdout.strip()))
print("boxes shown: %d%s" % (len(boxes), "".join("\n  " + b for b in boxes)))
ok = records == sum(ticks) == posted and growth_kb < 4 * 1024 and not boxes and \
    check.returncode == 0 and program.returncode == 0
print("targets %s" % ("met" if ok else "NOT met"))
if ok:
    shutil.rmtree(work)
sys.exit(0 if ok else 1)
