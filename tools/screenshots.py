#!/usr/bin/env python3
"""Pictures of the main window for the README: idle, tracking and marker mode on the demo scene,
under a virtual X server, written as PNG files into docs/.

    tools/screenshots.py [build/src/app/cvpos] [--out docs] [--modes idle,tracking,marker]

Needs Xvfb, xdotool and xwd (tools/deps.sh installs them). The plot is shown in the tracking and
marker pictures."""

import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402

# The demo scene's picture size.
DEMO_FRAME = (640, 480)


def object_box(truth):
    """The demo object's latest box (x, y, w, h) in frame pixels, from the scene's truth file."""
    with open(truth) as f:
        lines = f.readlines()
    for line in reversed(lines):
        try:
            rec = json.loads(line)
        except ValueError:
            continue  # a line being written
        if not rec.get("failed") and "object" in rec:
            o = rec["object"]
            return (int(o["x"]), int(o["y"]), int(o["w"]), int(o["h"]))
    raise harness.Failure("the demo scene wrote no object box")


def window_shot(p):
    root = p.widget("root")
    img = p.screenshot()
    return img[root["y"]:root["y"] + root["h"], root["x"]:root["x"] + root["w"]]


def half(img):
    """Half the size (2x2 means): small enough to keep in the repository."""
    h, w = img.shape[0] // 2 * 2, img.shape[1] // 2 * 2
    x = img[:h, :w].astype("uint16")
    return ((x[0::2, 0::2] + x[1::2, 0::2] + x[0::2, 1::2] + x[1::2, 1::2]) // 4).astype("uint8")


def shoot(binary, out, mode):
    xvfb = harness.Xvfb(1920, 1080)
    workdir = harness.make_workdir(os.path.join(ROOT, "workdir-demo"))
    truth = os.path.join(workdir, "truth.jsonl")
    # The object's box comes from the scene's truth, which only tracking needs.
    source = "demo:truth=" + truth if mode == "tracking" else "demo"
    p = harness.Cvpos(binary, workdir, xvfb.display, args=["--camera", source])
    try:
        p.wait_ready()
        if mode != "idle":
            p.click("plot_shown")
        if mode == "tracking":
            p.click("button_start_multiple")
            harness.select_region(p, object_box(truth), DEMO_FRAME)
            p.wait_line(lambda l: l.startswith("$TRACK"), timeout=30)
        elif mode == "marker":
            p.type_into("entry_aruco_id", "1")
            p.type_into("entry_aruco_size", "10")
            p.click("button_aruco")
            p.wait_line(lambda l: l.startswith("$ARUCO"), timeout=30)
        time.sleep(6 if mode != "idle" else 2)  # a few seconds of plot
        path = os.path.join(out, "window-%s.png" % mode)
        harness.save_png(path, half(window_shot(p)))
        print(path)
    finally:
        p.close()
        xvfb.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "src", "app", "cvpos"))
    ap.add_argument("--out", default=os.path.join(ROOT, "docs"))
    ap.add_argument("--modes", default="idle,tracking,marker")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    for mode in a.modes.split(","):
        shoot(os.path.abspath(a.binary), a.out, mode)


if __name__ == "__main__":
    main()
