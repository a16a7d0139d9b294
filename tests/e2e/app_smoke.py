"""The real binary under Xvfb: its command line; its window shows the camera picture stretched to 1024x720, keeps
showing a video file's frames as they change, shows a placeholder while no camera delivers,
and ends with exit status 0 on "Quit" and when the window is closed."""

import os
import subprocess
import time

import numpy as np

import harness as h

VTEST = "/usr/share/doc/opencv-doc/examples/data/vtest.avi"


def video_area(p):
    v = p.widget("label_vid_1")
    shot = p.screenshot()
    return shot[v["y"]:v["y"] + v["h"], v["x"]:v["x"] + v["w"]]


def image_sequence(p_dir):
    """Three 320x240 frames: left half red, right half blue, a green bar at a known row."""
    os.makedirs(p_dir)
    for i in range(3):
        img = np.zeros((240, 320, 3), np.uint8)
        img[:, :160] = (255, 0, 0)
        img[:, 160:] = (0, 0, 255)
        img[120:130, :] = (0, 255, 0)
        h.save_png(os.path.join(p_dir, "frame_%02d.png" % i), img)
    return os.path.join(p_dir, "frame_%02d.png")


def command_line(binary, wd, display):
    """Help needs no display; a camera source the program cannot understand ends it with a
    message and exit status 2, never a crash."""
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    r = subprocess.run([binary, "--help"], cwd=wd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    h.check(r.returncode == 0 and b"--camera SOURCE" in r.stdout, "--help: %d %r" % (r.returncode, r.stdout))
    env["DISPLAY"] = display
    for args, text in ((["--camera", "demo:bogus=1"], b"bogus"), (["--frobnicate"], b"unknown option")):
        r = subprocess.run([binary] + args, cwd=wd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=30)
        h.check(r.returncode == 2, "%s: exit status %d" % (args, r.returncode))
        h.check(text in r.stderr and b"Usage:" in r.stderr, "%s: stderr %r" % (args, r.stderr))


def test(binary, root, display):
    # A known picture: stretched (not letterboxed) to exactly 1024x720, colours right.
    wd = h.make_workdir(os.path.join(root, "workdir"))
    command_line(binary, wd, display)
    pattern = image_sequence(os.path.join(wd, "seq"))
    p = h.Cvpos(binary, wd, display, ["--camera", pattern])
    try:
        p.wait_line(lambda l: l == "Program: Socket Created")
        p.wait_ready()
        v = p.widget("label_vid_1")
        h.check((v["w"], v["h"]) == (1024, 720), "video label is %dx%d" % (v["w"], v["h"]))
        time.sleep(1.0)
        area = video_area(p)
        h.check(np.abs(area[10, 10].astype(int) - (255, 0, 0)).max() < 8, "top left not red: %s" % area[10, 10])
        h.check(np.abs(area[710, 1013].astype(int) - (0, 0, 255)).max() < 8, "bottom right not blue")
        # The source's left half ends at 511 on screen, its green bar (rows 120-129 of 240)
        # covers rows 360-389 of 720: stretched in both directions.
        h.check(np.abs(area[300, 505].astype(int) - (255, 0, 0)).max() < 8, "left half not stretched")
        h.check(np.abs(area[300, 518].astype(int) - (0, 0, 255)).max() < 8, "right half not stretched")
        h.check(area[375, 700, 1] > 240 and area[375, 700, 0] < 15, "green bar not at rows 360-389")
        h.check(area[350, 700, 1] < 15, "green bar too high")
        title = subprocess.run(["xdotool", "search", "--name", "Computer vision position estimation"],
                               env=dict(os.environ, DISPLAY=display), stdout=subprocess.PIPE).stdout
        h.check(title.strip(), "no window titled 'Computer vision position estimation'")
        p.click("button_quit")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()

    # A video file: the picture changes as the file plays; closing the window ends the program.
    if os.path.exists(VTEST):
        p = h.Cvpos(binary, wd, display, ["--camera", VTEST])
        try:
            p.wait_ready()
            end = time.monotonic() + 15
            a = video_area(p).astype(int)
            while a.std() <= 20 and time.monotonic() < end:
                time.sleep(0.3)
                a = video_area(p).astype(int)
            h.check(a.std() > 20, "the video area shows no picture")
            time.sleep(1.5)
            b = video_area(p).astype(int)
            h.check(np.abs(a - b).mean() > 0.5, "the picture does not change while the video plays")
            h.close_window(display, "Computer vision position estimation")
            h.check(p.wait_exit() == 0, "closing the window did not end with exit status 0")
        finally:
            p.close()

    # No camera: a placeholder instead of a blank, one line for the outage, still running.
    p = h.Cvpos(binary, wd, display, ["--camera", "7"])
    try:
        p.wait_line(lambda l: l == "Camera: cannot read a picture from camera device 7")
        time.sleep(1.5)
        area = video_area(p)
        h.check(abs(int(area[5, 5].mean()) - 32) < 6, "no placeholder background")
        h.check(area.max() > 150, "the placeholder has no text")
        outage = [l for l in p.output() if l.startswith("Camera:")]
        h.check(len(outage) == 1, "outage told %d times" % len(outage))
        p.click("button_quit")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()


if __name__ == "__main__":
    h.main(test)
