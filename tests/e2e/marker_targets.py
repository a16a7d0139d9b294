"""A marker map in the real binary under Xvfb: the demo scene shows its four-marker map with
marker 2 covered, still camera. With the map file given as --target, "Aruco Start" reports the
camera's true position in the map's frame (E0, within 1 % of the distance and 1 degree) from the
three markers in view, and the readout names them. "Set origin" then gives values near zero and
names the origin in the readout; "Clear origin" brings back the map's frame."""

import json
import os
import re
import time

import harness as h

NUMBER = r"(-?\d+\.\d\d)"
ARUCO = re.compile(r"^\$ARUCOX%sY%sZ%sRO%sPI%sYA%s(E[01])#$" % ((NUMBER,) * 6))
KEYS = ("x", "y", "z", "roll", "pitch", "yaw")

# The demo scene's map (--camera demo:target=map): id side x y z roll pitch yaw.
DEMO_MAP = """# the demo's four markers; marker 2 is turned a quarter
1 4 -7 4.5 0 0 0 0
2 4 7 4.5 0 0 0 90
3 4 -7 -4.5 0 0 0 0
4 4 0 -4.5 0 0 0 0
"""


def truth_pose(path):
    with open(path) as f:
        poses = [json.loads(l) for l in f if l.strip()]
    poses = [p for p in poses if not p["failed"]]
    h.check(poses, "the demo wrote no truth")
    return poses[-1]


def angle_diff(a, b):
    return (a - b + 180.0) % 360.0 - 180.0


def telegram_values(rx, seconds):
    rx.drain()
    time.sleep(seconds)
    out = []
    for _, d, _ in rx.drain():
        m = ARUCO.match(d.decode("ascii"))
        h.check(m, "not a marker telegram: %r" % d)
        h.check(m.group(7) == "E0", "the map is not seen: %r" % d)
        out.append([float(v) for v in m.groups()[:6]])
    h.check(len(out) >= 2, "only %d telegrams in %.1f s" % (len(out), seconds))
    return out


def check_truth(what, telegrams, pose):
    distance = (pose["x"] ** 2 + pose["y"] ** 2 + pose["z"] ** 2) ** 0.5
    for values in telegrams:
        for v, key in zip(values[:3], KEYS[:3]):
            h.check(abs(v - pose[key]) <= 0.01 * distance,
                    "%s: %s is %.2f, the camera is at %.4f (distance %.2f)" % (what, key, v, pose[key], distance))
        for v, key in zip(values[3:], KEYS[3:]):
            h.check(abs(angle_diff(v, pose[key])) <= 1.0,
                    "%s: %s is %.2f, the camera's is %.4f" % (what, key, v, pose[key]))


def readout(p):
    return p.widget("readout")["text"]


def test(binary, root, display):
    rx = h.UdpReceiver()
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    with open(os.path.join(wd, "demo_map.txt"), "w") as f:
        f.write(DEMO_MAP)
    truth = os.path.join(wd, "truth.jsonl")
    source = "demo:camera=still,object_start=100000,target=map,cover=2,truth=%s" % truth
    p = h.Cvpos(binary, wd, display, ["--camera", source, "--target", "map,demo_map.txt",
                                      "--no-settings"])
    try:
        p.wait_line(lambda l: l == "Program: Socket Created")
        p.type_into("entry_port", str(rx.port))
        p.click("button_connect")
        p.wait_line(lambda l: l == "Program: Socket Connected")

        # Set origin before there is a pose: refused with a line.
        start = len(p.output())
        p.click("button_set_origin")
        p.wait_line(lambda l: l.startswith("Set origin: no marker pose"), after=start)

        p.type_into("entry_aruco_id", "1")
        p.type_into("entry_aruco_size", "4")
        p.wait_widget("entry_aruco_size", lambda w: w["text"] == "4")
        p.click("button_aruco")
        p.wait_line(lambda l: l.startswith("$ARUCO") and l.endswith("E0#"), timeout=10)
        p.wait_widget("readout", lambda w: "map of 4: 3 of 4 markers used" in w["text"])
        check_truth("map frame", telegram_values(rx, 2.5), truth_pose(truth))

        p.click("button_set_origin")
        p.wait_widget("readout", lambda w: "relative to the origin set " in w["text"])
        h.check(re.search(r"relative to the origin set \d\d:\d\d:\d\d", readout(p)),
                "the readout names no time: %r" % readout(p))
        for values in telegram_values(rx, 2.5):
            h.check(all(abs(v) <= 0.05 for v in values), "not near zero at the origin: %s" % values)

        p.click("button_clear_origin")
        p.wait_widget("readout", lambda w: "relative to the origin" not in w["text"])
        check_truth("map frame again", telegram_values(rx, 2.5), truth_pose(truth))

        p.click("button_quit")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()
        rx.close()


if __name__ == "__main__":
    h.main(test)
