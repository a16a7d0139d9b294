"""The real binary under Xvfb with the demo scene: the operator opens the calibration window,
starts its camera, takes pictures of the demo chessboard, calibrates and sees " OK "; the next
"Aruco Start" measures with the new calibration files.

The working directory starts with a deliberately wrong calibration (focal length twice the
demo camera's guess), so the marker's distance before the calibration is about twice the
truth, and close to it after."""

import json
import math
import os
import time

import harness as h

PICTURES = 26
WRONG_MATRIX = ("8.400000000000000000e+02,0.000000000000000000e+00,3.240000000000000000e+02\n"
                "0.000000000000000000e+00,8.400000000000000000e+02,2.360000000000000000e+02\n"
                "0.000000000000000000e+00,0.000000000000000000e+00,1.000000000000000000e+00\n")
NO_DISTORTION = ",".join(["0.000000000000000000e+00"] * 5) + "\n"


def truth_distance(path, last=40):
    """Mean camera-to-marker distance (cm) over the last reads of the demo scene."""
    with open(path) as f:
        lines = [json.loads(l) for l in f.readlines()[-last:] if l.strip()]
    good = [l for l in lines if not l["failed"]]
    h.check(good, "the demo scene wrote no truth")
    return sum(math.sqrt(l["x"] ** 2 + l["y"] ** 2 + l["z"] ** 2) for l in good) / len(good)


def shown_distance(text):
    """Distance (cm) from "Output: Aruco:  x: .. y: .. z: ..\troll: ..", or None."""
    if not text.startswith("Output: Aruco:"):
        return None
    fields = text.replace("\t", " ").split()
    try:
        values = {fields[i].rstrip(":"): float(fields[i + 1]) for i in range(2, 8, 2)}
        return math.sqrt(values["x"] ** 2 + values["y"] ** 2 + values["z"] ** 2)
    except (IndexError, KeyError, ValueError):
        return None


def marker_distance(p):
    """Starts marker mode, waits for a measurement and gives the distance it shows (cm)."""
    p.click("button_aruco", window="Computer vision position estimation")
    p.wait_widget("statusbar_0", lambda w: (shown_distance(w["text"]) or 0) > 1, timeout=20)
    time.sleep(1.0)  # a few ticks on; the truth file now holds the reads around this one
    text = p.widget("statusbar_0")["text"]
    return shown_distance(text), text


