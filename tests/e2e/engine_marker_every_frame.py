"""One telegram per measured frame: marker mode headless on the demo scene (30 pictures a second)
with --measure-rate camera --rate measurement. Each telegram matches the log row of the
measurement it was made from, value for value, that row's latency_ms is present and positive,
and nearly every camera frame is measured, each once and in order."""

import os
import re
import time

import harness as h
import headless as hl

RUN_S = 4.0
COLUMNS = ("x", "y", "z", "roll", "pitch", "yaw")


def test(binary, root):
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    rx = h.UdpReceiver()
    hl.write_settings(os.path.join(wd, "every.ini"), rx.port)
    p = hl.Headless(binary, wd, ["--settings", "every.ini", "--camera", "demo", "--mode", "marker",
                                 "--measure-rate", "camera", "--rate", "measurement",
                                 "--log", "run.csv"])
    try:
        hl.wait_rows(p, os.path.join(wd, "run.csv"), 1)
        got = h.receive_for(rx, RUN_S)
        status = p.terminate()
        h.check(status == 0, "SIGTERM ended cvpos with status %s\n%s" % (status, p.describe()))
        got += rx.drain()
    finally:
        p.close()
        rx.close()
    printed = [l for l in p.output() if l.startswith("$ARUCO")]
    received = [d.decode() for t, d, s in got if d.startswith(b"$ARUCO")]
    rows = [r for r in hl.rows(os.path.join(wd, "run.csv")) if r["mode"] == "Marker" and r["latency_ms"]]
    h.check(len(rows) >= RUN_S * 30 * 0.6,
            "only %d measured rows in %.0f s of a 30 fps camera" % (len(rows), RUN_S))
    frames = [int(r["frame"]) for r in rows]
    h.check(frames == sorted(set(frames)), "a frame measured twice or out of order")
    skipped = sum(int(r["skipped"]) for r in rows[1:])
    h.check(skipped <= len(rows) // 10, "%d frames skipped against %d measured" % (skipped, len(rows)))
    # One telegram per measured row, in the same order, with the same values.
    h.check(abs(len(printed) - len(rows)) <= 1,
            "%d telegrams for %d measured rows" % (len(printed), len(rows)))
    h.check(len(received) >= len(printed) - 2 and received == printed[:len(received)],
            "%d datagrams received against %d telegrams printed" % (len(received), len(printed)))
    for t, r in zip(printed, rows):
        m = re.match(hl.ARUCO, t)
        h.check(m, "not a marker telegram: %r" % t)
        for k, name in enumerate(COLUMNS):
            sent, logged = float(m.group(k + 1)), float(r[name])
            # "%.2f" of the value the log writes with three decimals.
            h.check(abs(sent - logged) <= 0.0051,
                    "frame %s: telegram %s=%.2f, log %.3f" % (r["frame"], name, sent, logged))
        h.check(m.group(7) == r["flags"], "frame %s: %s against %s" % (r["frame"], m.group(7), r["flags"]))
        h.check(float(r["latency_ms"]) > 0, "frame %s: latency_ms %s" % (r["frame"], r["latency_ms"]))


if __name__ == "__main__":
    hl.main(test)
