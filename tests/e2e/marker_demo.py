"""Marker mode in the real binary under Xvfb, on the demo scene with a still camera, under a
comma-decimal locale. "Aruco Start" with empty entries and without a camera matrix file says
what is wrong and stays idle; with the file back (read afresh) and the demo's marker entered
(id 1, size "10.0") it reports the demo camera's true position within 1 % of the distance and
its roll, pitch and yaw within 1 degree, in the output line and in "$ARUCO" telegrams, and
shows the marker outlined in the video label. "Stop All" returns to idle."""

import json
import os
import re
import shutil
import time

import harness as h

WIDTH, HEIGHT = 640, 480
NUMBER = r"(-?\d+\.\d\d)"
ARUCO = re.compile(r"^\$ARUCOX%sY%sZ%sRO%sPI%sYA%s(E[01])#$" % ((NUMBER,) * 6))
WHOLE = r" *(-?\d+)"
LINE = re.compile(r"^Output: Aruco:  x:%s  y:%s  z:%s\troll:%s  pitch:%s  yaw:%s$" % ((WHOLE,) * 6))
KEYS = ("x", "y", "z", "roll", "pitch", "yaw")


def truth_pose(path):
    with open(path) as f:
        poses = [json.loads(l) for l in f if l.strip()]
    poses = [p for p in poses if not p["failed"]]
    h.check(poses, "the demo wrote no truth")
    return poses[-1]


def angle_diff(a, b):
    return (a - b + 180.0) % 360.0 - 180.0


def check_values(what, values, pose, slack_units, slack_degrees):
    """values: x, y, z, roll, pitch, yaw as reported; within 1 % / 1 degree plus the slack of
    the form they were written in."""
    distance = (pose["x"] ** 2 + pose["y"] ** 2 + pose["z"] ** 2) ** 0.5
    print("%s: off by %.2f %% of the distance and %.2f degrees at most" % (
        what, 100 * max(abs(v - pose[k]) for v, k in zip(values[:3], KEYS[:3])) / distance,
        max(abs(angle_diff(v, pose[k])) for v, k in zip(values[3:], KEYS[3:]))))
    for v, key in zip(values[:3], KEYS[:3]):
        h.check(abs(v - pose[key]) <= 0.01 * distance + slack_units,
                "%s: %s is %.2f, the camera is at %.4f (distance %.2f)" % (what, key, v, pose[key], distance))
    for v, key in zip(values[3:], KEYS[3:]):
        h.check(abs(angle_diff(v, pose[key])) <= 1.0 + slack_degrees,
                "%s: %s is %.2f, the camera's is %.4f" % (what, key, v, pose[key]))


def outlined_pixels(p):
    """Pixels in the outline's pure green (drawDetectedMarkers' default) in the left two thirds
    of the video label, where the marker lies and the colourful object does not."""
    v = p.widget("label_vid_1")
    area = p.screenshot()[v["y"]:v["y"] + v["h"], v["x"]:v["x"] + v["w"] * 2 // 3].astype(int)
    green = (area[:, :, 1] > 200) & (area[:, :, 0] < 60) & (area[:, :, 2] < 60)
    return int(green.sum())


def test(binary, root, display):
    rx = h.UdpReceiver()
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    truth = os.path.join(wd, "truth.jsonl")
    matrix = os.path.join(wd, "Calibration", "cameraMatrix.txt")
    h.check(os.path.exists(matrix), "workdir-demo/Calibration holds no camera matrix")
    shutil.move(matrix, matrix + ".away")
    source = "demo:size=%dx%d,camera=still,object_start=100000,truth=%s" % (WIDTH, HEIGHT, truth)
    p = h.Cvpos(binary, wd, display, ["--camera", source], env={"LC_ALL": "de_DE.UTF-8"})
    try:
        p.wait_line(lambda l: l == "Program: Socket Created")
        p.type_into("entry_port", str(rx.port))
        p.click("button_connect")
        p.wait_line(lambda l: l == "Program: Socket Connected")

        # No camera matrix: told which file and why; the entries' fallbacks are told first
        # (text that is no number; an empty entry takes its default quietly).
        p.type_into("entry_aruco_id", "x1")
        p.type_into("entry_aruco_size", "abc")
        p.wait_widget("entry_aruco_size", lambda w: w["text"] == "abc")
        start = len(p.output())
        p.click("button_aruco")
        p.wait_line(lambda l: l.startswith("Aruco Start: ./Calibration/cameraMatrix.txt: cannot be read")
                    and l.endswith("marker mode not started"), after=start)
        printed = p.output()[start:]
        h.check(printed.index("Invalid entry id") < printed.index("Invalid entry size aruco marker"),
                "entry lines missing or out of order: %s" % printed)
        for entry in ("entry_aruco_id", "entry_aruco_size"):
            p.wait_widget(entry, lambda w: w["background"] == "pink")
        time.sleep(1.0)
        h.check(p.widget("statusbar_0")["text"] == "Output:", "marker mode started without calibration")
        h.check(p.widget("button_aruco")["enabled"], "Aruco Start is disabled while idle")
        h.check(p.widget("Indicator_4")["fill"] == "grey", "the marker lamp is not grey while idle")

        # The file is back: the next start reads it. The size has a decimal point, whatever the
        # locale says.
        shutil.move(matrix + ".away", matrix)
        p.type_into("entry_aruco_id", " 1")
        p.type_into("entry_aruco_size", "10.0")
        p.wait_widget("entry_aruco_size", lambda w: w["text"] == "10.0")
        start = len(p.output())
        p.click("button_aruco")
        p.wait_widget("statusbar_0", lambda w: w["text"].startswith("Output: Aruco:"))
        p.wait_line(lambda l: l.startswith("$ARUCO") and l.endswith("E0#"), timeout=10)
        for entry in ("entry_aruco_id", "entry_aruco_size"):
            p.wait_widget(entry, lambda w: w["background"] == "white")
        p.wait_widget("Indicator_4", lambda w: w["fill"] == "lime", timeout=5)
        h.check(not any(l.startswith("Invalid") or l.startswith("Aruco") for l in p.output()[start:]),
                "complaints at a good start: %s" % p.output()[start:])
        rx.drain()
        time.sleep(2.5)
        pose = truth_pose(truth)

        line = p.widget("statusbar_0")["text"]
        m = LINE.match(line)
        h.check(m, "output line: %r" % line)
        check_values("output line", [float(v) for v in m.groups()], pose, 0.5, 0.5)

        got = [d.decode("ascii") for _, d, _ in rx.drain()]
        h.check(len(got) >= 2, "only %d telegrams in 2.5 s" % len(got))
        printed = p.output()
        for t in got:
            m = ARUCO.match(t)
            h.check(m, "not a marker telegram: %r" % t)
            h.check(m.group(7) == "E0", "the marker in plain view is not seen: %s" % t)
            h.check(t in printed, "telegram not printed: %s" % t)
            check_values(t, [float(v) for v in m.groups()[:6]], pose, 0.005, 0.005)

        h.check(outlined_pixels(p) > 200, "the video label shows no marker outline")

        # Stop All: idle, the live view takes over again.
        p.click("button_stop_all")
        p.wait_widget("statusbar_0", lambda w: w["text"] == "Output:")
        time.sleep(1.2)
        rx.drain()
        time.sleep(1.5)
        h.check({d for _, d, _ in rx.drain()} == {b""}, "datagrams after Stop All are not empty")
        h.check(outlined_pixels(p) < 20, "the marker outline stays after Stop All")

        p.click("button_quit")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()
        rx.close()


if __name__ == "__main__":
    h.main(test)