def click_again(p, name, window, n):
    """Clicks a button pressed just before: "xdotool mousemove --sync" to the point where the
    pointer already is waits for a motion that never comes, so every other click is one pixel
    off the centre."""
    w = p.wait_widget(name, lambda w: w["enabled"], window=window)
    p.click_at(w["x"] + w["w"] // 2 + n % 2, w["y"] + w["h"] // 2)


def stop_marker(p):
    p.click("button_stop_all", window="Computer vision position estimation")
    p.wait_widget("statusbar_0", lambda w: w["text"].strip() == "Output:", timeout=10)


def settle(p):
    """Waits until the main window is up and takes clicks."""
    p.wait_widget("button_calibrate", lambda w: w["enabled"], window="Computer vision position estimation")
    time.sleep(1.0)


def test(binary, root, display):
    wd = h.make_workdir(os.path.join(root, "workdir"))
    with open(os.path.join(wd, "Calibration", "cameraMatrix.txt"), "w") as f:
        f.write(WRONG_MATRIX)
    with open(os.path.join(wd, "Calibration", "cameraDistortion.txt"), "w") as f:
        f.write(NO_DISTORTION)
    truth = os.path.join(wd, "truth.jsonl")
    p = h.Cvpos(binary, wd, display, ["--camera", "demo:truth=" + truth])
    try:
        p.wait_line(lambda l: l == "Program: Socket Created")
        settle(p)

        # Marker mode with the wrong calibration: everything looks twice as far away.
        before, text = marker_distance(p)
        real = truth_distance(truth)
        h.check(before > 1.6 * real, "with the wrong calibration %s (%.1f cm) vs truth %.1f cm"
                % (text, before, real))
        print("before calibrating: %s, %.1f cm; truth %.1f cm" % (text.replace("\t", " "), before, real))
        stop_marker(p)

        # The calibration window as the operator sees it.
        p.click("button_calibrate", window="Computer vision position estimation")
        p.wait_widget("start_cam_cal_btn", lambda w: w["enabled"], window="Calibrate")
        p.click("start_cam_cal_btn", window="Calibrate")
        label = p.wait_widget("Cal_label", lambda w: w["w"] > 0, window="Calibrate")
        h.check((label["w"], label["h"]) == (640, 480),
                "preview is %dx%d, not the camera's 640x480" % (label["w"], label["h"]))
        p.wait_widget("start_cam_cal_btn", lambda w: not w["enabled"], window="Calibrate")
        p.wait_widget("label_Pic_counter", lambda w: w["text"] == "Pictures: 0", window="Calibrate")

        # The demo camera sways, so pictures a moment apart show the board from other angles.
        for n in range(1, PICTURES + 1):
            click_again(p, "Take_Pic_Button", "Calibrate", n)
            p.wait_widget("label_Pic_counter", lambda w, n=n: w["text"] == "Pictures: %d" % n,
                          window="Calibrate", timeout=10)
            time.sleep(0.3)
        names = os.listdir(os.path.join(wd, "Cal_Images"))
        h.check(len(names) == PICTURES, "Cal_Images holds %s" % names)
        for name in names:
            h.check(name.endswith(".0.jpg") and name[:-6].isdigit() and name != "0.0.jpg",
                    "picture named %s" % name)
            with open(os.path.join(wd, "Cal_Images", name), "rb") as f:
                h.check(f.read(3) == b"\xff\xd8\xff", "%s does not hold JPEG data" % name)

        started = len(p.output())
        p.click("Start_Cal_btn", window="Calibrate")
        p.wait_widget("Error_status", lambda w: w["text"] == "Error Status:\n OK ",
                      window="Calibrate", timeout=120)
        h.check(p.widget("Ant_pic_err_lab1", window="Calibrate")["text"]
                == "You have the number of pictures needed to calibrate", "message line")
        error = p.widget("label_Error", window="Calibrate")["text"]
        print("calibrated: %r" % error)
        h.check(error.startswith("Total error:\n0.0"), "error line %r" % error)
        h.check(" Not enough inputs are provided. Using the default values." in p.output()[started:],
                "the run did not say it uses the defaults")
        with open(os.path.join(wd, "Calibration", "cameraMatrix.txt")) as f:
            matrix = f.read()
        h.check(matrix != WRONG_MATRIX and matrix.count("\n") == 3 and matrix.endswith(
            "\n0.000000000000000000e+00,0.000000000000000000e+00,1.000000000000000000e+00\n"),
            "camera matrix file:\n" + matrix)
        with open(os.path.join(wd, "Calibration", "cameraDistortion.txt")) as f:
            h.check(f.read().count(",") == 4, "distortion file is not one line of five")
        with open(os.path.join(wd, "calibresult.png"), "rb") as f:
            h.check(f.read(8) == b"\x89PNG\r\n\x1a\n", "calibresult.png is no PNG")

        p.click("exit_top_btn", window="Calibrate")
        end = time.monotonic() + 10
        while any(w["window"] == "Calibrate" for w in p.widgets()):
            h.check(time.monotonic() < end, "the calibration window did not close")
            time.sleep(0.1)

        # The next marker start reads the new files.
        after, text = marker_distance(p)
        real = truth_distance(truth)
        print("after calibrating: %s, %.1f cm; truth %.1f cm" % (text.replace("\t", " "), after, real))
        h.check(abs(after - real) < 0.1 * real,
                "after calibrating %s (%.1f cm) vs truth %.1f cm" % (text, after, real))
        stop_marker(p)
        p.click("button_quit", window="Computer vision position estimation")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()


if __name__ == "__main__":
    h.main(test)
