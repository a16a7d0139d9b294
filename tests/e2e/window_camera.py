"""The camera list in the real binary under Xvfb: it starts with the source the program was
started with (selected) and offers the demo scene; a video file typed into it while idle
replaces the picture, and says so; a source that cannot be opened leaves the picture running
and says why; the label beside the list tells what the camera delivers."""

import os
import time

import numpy as np

import harness as h
from window_common import wait_message

VIDEO = "/usr/share/doc/opencv-doc/examples/data/vtest.avi"  # 768x576


def video_area(p):
    v = p.widget("label_vid_1")
    return p.screenshot()[v["y"]:v["y"] + v["h"], v["x"]:v["x"] + v["w"]].astype(int)


def choose(p, text):
    n = len(p.output())
    p.type_into("camera_drop_1", text)
    p.wait_widget("camera_drop_1", lambda w: w["text"] == text)
    p.key("Return")
    return n


def test(binary, root, display):
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    p = h.Cvpos(binary, wd, display, ["--camera", "demo"])
    try:
        p.wait_ready()
        h.check(p.widget("camera_drop_1")["text"] == "demo", "the started source is not shown")
        p.wait_widget("camera_info", lambda w: w["text"].startswith("640x480 at "))
        before = video_area(p)

        n = choose(p, VIDEO)
        p.wait_line(lambda l: l == "Camera: opening " + VIDEO, after=n)
        p.wait_line(lambda l: l == "Camera: showing " + VIDEO, after=n, timeout=20)
        wait_message(p, "Camera: showing " + VIDEO)
        p.wait_widget("camera_info", lambda w: w["text"].startswith("768x576 at "))
        time.sleep(1.0)
        after = video_area(p)
        diff = np.abs(after - before).mean()
        h.check(diff > 20, "the picture did not change (mean difference %.1f)" % diff)
        h.check(p.widget("camera_drop_1")["enabled"], "the list stays locked after the switch")

        bad = os.path.join(wd, "no-such-video.avi")
        n = choose(p, bad)
        why = "Camera: cannot switch to %s (it cannot be opened); %s stays" % (bad, VIDEO)
        p.wait_line(lambda l: l == why, after=n, timeout=20)
        h.check(wait_message(p, why)[2] == "fault", "the failed switch is not marked as a fault")
        p.wait_widget("camera_drop_1", lambda w: w["text"] == VIDEO)
        time.sleep(0.5)
        still = video_area(p)
        h.check(np.abs(still - after).mean() < np.abs(still - before).mean(),
                "the video file's picture is gone after a failed switch")

        # Back to the demo scene by its entry.
        n = choose(p, "demo")
        p.wait_line(lambda l: l == "Camera: showing demo", after=n, timeout=20)
        p.wait_widget("camera_info", lambda w: w["text"].startswith("640x480"))
        p.click("button_quit")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()


if __name__ == "__main__":
    h.main(test)
