#!/usr/bin/env python3
"""Many sites on one broker: N granolux-monitor processes (20 by default), each with its own
simulated GEDGE scale, eight silos and its own LOG.DBF logged every second, publish to one
Mosquitto broker (password file, loopback). A central subscriber (paho, QoS 1, a persistent
session) takes granolux/+/log. Midway the broker is stopped for a while (--outage, 10 s) and
started again. At the end the monitors are stopped and every site's records on the broker are
counted against its LOG.DBF: the lost ones (must be 0), the duplicates, the messages per
second and the broker's CPU.

    bench/mqtt/many_sites.py --build build [--sites 20] [--seconds 60] [--outage 10]
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import paho.mqtt.client as mqtt

USER, PASSWORD = "site", "bench-pass"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(cond, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = cond()
        if v:
            return v
        time.sleep(0.1)
    return cond()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Broker:
    def __init__(self, folder):
        self.folder, self.port = folder, free_port()
        subprocess.run(["mosquitto_passwd", "-c", "-b", folder + "/passwd", USER, PASSWORD], check=True)
        with open(folder + "/mosquitto.conf", "w") as f:
            f.write("allow_anonymous false\npassword_file %s/passwd\npersistence true\n"
                    "persistence_location %s/\nlog_dest none\nmax_queued_messages 100000\n"
                    "listener %d 127.0.0.1\n%s" % (folder, folder, self.port,
                                                   "user root\n" if os.geteuid() == 0 else ""))
        self.proc, self.cpu = None, 0.0

    def start(self):
        self.proc = subprocess.Popen(["mosquitto", "-c", self.folder + "/mosquitto.conf"])
        ok = wait_until(lambda: self.accepts(), 10)
        if not ok:
            sys.exit("many_sites: the broker did not start")

    def accepts(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), 0.2).close()
            return True
        except OSError:
            return False

    def stop(self):
        self.cpu += cpu_seconds(self.proc.pid)
        self.proc.terminate()
        self.proc.wait(10)


class Central:
    """The company's subscriber: records per site by number, duplicates dropped."""

    def __init__(self, port):
        self.lock = threading.Lock()
        self.records, self.messages, self.duplicates, self.disorder = {}, 0, 0, 0
        self.states = 0
        self.subscribed = threading.Event()
        self.client = mqtt.Client(client_id="bench-central", clean_session=False)
        self.client.username_pw_set(USER, PASSWORD)
        self.client.on_connect = lambda c, u, f, rc: c.subscribe(
            [("granolux/+/log", 1), ("granolux/+/silo/+/state", 0)])
        self.client.on_subscribe = lambda *a: self.subscribed.set()
        self.client.on_message = self.message
        self.client.reconnect_delay_set(1, 2)
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()

    def message(self, client, userdata, msg):
        if msg.topic.endswith("/state"):
            with self.lock:
                self.states += 1
            return
        site = msg.topic.split("/")[1]
        record = json.loads(msg.payload)["record"]
        with self.lock:
            self.messages += 1
            got = self.records.setdefault(site, set())
            if record in got:
                self.duplicates += 1
            elif got and record > max(got) + 1:
                self.disorder += 1  # a gap: an earlier record came later or not at all
            got.add(record)

    def count(self, site):
        with self.lock:
            return len(self.records.get(site, ())), set(self.records.get(site, ()))


def registry(line, site, port, password_file):
    reg = ["REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\Software\\Granolux\\Ports]", '"COM1"="%s"' % line,
           "", "[HKEY_CLASSES_ROOT\\Granolux]", '"ScaleMakeModel"="GEDGE GS1650"',
           '"ScalePort"="1"', '"ScaleBaudRate"="9600"', '"ScaleParity"="NONE"',
           '"ScaleDataBits"="8"', '"ScaleInterval"=hex:9a,99,99,99,99,99,c9,3f',
           '"LoggingInterval"=dword:00000001', '"LoggingEnabled"="TRUE"',
           '"MqttEnabled"=dword:00000001', '"MqttBroker"="127.0.0.1:%d"' % port,
           '"MqttSite"="%s"' % site, '"MqttClientId"="%s"' % site, '"MqttUser"="%s"' % USER,
           '"MqttPasswordFile"="%s"' % password_file]
    for n in range(1, 9):
        reg += ['"Silo%dEnabled"=dword:00000001' % n, '"Silo%dID"="0%d"' % (n, n),
                '"Silo%dCapacity"="30000"' % n, '"Silo%dName"="Silo %d"' % (n, n)]
    return "\r\n".join(reg) + "\r\n"


