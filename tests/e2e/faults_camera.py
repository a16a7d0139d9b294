"""Camera outages and a cancelled region selection in the real binary under Xvfb, with the
telegram received on 127.0.0.1 throughout.

The demo scene fails its reads in three scene-time windows: while idle, while two trackers run
and while marker mode runs. Each time the operator is told when pictures stop and when they come
back; the trackers report the outage in the W/E field and follow the object again afterwards;
marker mode sends "E1" with the last measured values and "E0" again afterwards. "Start Tracker"
during an outage says there is no picture to select on; an open "ROI selector" and a cancelled
selection start nothing. One datagram arrives every second from Connect to Quit."""

import os
import re
import time

import harness as h

FRAME = (640, 480)
OBJECT = (408, 344, 64, 64)  # where the demo object rests (object_start far away)
# Scene-time windows [from, to) in which reads fail: idle, tracking, marker mode.
IDLE_OUTAGE = (7.0, 9.0)
TRACK_OUTAGE = (23.0, 25.5)
MARKER_OUTAGE = (35.0, 37.5)

NUMBER = r"(-?\d+\.\d\d)"
TRACK = re.compile(r"^\$TRACKX%sY%sZ%sW([01]{3})E([01]{3})#$" % ((NUMBER,) * 3))
ARUCO = re.compile(r"^\$ARUCOX%sY%sZ%sRO%sPI%sYA%s(E[01])#$" % ((NUMBER,) * 6))
LOST = "Camera: no picture from demo scene (waiting for it to return)"
BACK = "Camera: pictures from demo scene arriving"


def texts(got):
    return [d.decode("ascii") for _, d, _ in got]


def wait_outage_datagrams(rx, log, predicate, what, seconds=4.0):
    """Datagrams until one satisfies predicate (within `seconds`); all of them."""
    end = time.monotonic() + seconds
    got = []
    while time.monotonic() < end:
        got += h.collect(rx, log, 0.3)
        if any(predicate(d.decode("ascii")) for _, d, _ in got):
            return got
    raise h.Failure("%s: no such telegram in %.0f s: %s" % (what, seconds, texts(got)))


