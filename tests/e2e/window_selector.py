"""The region selector in the real binary on a 1366x768 screen (Xvfb, no window manager): a
1600x1200 camera picture is shown scaled so the whole window fits the screen, with its
instruction in the window; a box is set with the keyboard alone and the trackers start on it.
Nothing of OpenCV's console text reaches standard output."""

import os
import re

import harness as h

SCREEN = (1366, 768)
FRAME = (1600, 1200)
BOX = re.compile(r"^Box: x (\d+), y (\d+), (\d+) x (\d+) camera pixels")


def inside_screen(w):
    return 0 <= w["x"] and w["x"] + w["w"] <= SCREEN[0] and 0 <= w["y"] and w["y"] + w["h"] <= SCREEN[1]


def box_of(p):
    return BOX.match(p.widget("roi_box", window="ROI selector")["text"])


def test(binary, root, display):
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    source = "demo:size=%dx%d,camera=still" % FRAME
    p = h.Cvpos(binary, wd, display, ["--camera", source])
    try:
        p.wait_ready()
        p.click("button_start_multiple")
        picture = p.wait_widget("roi_picture", lambda w: w["w"] > 0, window="ROI selector")
        window = p.widget("roi_selector", window="ROI selector")
        h.check(inside_screen(window), "the selector window %s runs off the screen" % window)
        h.check(inside_screen(picture), "the picture %s runs off the screen" % picture)
        h.check(picture["w"] < FRAME[0] and abs(picture["w"] * FRAME[1] - picture["h"] * FRAME[0]) <= 2 * FRAME[0],
                "the picture is not scaled in proportion: %dx%d" % (picture["w"], picture["h"]))
        instruction = p.widget("roi_instruction", window="ROI selector")
        h.check("Enter or Space confirms" in instruction["text"], "no instruction: %r" % instruction["text"])
        h.check(p.widget("roi_box", window="ROI selector")["text"].startswith("No box yet"),
                "a box before any was drawn")

        # The keyboard alone: an arrow makes a box in the middle, arrows move it, Shift+arrows
        # size it, Enter confirms. The mouse never touches the picture.
        p.key("Right")
        first = p.wait_widget("roi_box", lambda w: bool(BOX.match(w["text"])), window="ROI selector")
        x, y, bw, bh = (int(v) for v in BOX.match(first["text"]).groups())
        h.check((bw, bh) == (FRAME[0] // 4, FRAME[1] // 4), "first box %s" % first["text"])
        p.key("Left", "Left", "Up", "shift+Right", "shift+Down")
        step_x, step_y = FRAME[0] // 50, FRAME[1] // 50
        want = (x - 2 * step_x, y - step_y, bw + step_x, bh + step_y)
        p.wait_widget("roi_box", lambda w: bool(BOX.match(w["text"])) and
                      tuple(int(v) for v in BOX.match(w["text"]).groups()) == want, window="ROI selector")
        n = len(p.output())
        p.key("Return")
        h.wait_window_gone(p, "ROI selector")
        p.wait_line(lambda l: l.startswith("$TRACK"), after=n, timeout=10)
        p.wait_widget("readout", lambda w: w["text"].startswith("Tr.1"))
        h.check(not any("Select a ROI" in l for l in p.output()),
                "OpenCV's console line on standard output")
        p.click("button_quit")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()


if __name__ == "__main__":
    h.main(test, screen=SCREEN)
