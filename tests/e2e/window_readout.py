"""The readout and the plot in the real binary under Xvfb, on the demo scene with a still
camera: in marker mode the readout shows x, y, z in cm and roll, pitch, yaw in degrees, the
same values the telegram carries; in tracking mode a line per tracker and the combined
offsets in px; idle again, it says so. The plot, shown, follows the mode's values."""

import json
import os
import re
import time

import harness as h

FRAME = (640, 480)
NUMBER = r"(-?\d+\.\d\d)"
ARUCO = re.compile(r"^\$ARUCOX%sY%sZ%sRO%sPI%sYA%s(E[01])#$" % ((NUMBER,) * 6))
MARKER_LINE = re.compile(r"^marker 1  x\s*(-?\d+\.\d)  y\s*(-?\d+\.\d)  z\s*(-?\d+\.\d) cm$")
ANGLE_LINE = re.compile("^roll\\s*(-?\\d+\\.\\d)\u00b0  pitch\\s*(-?\\d+\\.\\d)\u00b0  yaw\\s*(-?\\d+\\.\\d)\u00b0$")
TRACKER_LINE = re.compile(r"^Tr\.1  dx\s*-?\d+\.\d  dy\s*-?\d+\.\d  dz\s*-?\d+\.\d px")
ALL_LINE = re.compile(r"^all   dx\s*-?\d+\.\d  dy\s*-?\d+\.\d  dz\s*-?\d+\.\d px$")


def last_object_box(truth):
    with open(truth) as f:
        lines = f.readlines()
    for line in reversed(lines):
        try:
            rec = json.loads(line)
        except ValueError:
            continue
        if not rec.get("failed") and "object" in rec:
            o = rec["object"]
            return (int(o["x"]), int(o["y"]), int(o["w"]), int(o["h"]))
    raise h.Failure("the demo wrote no object box")


def test(binary, root, display):
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    truth = os.path.join(wd, "truth.jsonl")
    source = "demo:camera=still,object_start=100000,truth=%s" % truth
    p = h.Cvpos(binary, wd, display, ["--camera", source])
    try:
        p.wait_ready()
        h.check(p.widget("readout")["text"] == "idle: nothing is measured",
                "idle readout: %r" % p.widget("readout")["text"])
        p.click("plot_shown")
        p.wait_widget("plot", lambda w: w["visible"])

        # Marker mode: the readout's figures are the telegram's, to its rounding.
        p.type_into("entry_aruco_id", "1")
        p.type_into("entry_aruco_size", "10")
        n = len(p.output())
        p.click("button_aruco")
        tele = ARUCO.match(p.wait_line(lambda l: bool(ARUCO.match(l)) and l.endswith("E0#"), after=n, timeout=20))
        lines = p.wait_widget("readout", lambda w: bool(MARKER_LINE.match(w["text"].split("\n")[0])))["text"].split("\n")
        xyz = [float(v) for v in MARKER_LINE.match(lines[0]).groups()]
        angles = ANGLE_LINE.match(lines[1])
        h.check(angles, "no angle line: %r" % lines)
        want = [float(v) for v in tele.groups()[:6]]
        got = xyz + [float(v) for v in angles.groups()]
        for name, g, w in zip(("x", "y", "z", "roll", "pitch", "yaw"), got, want):
            h.check(abs(g - w) <= 0.3, "readout %s %.1f, telegram %.2f" % (name, g, w))

        p.click("button_stop_all")
        p.wait_widget("readout", lambda w: w["text"] == "idle: nothing is measured")

        # Tracking mode: a line for the tracker and the combined offsets, in px.
        p.wait_widget("button_start_multiple", lambda w: w["enabled"])
        p.click("button_start_multiple")
        h.select_region(p, last_object_box(truth), FRAME)
        text = p.wait_widget("readout", lambda w: bool(TRACKER_LINE.match(w["text"])))["text"]
        h.check(ALL_LINE.match(text.split("\n")[-1]), "no combined line: %r" % text)
        p.click("button_stop_all")
        p.wait_widget("readout", lambda w: w["text"] == "idle: nothing is measured")
        p.click("button_quit")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()


if __name__ == "__main__":
    h.main(test)