def test(binary, root, display):
    rx = h.UdpReceiver()
    log = []
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    truth = os.path.join(wd, "truth.jsonl")
    fails = ";".join("%g-%g" % w for w in (IDLE_OUTAGE, TRACK_OUTAGE, MARKER_OUTAGE))
    source = "demo:camera=still,object_start=100000,fail=%s,truth=%s" % (fails, truth)
    p = h.Cvpos(binary, wd, display, ["--camera", source])
    try:
        p.wait_line(lambda l: l == "Program: Socket Created")
        p.wait_ready()
        p.type_into("entry_port", str(rx.port))
        p.click("button_connect")
        p.wait_line(lambda l: l == "Program: Socket Connected")
        h.collect(rx, log, 0.0)
        log.append(rx.next(3.0))  # the first datagram to the new destination

        # Idle outage: told once; "Start Tracker" has no picture to select on.
        h.check(h.scene_time(truth) < IDLE_OUTAGE[0], "start-up took past the first outage")
        n = len(p.output())
        h.wait_scene(p, truth, IDLE_OUTAGE[0] + 0.2)
        p.wait_line(lambda l: l == LOST, after=n, timeout=3)
        p.click("button_start_multiple")
        p.wait_line(lambda l: l == "Start Tracker: no camera picture to select a region on; nothing started",
                    after=n, timeout=5)
        p.wait_line(lambda l: l == BACK, after=n, timeout=IDLE_OUTAGE[1] - IDLE_OUTAGE[0] + 3)
        lines = p.output()[n:]
        h.check(lines.count(LOST) == 1 and lines.count(BACK) == 1, "outage told more than once: %s" % lines)
        h.check(set(texts(h.collect(rx, log, 0.0))) <= {""}, "idle datagrams are not empty")

        # The selector stays open for a while: the telegram keeps its rhythm meanwhile. Then
        # the operator cancels and nothing starts.
        p.type_into("tracker_drop_2", "MOSSE")
        p.wait_widget("tracker_drop_2", lambda w: w["text"] == "MOSSE")
        n = len(p.output())
        p.click("button_start_multiple")
        h.selector_image_view(p, FRAME)
        opened = time.monotonic()
        h.collect(rx, log, 0.0)
        during = h.collect(rx, log, 3.5)
        h.check(len(during) >= 3, "%d datagrams in 3.5 s with the ROI selector open" % len(during))
        h.check(all(d == b"" for _, d, _ in during), "datagrams while selecting: %s" % texts(during))
        h.cancel_region(p, FRAME)
        p.wait_line(lambda l: l == "Start Tracker: no region selected; nothing started", after=n)
        h.wait_window_gone(p, "ROI selector")
        print("ROI selector open for %.1f s: intervals %s" % (
            time.monotonic() - opened, ["%.3f" % g for g in h.gaps([t for t, _, _ in during])]))
        h.check(p.widget("statusbar_1")["text"] == "Tr.1", "a tracker after cancelling")

        # Two trackers on the resting object, before the tracking outage.
        p.wait_widget("button_start_multiple", lambda w: w["enabled"], timeout=3)
        p.click("button_start_multiple")
        h.select_region(p, OBJECT, FRAME)
        p.wait_widget("statusbar_2", lambda w: w["text"].startswith("Tr.2:  MOSSE"), timeout=10)
        h.check(h.scene_time(truth) < TRACK_OUTAGE[0] - 2, "tracking started too late for its outage")
        healthy = wait_outage_datagrams(rx, log, lambda t: t.startswith("$TRACK"), "tracking")
        healthy += h.collect(rx, log, 1.2)
        for t in texts(healthy):
            if t:
                m = TRACK.match(t)
                h.check(m and m.group(5) == "000", "a tracking telegram before the outage: %r" % t)

        # Tracking outage: both error digits, lamps red, told once; afterwards healthy again.
        n = len(p.output())
        h.wait_scene(p, truth, TRACK_OUTAGE[0] + 0.2, timeout=10)
        outage = wait_outage_datagrams(rx, log, lambda t: t.endswith("E110#"), "tracking outage")
        h.check(TRACK.match(texts(outage)[-1]).groups()[:3] == ("0.00", "0.00", "0.00"),
                "no healthy tracker but an output: %s" % texts(outage)[-1])
        p.wait_widget("Indicator_1", lambda w: w["fill"] == "red", timeout=3)
        p.wait_widget("Indicator_2", lambda w: w["fill"] == "red", timeout=3)
        h.wait_scene(p, truth, TRACK_OUTAGE[1] - 0.3)
        outage += h.collect(rx, log, 0.0)
        p.wait_line(lambda l: l == BACK, after=n, timeout=3)
        back = wait_outage_datagrams(rx, log, lambda t: t.endswith("W000E000#"), "after the tracking outage")
        back += h.collect(rx, log, 1.5)
        last = TRACK.match(texts(back)[-1])
        h.check(last and last.group(5) == "000", "trackers not healthy after the outage: %s" % texts(back))
        h.check(all(abs(float(v)) <= 3 for v in last.groups()[:3]),
                "the resting object's offsets after the outage: %s" % texts(back)[-1])
        p.wait_widget("Indicator_1", lambda w: w["fill"] == "lime", timeout=3)
        for t in texts(outage) + texts(back):
            h.check(TRACK.match(t), "not a tracking telegram around the outage: %r" % t)
        lines = p.output()[n:]
        h.check(lines.count(LOST) == 1 and lines.count(BACK) == 1, "tracking outage told: %s" %
                [l for l in lines if l.startswith("Camera")])
        h.check(not [l for l in lines if l.startswith(("Tracker", "Error update"))],
                "an outage is not a tracker fault: %s" % lines)

        # Marker mode, then its outage: "E1" with the last values, then "E0" again.
        p.click("button_stop_all")
        p.wait_widget("statusbar_0", lambda w: w["text"] == "Output:")
        p.wait_widget("button_aruco", lambda w: w["enabled"], timeout=3)
        p.click("button_aruco")
        seen = wait_outage_datagrams(rx, log, lambda t: t.endswith("E0#"), "marker mode")
        h.check(h.scene_time(truth) < MARKER_OUTAGE[0] - 1, "marker mode started too late for its outage")
        n = len(p.output())
        h.wait_scene(p, truth, MARKER_OUTAGE[0] - 0.1, timeout=15)
        seen += h.collect(rx, log, 0.0)
        before = ARUCO.match(texts(seen)[-1])
        h.check(before and before.group(7) == "E0", "the marker not seen before the outage: %s" % texts(seen)[-1])
        outage = wait_outage_datagrams(rx, log, lambda t: t.endswith("E1#"), "marker outage")
        p.wait_line(lambda l: l == LOST, after=n, timeout=3)
        h.wait_scene(p, truth, MARKER_OUTAGE[1] - 0.3)
        outage += h.collect(rx, log, 0.0)
        for t in texts(outage):
            m = ARUCO.match(t)
            h.check(m, "not a marker telegram in the outage: %r" % t)
            if m.group(7) == "E1":
                h.check(m.groups()[:6] == before.groups()[:6],
                        "the outage changed the last values: %s after %s" % (t, texts(seen)[-1]))
        back = wait_outage_datagrams(rx, log, lambda t: t.endswith("E0#"), "after the marker outage")
        p.wait_line(lambda l: l == BACK, after=n, timeout=3)
        h.check(all(ARUCO.match(t) for t in texts(back)), "after the marker outage: %s" % texts(back))
        h.check(p.widget("Indicator_4")["fill"] == "lime", "the marker lamp is not lime")

        p.click("button_quit")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
        log += rx.drain()

        # The rhythm over the whole run, outages and selector included.
        times = sorted(t for t, _, _ in log)
        print("%d datagrams over %.1f s; interval min %.3f median %.3f max %.3f s" % (
            (len(times), times[-1] - times[0]) + h.interval_summary(h.gaps(times))[1:]))
        h.check_rhythm(times, "from Connect to Quit")
    finally:
        p.close()
        rx.close()


if __name__ == "__main__":
    h.main(test)
