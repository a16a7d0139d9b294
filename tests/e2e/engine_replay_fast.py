"""A fast replay is measured frame by frame: a recording of the demo scene replayed with
--replay-fast in marker mode measures every recorded frame once, in order, and the run ends by
itself at the recording's end with status 0."""

import os
import time

import harness as h
import headless as hl

RECORD_S = 3.0


def test(binary, root):
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    rx = h.UdpReceiver()
    try:
        hl.write_settings(os.path.join(wd, "service.ini"), rx.port)
        p = hl.Headless(binary, wd, ["--settings", "service.ini", "--camera", "demo:fps=30",
                                     "--record", "rec"])
        try:
            time.sleep(RECORD_S)
            h.check(p.terminate() == 0, "the recording run did not end with status 0")
        finally:
            p.close()
        with open(os.path.join(wd, "rec", "index.csv")) as f:
            recorded = [int(l.split(",")[0]) for l in f.read().splitlines()[1:] if l]
        h.check(len(recorded) >= 30, "only %d pictures recorded" % len(recorded))

        p = hl.Headless(binary, wd, ["--settings", "service.ini", "--camera", "rec", "--replay-fast",
                                     "--mode", "marker", "--log", "fast.csv"])
        try:
            status = p.wait_exit(120)
        finally:
            p.close()
        h.check(status == 0, "the fast replay ended with status %s\n%s" % (status, p.describe()))
        h.check("Replay: end of the recording" in p.output(), "no end told\n" + p.describe())
        measured = [int(r["frame"]) for r in hl.rows(os.path.join(wd, "fast.csv"))
                    if r["mode"] == "Marker" and r["latency_ms"]]
        h.check(measured == recorded, "measured %d frames (%s ...), recorded %d (%s ...)" %
                (len(measured), measured[:5], len(recorded), recorded[:5]))
    finally:
        rx.close()


if __name__ == "__main__":
    hl.main(test)
