#!/usr/bin/env python3
"""The site on a real Mosquitto broker, through the whole program (granolux, then
granolux-monitor on the same folder) and the simulator: the retained states hold the
simulator's weights, Home Assistant's configs are valid JSON with their fields, a silo below
its low level gives an alarm message, the last will says offline once the program is killed,
and the log stream holds every record of LOG.DBF in order across a broker outage and a kill
while the broker is down. A wrong password is told once in a clear line while polling and
logging go on."""
import csv
import io
import json
import os
import signal
import socket
import subprocess
import threading
import time

import paho.mqtt.client as mqtt

import granolux_e2e as e2e

WEIGHTS = {1: 4000, 2: 1500, 3: 7000}
USER, PASSWORD = "site", "e2e pass"
SITE = "e2e-site"
OUTAGE = 10  # seconds the broker is down while the program logs on


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class Broker:
    def __init__(self, s):
        self.s, self.port, self.folder = s, free_port(), os.path.join(s.work, "broker")
        os.mkdir(self.folder)
        subprocess.run(["mosquitto_passwd", "-c", "-b", self.folder + "/passwd", USER, PASSWORD],
                       check=True)
        with open(self.folder + "/mosquitto.conf", "w") as f:
            f.write("allow_anonymous false\npassword_file %s/passwd\npersistence true\n"
                    "persistence_location %s/\nlog_dest file %s/broker.log\nlistener %d 127.0.0.1\n%s"
                    % (self.folder, self.folder, self.folder, self.port,
                       "user root\n" if os.geteuid() == 0 else ""))
        self.proc = None

    def start(self):
        self.proc = self.s.start(["mosquitto", "-c", self.folder + "/mosquitto.conf"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def up():
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.5).close()
                return self.proc.poll() is None
            except OSError:
                return False
        return e2e.wait_until(up, 15)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class Subscriber:
    """A central subscriber: QoS 1, a persistent session, every message kept in order."""

    def __init__(self, port):
        self.lock = threading.Lock()
        self.messages = []
        self.ready = threading.Event()
        self.client = mqtt.Client(client_id="e2e-central", clean_session=False)
        self.client.username_pw_set(USER, PASSWORD)
        self.client.on_connect = lambda c, u, f, rc: c.subscribe(
            [("granolux/#", 1), ("homeassistant/#", 1)])
        self.client.on_subscribe = lambda *a: self.ready.set()
        self.client.on_message = self.take
        self.client.reconnect_delay_set(1, 2)
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()

    def take(self, client, userdata, msg):
        with self.lock:
            self.messages.append((msg.topic, msg.payload, msg.retain))

    def on(self, topic):
        with self.lock:
            return [p for t, p, _ in self.messages if t == topic]

    def last(self, topic):
        got = self.on(topic)
        return got[-1] if got else None

    def log(self):
        return [json.loads(p) for p in self.on("granolux/%s/log" % SITE)]

    def stop(self):
        self.client.loop_stop()
        self.client.disconnect()


def log_rows(s):
    out = subprocess.run([s.logtable, "export", s.log_table], capture_output=True, text=True)
    return [tuple(r) for r in csv.reader(io.StringIO(out.stdout))][1:] if out.returncode == 0 else None


def stream_in_order(messages):
    """The records with QoS 1 duplicates dropped, None when one came before one it follows."""
    highest, seen = 0, {}
    for m in messages:
        r = m["record"]
        if r > highest + 1:
            return None
        highest = max(highest, r)
        seen.setdefault(r, m)
    return [seen[r] for r in sorted(seen)]


def matches_log(s, sub, at_least):
    """The stream, duplicates dropped, is LOG.DBF's records from the first, in order, at least
    at_least of them (the program logs on while this looks)."""
    stream = stream_in_order(sub.log())
    rows = log_rows(s)
    if not rows or stream is None or len(stream) < at_least or len(stream) > len(rows):
        return False
    return all(m["record"] == i + 1 and (m["date"], m["time"], str(m["silo"]), m["weight"]) ==
               (row[0], row[1], row[2], row[3]) for i, (m, row) in enumerate(zip(stream, rows)))


def settings(s, port, password_file):
    lines = e2e.gedge_registry(s.line, WEIGHTS) + [
        '"StartMonitoring"=dword:00000001',
        '"Silo2AlarmEnabled"=dword:00000001', '"Silo2LowLevel"="2000"',
        '"MqttEnabled"=dword:00000001', '"MqttBroker"="127.0.0.1:%d"' % port,
        '"MqttSite"="%s"' % SITE, '"MqttUser"="%s"' % USER,
        '"MqttPasswordFile"="%s"' % password_file]
    s.write_registry(lines)


def start(s):
    s.app_out = open(os.path.join(s.work, "granolux.out"), "ab")
    s.app = s.start([s.granolux], cwd=s.work, env=s.env, stdout=s.app_out, stderr=subprocess.STDOUT)
    return s.app


def kill(s):
    s.app.send_signal(signal.SIGKILL)
    s.app.wait(10)
    s.app_out.close()
    s.app_out = None


def said(s):
    with open(os.path.join(s.work, "granolux.out"), "rb") as f:
        return f.read().decode(errors="replace")


with e2e.Session() as s:
    s.env["XDG_CACHE_HOME"] = os.path.join(s.work, "cache")
    password_file = os.path.join(s.work, "mqtt-password")
    with open(password_file, "w") as f:
        f.write(PASSWORD + "\n")
    os.chmod(password_file, 0o600)
    broker = Broker(s)
    s.check(broker.start(), "the broker runs on port %d" % broker.port)
    sub = Subscriber(broker.port)
    s.check(sub.ready.wait(15), "the central subscriber is subscribed")
    settings(s, broker.port, password_file)
    s.create_log()
    s.start_scale(WEIGHTS)
    start(s)

    status = "granolux/%s/status" % SITE
    s.check(e2e.wait_until(lambda: sub.last(status) == b"online", 40), "the site says online")

    def states():
        got = {}
        for n in WEIGHTS:
            p = sub.last("granolux/%s/silo/%d/state" % (SITE, n))
            if p:
                got[n] = json.loads(p)
        return got if len(got) == len(WEIGHTS) else None
    got = e2e.wait_until(states, 30)
    s.check(got and all(got[n]["weight"] == w and got[n]["state"] == "current"
                        for n, w in WEIGHTS.items()),
            "each silo's state holds the simulator's weight: %s"
            % {n: (v["weight"], v["state"]) for n, v in (got or {}).items()})
    s.check(got and got[1]["name"] == "Silo number 1" and got[1]["percent"] == 40
            and got[1]["time"][10] == "T" and got[1]["time"][-6] in "+-",
            "with its name, percent full and an ISO 8601 time with offset: %s" % (got or {}).get(1))

    def configs():
        out = {}
        for n in WEIGHTS:
            p = sub.last("homeassistant/sensor/granolux_%s_silo%d/config" % (SITE, n))
            b = sub.last("homeassistant/binary_sensor/granolux_%s_silo%d/config" % (SITE, n))
            if not p or not b:
                return None
            out[n] = (json.loads(p), json.loads(b))
        return out
    cfg = e2e.wait_until(configs, 20)
    s.check(cfg and all(c["device_class"] == "weight" and c["unit_of_measurement"] == "kg"
                        and c["state_class"] == "measurement"
                        and c["unique_id"] == "granolux_%s_silo%d" % (SITE, n)
                        and c["availability_topic"] == status
                        and c["device"]["manufacturer"] == "Granolux"
                        and c["device"]["model"] == "GEDGE GS1650"
                        and c["device"]["name"] == SITE and a["device_class"] == "problem"
                        for n, (c, a) in cfg.items()),
            "Home Assistant's configs are valid JSON with their fields")
    s.check(sub.last("homeassistant/sensor/granolux_%s_silo4/config" % SITE) == b"",
            "a disabled silo's config is removed (empty retained)")
    alarm = e2e.wait_until(lambda: [json.loads(p) for p in sub.on("granolux/%s/alarm" % SITE)], 30)
    s.check(alarm and alarm[0]["event"] == "alarm" and alarm[0]["silo"] == 2
            and alarm[0]["weight"] == 1500,
            "silo 2 below its low level gives an alarm message: %s" % alarm)

    # None lost: the broker goes away for a while as the program logs on every second.
    s.check(e2e.wait_until(lambda: len(sub.log()) >= 6, 30), "log records arrive")
    broker.stop()
    stopped_at = s.log_records()
    time.sleep(OUTAGE)  # the outage itself: the program is to go on logging meanwhile
    s.check(s.log_records() > stopped_at + 3, "logging goes on while the broker is down")
    s.check(broker.start(), "the broker is back")
    s.check(e2e.wait_until(lambda: len(stream_in_order(sub.log()) or []) >= s.log_records(), 90),
            "the records written during the outage arrive")
    s.check(said(s).count("lost the connection") == 1, "the lost connection is told once")

    # Killed: the broker tells offline for it.
    kill(s)
    s.check(e2e.wait_until(lambda: sub.last(status) == b"offline", 30),
            "offline once the program is killed (its last will)")

    # Killed while the broker is down, both started again: still every record.
    start(s)
    s.check(e2e.wait_until(lambda: sub.last(status) == b"online", 40), "online again")
    broker.stop()
    before = s.log_records()
    s.check(e2e.wait_until(lambda: (s.log_records() or 0) >= before + 4, 30),
            "records are written with the broker down")
    kill(s)
    s.check(broker.start(), "the broker is back")
    start(s)
    s.check(e2e.wait_until(lambda: (s.log_records() or 0) >= before + 8, 30), "logging again")
    written = s.log_records()
    s.check(e2e.wait_until(lambda: matches_log(s, sub, written), 60),
            "the log stream holds every record of LOG.DBF in order (%d records, %d messages)"
            % (written, len(sub.log())))
    kill(s)

    # A wrong password: told once, clearly; polling and logging untouched.
    with open(password_file, "w") as f:
        f.write("wrong\n")
    start(s)
    before = s.log_records()
    s.check(e2e.wait_until(lambda: "refused the connection" in said(s), 30),
            "a refused password is told")
    s.check(e2e.wait_until(lambda: (s.log_records() or 0) >= before + 5, 30),
            "logging goes on meanwhile")
    s.check(said(s).count("refused the connection") == 1, "once")
    s.check(PASSWORD not in said(s) and "wrong" not in said(s), "the password is never shown")
    kill(s)

    # granolux-monitor on the same folder publishes the same way, and goes on from the last
    # acknowledged record; a stop says offline.
    with open(password_file, "w") as f:
        f.write(PASSWORD + "\n")
    err_path = os.path.join(s.work, "monitor.err")
    with open(err_path, "wb") as err:
        monitor = s.start([os.path.join(os.path.dirname(s.granolux), "granolux-monitor")],
                          cwd=s.work, env=s.env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=err)
    s.check(e2e.wait_until(lambda: sub.last(status) == b"online", 30), "granolux-monitor says online")
    written = (s.log_records() or 0) + 3
    s.check(e2e.wait_until(lambda: (s.log_records() or 0) >= written
                           and matches_log(s, sub, written), 60),
            "its records follow on the stream, every one in order")
    monitor.send_signal(signal.SIGTERM)
    monitor.wait(10)
    s.check(e2e.wait_until(lambda: sub.last(status) == b"offline", 15), "offline once it stops")
    with open(err_path, "rb") as f:
        journal = f.read().decode(errors="replace")
    s.check("MQTT: connected to 127.0.0.1" in journal, "its journal tells the connection: "
            + journal.strip()[-300:])
    sub.stop()