def log_count(logtable, path):
    out = subprocess.run([logtable, "check", path], capture_output=True, text=True).stdout
    m = re.search(r"(\d+) records", out)
    return int(m.group(1)) if m else -1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--sites", type=int, default=20)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--outage", type=float, default=10)
    a = ap.parse_args()
    b = os.path.abspath(a.build)
    monitor = b + "/src/app/granolux-monitor"
    windows = not os.access(monitor, os.X_OK)
    if windows:
        # Without granolux-monitor: granolux itself, monitoring from its start, drawn
        # off-screen.
        monitor = b + "/src/app/granolux"
    sim = b + "/tools/scale-sim/granolux-scale-sim"
    logtable = b + "/tools/logtable/granolux-logtable"
    for p in (monitor, sim, logtable):
        if not os.access(p, os.X_OK):
            sys.exit("many_sites: %s is not built" % p)
    work = tempfile.mkdtemp(prefix="granolux-many-sites-")
    procs = []
    try:
        broker = Broker(work)
        broker.start()
        central = Central(broker.port)
        if not central.subscribed.wait(10):
            sys.exit("many_sites: the central subscriber did not subscribe")
        pw = work + "/password"
        with open(pw, "w") as f:
            f.write(PASSWORD + "\n")
        os.chmod(pw, 0o600)
        sites = []
        for i in range(a.sites):
            site = "site-%02d" % (i + 1)
            folder = os.path.join(work, site)
            os.mkdir(folder)
            line = folder + "/ttyScale"
            with open(folder + "/registry.reg", "w", newline="") as f:
                f.write(registry(line, site, broker.port, pw) +
                        ('"StartMonitoring"=dword:00000001\r\n' if windows else ""))
            subprocess.run([logtable, "create", folder + "/LOG.DBF"], check=True,
                           stdout=subprocess.DEVNULL)
            args = [sim, "--link", line]
            for n in range(1, 9):
                args += ["--silo", "0%d:%d:%d:30000" % (n, 1000 * n + i, (n % 3 - 1) * 50)]
            procs.append(subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_until(lambda: os.path.exists(line), 10)
            env = dict(os.environ, GRANOLUX_REGISTRY=folder + "/registry.reg",
                       XDG_CACHE_HOME=folder + "/cache", QT_QPA_PLATFORM="offscreen")
            err = open(folder + "/monitor.err", "wb")
            p = subprocess.Popen([monitor], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=err)
            procs.append(p)
            sites.append((site, folder, p))
        began = time.monotonic()
        cpu0 = cpu_seconds(broker.proc.pid)
        half = max(0.0, (a.seconds - a.outage) / 2)
        time.sleep(half)
        if a.outage > 0:
            print("many_sites: broker stopped for %.0f s" % a.outage, flush=True)
            broker.stop()
            time.sleep(a.outage)
            broker.start()
        time.sleep(max(0.0, a.seconds - (time.monotonic() - began)))
        for _, _, p in sites:
            p.send_signal(signal.SIGTERM)
        for _, _, p in sites:
            p.wait(30)
        ran = time.monotonic() - began
        expected = {site: log_count(logtable, folder + "/LOG.DBF") for site, folder, _ in sites}
        # The stopped monitors sent what they had; the subscriber drains its queue.
        wait_until(lambda: all(central.count(s)[0] >= n for s, n in expected.items()), 30)
        cpu = broker.cpu + cpu_seconds(broker.proc.pid) - cpu0
        lost = 0
        for site, n in sorted(expected.items()):
            got, numbers = central.count(site)
            missing = len(set(range(1, n + 1)) - numbers)
            lost += missing
            if missing:
                print("  %s: %d of %d records, %d lost" % (site, got, n, missing))
        total = sum(expected.values())
        print("many_sites: %s" % os.path.basename(monitor))
        print("many_sites: %d sites, %.0f s (broker down %.0f s): %d records in the logs, "
              "%d lost, %d duplicates, %d out of order; %d log messages (%.0f/s) and %d silo states "
              "(%.0f/s) to the subscriber; broker CPU %.1f s (%.1f %% of one core)"
              % (a.sites, ran, a.outage, total, lost, central.duplicates, central.disorder,
                 central.messages, central.messages / ran, central.states,
                 central.states / ran, cpu, 100 * cpu / ran))
        return 0 if lost == 0 and total > 0 else 1
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        try:
            broker.proc.kill()
        except Exception:
            pass
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
