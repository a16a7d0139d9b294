"""The telegram of each mode from the real binary under Xvfb, on the demo scene, under a
comma-decimal locale: idle sends empty datagrams; a box drawn around the object starts tracking
mode and "$TRACK" telegrams carry its offset from the picture centre; "Stop All" returns to empty
datagrams; "Aruco Start" sends "$ARUCO" telegrams with the camera pose the scene was rendered
with. Every telegram is also printed as one line, once a second."""

import json
import os
import re
import time

import harness as h

NUMBER = r"(-?\d+\.\d\d)"
TRACK = re.compile(r"^\$TRACKX%sY%sZ%s(W[01]{3}E[01]{3})#$" % (NUMBER, NUMBER, NUMBER))
ARUCO = re.compile(r"^\$ARUCOX%sY%sZ%sRO%sPI%sYA%s(E[01])#$" % ((NUMBER,) * 6))
WIDTH, HEIGHT = 640, 480


def last_truth(path):
    with open(path) as f:
        lines = [l for l in f if l.strip()]
    return json.loads(lines[-1])


def settled_view(p):
    """The region selector's image view once it shows the whole picture: the window first
    appears small and grows when the picture arrives."""
    end = time.monotonic() + 20
    last = None
    while time.monotonic() < end:
        w = p.widget("roi_picture", window="ROI selector")
        shape = (w["x"], w["y"], w["w"], w["h"])
        if w["w"] >= WIDTH // 2 and abs(w["w"] * HEIGHT - w["h"] * WIDTH) <= 2 * WIDTH and \
                shape == last:
            return w
        last = shape
        time.sleep(0.3)
    raise h.Failure("the region selector never showed the picture")


def telegrams(p, rx, seconds):
    """The datagrams of the next `seconds`; each must also have been printed as a line."""
    got = h.receive_for(rx, seconds)
    h.check(len(got) >= 2, "only %d datagrams in %.0f s" % (len(got), seconds))
    gaps = [b[0] - a[0] for a, b in zip(got, got[1:])]
    h.check(all(0.8 < g < 1.6 for g in gaps), "telegrams not once a second: %s" % gaps)
    printed = p.output()
    for _, data, _ in got:
        if data:
            h.check(data.decode("ascii") in printed, "telegram not printed: %r" % data)
    return [d.decode("ascii") for _, d, _ in got]


def test(binary, root, display):
    rx = h.UdpReceiver()
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    truth = os.path.join(wd, "truth.jsonl")
    # A still camera and an object at rest keep the expected values exact.
    source = "demo:size=%dx%d,camera=still,object_start=100000,truth=%s" % (WIDTH, HEIGHT, truth)
    p = h.Cvpos(binary, wd, display, ["--camera", source], env={"LC_ALL": "de_DE.UTF-8"})
    try:
        p.wait_line(lambda l: l == "Program: Socket Created")
        p.type_into("entry_port", str(rx.port))
        p.click("button_connect")
        p.wait_line(lambda l: l == "Program: Socket Connected")
        rx.drain()
        h.check(set(telegrams(p, rx, 2.5)) == {""}, "idle datagrams are not empty")

        # Tracking mode: one MEDIANFLOW tracker, offsets from the picture centre.
        p.type_into("delta_drop", "Senter screen")
        p.wait_widget("delta_drop", lambda w: w["text"] == "Senter screen")
        p.click("button_start_multiple")
        view = settled_view(p)
        box = last_truth(truth)["object"]
        sx, sy = view["w"] / WIDTH, view["h"] / HEIGHT
        x0, y0 = view["x"] + round(box["x"] * sx), view["y"] + round(box["y"] * sy)
        p.drag(x0, y0, x0 + round(box["w"] * sx), y0 + round(box["h"] * sy))
        time.sleep(0.3)
        p.key("Return")
        p.wait_line(lambda l: l.startswith("$TRACK"), timeout=10)
        rx.drain()
        got = telegrams(p, rx, 3.5)
        want_x = box["x"] + box["w"] // 2 - WIDTH // 2
        want_y = HEIGHT // 2 - (box["y"] + box["h"] // 2)
        for t in got:
            m = TRACK.match(t)
            h.check(m, "not a tracking telegram: %r" % t)
            x, y, z = (float(v) for v in m.groups()[:3])
            h.check(abs(x - want_x) <= 2 and abs(y - want_y) <= 2 and abs(z) <= 2,
                    "%s: the object sits at x %d, y %d from the centre" % (t, want_x, want_y))
            h.check(x == int(x) and y == int(y), "tracking output is not whole pixels: %s" % t)
            h.check(m.group(4) == "W000E000", "a healthy tracker flagged: %s" % t)
        line = p.widget("statusbar_0")["text"]
        h.check(line.startswith("Output: Tracker:/MED; \tx: "), "output line: %r" % line)

        # Stop All: idle again.
        p.click("button_stop_all")
        p.wait_widget("statusbar_0", lambda w: w["text"] == "Output:")
        time.sleep(1.2)
        rx.drain()
        h.check(set(telegrams(p, rx, 2.5)) == {""}, "datagrams after Stop All are not empty")

        # Marker mode: the pose of the still camera, in the marker's 10 cm units of the entry.
        p.wait_widget("button_aruco", lambda w: w["enabled"], timeout=5)
        p.click("button_aruco")
        p.wait_line(lambda l: l.startswith("$ARUCO"), timeout=10)
        rx.drain()
        got = telegrams(p, rx, 3.5)
        pose = last_truth(truth)
        distance = (pose["x"] ** 2 + pose["y"] ** 2 + pose["z"] ** 2) ** 0.5
        for t in got:
            m = ARUCO.match(t)
            h.check(m, "not a marker telegram: %r" % t)
            v = [float(s) for s in m.groups()[:6]]
            h.check(m.group(7) == "E0", "the marker in plain view is not seen: %s" % t)
            for got_v, key in zip(v[:3], ("x", "y", "z")):
                h.check(abs(got_v - pose[key]) <= 0.05 * distance,
                        "%s: %s should be about %.2f" % (t, key, pose[key]))
            for got_v, key in zip(v[3:], ("roll", "pitch", "yaw")):
                diff = (got_v - pose[key] + 180) % 360 - 180
                h.check(abs(diff) <= 3, "%s: %s should be about %.2f" % (t, key, pose[key]))
        line = p.widget("statusbar_0")["text"]
        h.check(line.startswith("Output: Aruco:  x: "), "output line: %r" % line)

        p.click("button_quit")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()
        rx.close()


if __name__ == "__main__":
    h.main(test)
