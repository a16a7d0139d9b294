"""The real binary under Xvfb: calibration faults are told in the window or on standard output
and the program goes on: no camera at "Start Camera", a missing Cal_Images folder at "Take
Picture", at the count and at "Start Calibrate"."""

import os
import shutil
import time

import harness as h

MAIN = "Computer vision position estimation"


def open_calibration(p):
    # A click in the first moments after start-up can land before the window takes input.
    for attempt in range(3):
        p.click("button_calibrate", window=MAIN)
        try:
            p.wait_widget("start_cam_cal_btn", lambda w: w["enabled"], window="Calibrate", timeout=5)
            break
        except h.Failure:
            if attempt == 2:
                raise
    p.click("start_cam_cal_btn", window="Calibrate")


def close_calibration(p):
    """Exit, then wait until the window is gone (it would cover the main window's buttons)."""
    p.click("exit_top_btn", window="Calibrate")
    end = time.monotonic() + 10
    while any(w["window"] == "Calibrate" for w in p.widgets()):
        h.check(time.monotonic() < end, "the calibration window did not close")
        time.sleep(0.1)


def settle(p):
    """Waits until the main window is up and takes clicks."""
    p.wait_widget("button_calibrate", lambda w: w["enabled"], window="Computer vision position estimation")
    time.sleep(1.0)


def test(binary, root, display):
    wd = h.make_workdir(os.path.join(root, "workdir"))

    # No camera: told once, the window stays as it opened, the program runs on.
    p = h.Cvpos(binary, wd, display, ["--camera", "7"])
    try:
        p.wait_line(lambda l: l == "Program: Socket Created")
        settle(p)
        open_calibration(p)
        p.wait_line(lambda l: l == "Cannot open camera")
        time.sleep(1.0)
        h.check(p.proc.poll() is None, "the program ended")
        h.check(p.widget("start_cam_cal_btn", window="Calibrate")["enabled"],
                "Start Camera is no longer enabled")
        names = {w["name"] for w in p.widgets() if w["window"] == "Calibrate"}
        h.check("Take_Pic_Button" not in names, "the window went on as if the camera had started")
        close_calibration(p)
        p.click("button_quit", window=MAIN)
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()

    # No picture folder: the count and Take Picture say so, the run names folder and pattern.
    shutil.rmtree(os.path.join(wd, "Cal_Images"))
    p = h.Cvpos(binary, wd, display, ["--camera", "demo"])
    try:
        p.wait_line(lambda l: l == "Program: Socket Created")
        settle(p)
        open_calibration(p)
        p.wait_widget("label_Pic_counter",
                      lambda w: w["text"] == "Pictures: none, the folder ./Cal_Images is missing",
                      window="Calibrate")
        p.click("Take_Pic_Button", window="Calibrate")
        p.wait_line(lambda l: l.startswith("Take Picture: ./Cal_Images/")
                    and l.endswith("not saved: the folder ./Cal_Images is missing"))
        p.click("Start_Cal_btn", window="Calibrate")
        p.wait_widget("Ant_pic_err_lab1",
                      lambda w: w["text"].startswith("Cannot calibrate: 0 files in ./Cal_Images")
                      and "./Cal_Images/*.jpg" in w["text"], window="Calibrate")
        h.check(p.widget("Error_status", window="Calibrate")["text"] == "Error Status: ",
                "the status line changed")
        h.check(not os.path.exists(os.path.join(wd, "calibresult.png")), "calibresult.png written")
        # Nothing is left blocked: the window closes and "Calibrate" opens a fresh one.
        close_calibration(p)
        open_calibration(p)
        p.wait_widget("label_Pic_counter", lambda w: w["text"].startswith("Pictures: none"),
                      window="Calibrate")
        close_calibration(p)
        p.click("button_quit", window=MAIN)
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()


if __name__ == "__main__":
    h.main(test)
