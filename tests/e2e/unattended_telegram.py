"""Headless marker mode as a service runs it, without any X server: the demo scene with the demo
calibration, ten telegrams a second to the destination of the settings file. For 30 s every
datagram is a well-formed $ARUCO telegram from this host, none more than 0.15 s after the one
before; SIGTERM then ends the run with exit status 0 and the measurement log ends with a whole
row."""

import os
import re
import time

import harness as h
import headless as hl

RUN_S = 30.0
MOST_GAP_S = 0.15
ARUCO = re.compile(hl.ARUCO)


def test(binary, root):
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    rx = h.UdpReceiver()
    hl.write_settings(os.path.join(wd, "service.ini"), rx.port)
    log = os.path.join(wd, "run.csv")
    p = hl.Headless(binary, wd, ["--settings", "service.ini", "--camera", "demo", "--mode", "marker",
                                 "--rate", "10", "--log", "run.csv"])
    try:
        first = rx.wait_for(lambda d: True, timeout=30)
        got = [first] + h.collect(rx, [], RUN_S)
        p.alive("during the run")

        texts = [d.decode("ascii", "replace") for _, d, _ in got]
        bad = [t for t in texts if not ARUCO.match(t)]
        h.check(not bad, "%d datagrams are no $ARUCO telegram, e.g. %r" % (len(bad), bad[:3]))
        senders = {s[0] for _, _, s in got}
        h.check(senders == {"127.0.0.1"}, "datagrams from %s" % senders)
        h.check(any(t.endswith("E0#") for t in texts), "the demo marker was never seen")

        times = [t for t, _, _ in got]
        gaps = sorted(h.gaps(times))
        median = gaps[len(gaps) // 2]
        print("%d telegrams, %.3f s apart at least, %.3f s at the median, %.3f s at most" %
              (len(got), gaps[0], median, gaps[-1]))
        h.check(gaps[-1] <= MOST_GAP_S, "%.3f s between two telegrams (%s)" %
                (gaps[-1], ", ".join("%.3f" % g for g in gaps[-5:])))
        h.check(0.08 <= median <= 0.13, "telegrams %.3f s apart at the median, not 0.1 s" % median)
        h.check(len(got) >= RUN_S / MOST_GAP_S, "only %d telegrams in %.0f s" % (len(got), RUN_S))

        status = p.terminate()
        h.check(status == 0, "SIGTERM ended cvpos with status %s\n%s" % (status, p.describe()))

        with open(log, "rb") as f:
            data = f.read()
        h.check(data.endswith(b"\n"), "the log's last row is cut off: %r" % data[-120:])
        lines = data.decode("ascii").splitlines()
        header = lines[0].split(",")
        h.check(len(lines) > RUN_S * 5, "only %d log rows" % (len(lines) - 1))
        for line in lines[1:]:
            h.check(len(line.split(",")) == len(header), "a row without all columns: %r" % line)
        last = dict(zip(header, lines[-1].split(",")))
        h.check(last["mode"] == "Marker" and last["seen"] in ("0", "1") and last["flags"] in ("E0", "E1"),
                "last row: %r" % lines[-1])
    finally:
        p.close()
        rx.close()


if __name__ == "__main__":
    hl.main(test)
