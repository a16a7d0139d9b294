#!/usr/bin/env python3
"""Pictures of the main window for the README: idle, tracking and marker mode on the demo scene,
under a virtual X server, written as PNG files into docs/.

    tools/screenshots.py [build/src/app/cvpos] [--out docs] [--modes idle,tracking,marker]

Needs Xvfb, xdotool and xwd (tools/deps.sh installs them). The plot is shown in the tracking and
marker pictures."""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402

# The demo scene's picture size.
DEMO_FRAME = (640, 480)


def object_box(p):
    """The demo object's box (x, y, w, h) in frame pixels, found in the region selector's
    picture: the only strongly coloured patch that is neither the wood's orange nor the grey
    board. The program runs on plain "demo", so no test source shows in the pictures."""
    import numpy as np

    view = harness.selector_image_view(p, DEMO_FRAME)
    img = p.screenshot()[view["y"]:view["y"] + view["h"], view["x"]:view["x"] + view["w"]]
    rgb = img.astype("float32") / 255.0
    hi, lo = rgb.max(axis=2), rgb.min(axis=2)
    sat = np.where(hi > 0, (hi - lo) / np.maximum(hi, 1e-6), 0)
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    # Green, cyan, blue or magenta dominate: the wood is red over green over blue.
    colour = (sat > 0.35) & ((g > r) | (b > r) | ((b > g) & (r > 0.3)))
    ys, xs = np.nonzero(colour)
    harness.check(len(xs) > 50, "no coloured object in the selector's picture")
    # The bulk of the patch: stray pixels at the edges do not widen the box.
    x0, x1 = np.percentile(xs, [1, 99])
    y0, y1 = np.percentile(ys, [1, 99])
    sx, sy = DEMO_FRAME[0] / view["w"], DEMO_FRAME[1] / view["h"]
    margin = 4
    return (int(x0 * sx) - margin, int(y0 * sy) - margin,
            int((x1 - x0) * sx) + 2 * margin, int((y1 - y0) * sy) + 2 * margin)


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
    p = harness.Cvpos(binary, workdir, xvfb.display, args=["--camera", "demo"])
    try:
        p.wait_ready()
        if mode != "idle":
            p.click("plot_shown")
        if mode == "tracking":
            p.click("button_start_multiple")
            harness.select_region(p, object_box(p), DEMO_FRAME)
            p.wait_line(lambda l: l.startswith("$TRACK"), timeout=30)
        elif mode == "marker":
            # Empty entries: the demo marker's id 1 and 10 cm, as the readout then says.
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
