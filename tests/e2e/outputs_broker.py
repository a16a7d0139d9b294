"""Several cameras over one MQTT broker: two headless cvpos instances on the demo scene, each
with its own camera name, publish to a mosquitto broker that this test starts on 127.0.0.1;
a headless monitor lists both with the values of their logs. The broker is stopped for 10 s
and started again: both instances and the monitor reconnect by themselves, each reports the
fault once, and the telegrams keep their rhythm all along. At the end one camera ends and the
other is killed: both are "offline" at the broker and in the monitor."""

import csv
import os
import re
import socket
import subprocess
import sys
import time

import harness as h
import headless as hl

OUTAGE_S = 10.0
ROW = re.compile(r"^Camera (\S+) (online|offline) (\S+) frame (\d+) x (\S+) y (\S+) z (\S+) ")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Broker:
    def __init__(self, port, workdir):
        self.conf = os.path.join(workdir, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % port)
        self.port = port
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["/usr/sbin/mosquitto", "-c", self.conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 10
        while time.monotonic() < end:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise h.Failure("mosquitto did not start")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


def monitor_rows(monitor, since=0):
    """The newest row of each camera the monitor printed after line `since`."""
    rows = {}
    for line in monitor.output()[since:]:
        m = ROW.match(line)
        if m:
            rows[m.group(1)] = m
    return rows


def wait_both(monitor, names, since=0, timeout=30.0, what=""):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        rows = monitor_rows(monitor, since)
        if all(n in rows and rows[n].group(2) == "online" and rows[n].group(3) == "Marker"
               for n in names):
            return rows
        monitor.alive(what)
        time.sleep(0.2)
    raise h.Failure("the monitor does not show %s online %s\n%s" % (names, what, monitor.describe()))


def log_row(path, frame):
    with open(path, newline="") as f:
        for r in csv.DictReader(f):
            if r["frame"] == str(frame):
                return r
    return None


def run(binary, root):
    work = h.make_workdir(os.path.join(root, "workdir-demo"))
    port = free_port()
    broker = Broker(port, work)
    broker.start()
    receivers, cams = [], []
    monitor = None
    try:
        for name in ("north", "south"):
            d = h.make_workdir(os.path.join(root, "workdir-demo"))
            rx = h.UdpReceiver()
            hl.write_settings(os.path.join(d, "cvpos.ini"), rx.port)
            log = os.path.join(d, "run.csv")
            p = hl.Headless(binary, d, ["--camera", "demo", "--mode", "marker", "--camera-name", name,
                                        "--log", log, "--settings", "cvpos.ini",
                                        "--output", "mqtt=127.0.0.1:%d,rate=measurement" % port])
            receivers.append(rx)
            cams.append((name, p, log))
        monitor = hl.Headless(binary, work, ["--monitor", "mqtt://127.0.0.1:%d" % port])
        names = [c[0] for c in cams]
        rows = wait_both(monitor, names, what="after the start")

        # The monitor's values are those the instances logged for the same frame.
        time.sleep(0.5)
        for name, p, log in cams:
            m = rows[name]
            r = log_row(log, int(m.group(4)))
            h.check(r is not None, "%s: frame %s is not in its log" % (name, m.group(4)))
            for i, axis in enumerate("xyz"):
                h.check(abs(float(m.group(5 + i)) - float(r[axis])) <= 0.006,
                        "%s %s: monitor %s, log %s" % (name, axis, m.group(5 + i), r[axis]))

        broker.stop()
        stopped = time.monotonic()
        time.sleep(OUTAGE_S)
        for name, p, log in cams:
            p.alive("during the broker's outage")
        since = len(monitor.output())
        broker.start()
        wait_both(monitor, names, since=since, timeout=30.0, what="after the broker came back")
        end = time.monotonic() + 15
        while time.monotonic() < end:
            if all(any(l.endswith(": sending again") for l in p.output()) for _, p, _ in cams):
                break
            time.sleep(0.2)
        for name, p, log in cams:
            out = p.output()
            h.check(any(l.endswith(": sending again") for l in out),
                    "%s did not say it sends again\n%s" % (name, p.describe()))
            faults = [l for l in out if l.startswith("Output mqtt") and not l.endswith("sending again")
                      and "camera " + name not in l]
            h.check(len(faults) == 1, "%s: the outage is reported %d times: %s" % (name, len(faults), faults))
        # Frames advance after the return: the cameras measured all along.
        time.sleep(2.0)
        after = monitor_rows(monitor, since)
        for name in names:
            h.check(int(after[name].group(4)) > int(rows[name].group(4)),
                    "%s: no newer frame after the outage" % name)
        # Nothing was held: one telegram a second throughout, the outage included.
        for (name, p, log), rx in zip(cams, receivers):
            times = [t for t, data, sender in rx.drain()]
            h.check(len(times) >= OUTAGE_S, "%s: only %d telegrams" % (name, len(times)))
            h.check(any(t < stopped + OUTAGE_S and t > stopped for t in times),
                    "%s: no telegram during the outage" % name)
            h.check_rhythm(times, name + " telegrams")
        # A camera that ends says goodbye; one that vanishes leaves its last will: either way
        # its retained status is "offline", and the monitor shows it so.
        since = len(monitor.output())
        h.check(cams[0][1].terminate() == 0, "north did not end cleanly")
        cams[1][1].proc.kill()
        cams[1][1].proc.wait(10)
        for name in names:
            out = subprocess.run(["/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t",
                                  "cvpos/%s/status" % name, "-C", "1", "-W", "5"],
                                 capture_output=True, text=True)
            h.check(out.stdout.strip() == "offline", "%s's status after its end: %r" % (name, out.stdout))
        end = time.monotonic() + 10
        while time.monotonic() < end:
            rows = monitor_rows(monitor, since)
            if all(n in rows and rows[n].group(2) == "offline" for n in names):
                break
            time.sleep(0.2)
        rows = monitor_rows(monitor, since)
        h.check(all(n in rows and rows[n].group(2) == "offline" for n in names),
                "the monitor does not show both offline\n%s" % monitor.describe())
    finally:
        for name, p, log in cams:
            p.close()
        if monitor:
            monitor.close()
        for rx in receivers:
            rx.close()
        broker.stop()


if __name__ == "__main__":
    hl.main(run)
