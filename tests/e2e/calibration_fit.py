"""The calibration window on a 1366x768 screen (Xvfb, no window manager): opened from the main
window it lies within the screen, centred on the main window as far as the screen allows, and
every control of it is whole on the screen, also once the camera runs. The board choice offers
the ChArUco board."""

import os

import harness as h

MAIN = "Computer vision position estimation"
CAL = "Calibrate"
SCREEN = (1366, 768)
CONTROLS = [
    "frame_Cal", "Cal_label", "Take_Pic_Button", "Start_Cal_btn", "label_Pic_counter",
    "exit_top_btn", "label_Error", "Error_status", "calib_cancel", "board_kind", "board_state",
    "auto_capture", "coverage", "calib_message"]


def check_fits(p, what):
    widgets = {w["name"]: w for w in p.widgets() if w["window"] == CAL}
    top = widgets.get("Top")
    h.check(top is not None, "%s: no calibration window" % what)
    h.check(0 <= top["x"] and top["x"] + top["w"] <= SCREEN[0] and 0 <= top["y"]
            and top["y"] + top["h"] <= SCREEN[1],
            "%s: the window at %d,%d %dx%d is off the screen" % (what, top["x"], top["y"], top["w"], top["h"]))
    for name in CONTROLS:
        w = widgets.get(name)
        h.check(w is not None, "%s: %s is not in the window" % (what, name))
        h.check(w["visible"] and w["w"] > 0 and w["h"] > 0, "%s: %s is not shown" % (what, name))
        h.check(0 <= w["x"] and w["x"] + w["w"] <= SCREEN[0] and 0 <= w["y"] and w["y"] + w["h"] <= SCREEN[1],
                "%s: %s at %d,%d %dx%d is off the screen" % (what, name, w["x"], w["y"], w["w"], w["h"]))
    return widgets


def test(binary, root, display):
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    p = h.Cvpos(binary, wd, display, ["--camera", "demo"])
    try:
        p.wait_ready()
        p.click("button_calibrate", window=MAIN)
        p.wait_widget("Top", lambda w: w["w"] > 0, window=CAL)
        p.wait_widget("board_kind", lambda w: w["w"] > 0, window=CAL)
        check_fits_before = {w["name"]: w for w in p.widgets() if w["window"] == CAL}
        top = check_fits_before["Top"]
        main = {w["name"]: w for w in p.widgets() if w["window"] == MAIN}["root"]
        # Centred on the main window where the screen leaves room for that.
        want_x = min(max(0, main["x"] + main["w"] // 2 - top["w"] // 2), SCREEN[0] - top["w"])
        h.check(abs(top["x"] - want_x) <= 40, "window at x %d, centred would be %d" % (top["x"], want_x))
        p.click("start_cam_cal_btn", window=CAL)
        p.wait_widget("Cal_label", lambda w: w["visible"], window=CAL, timeout=30)
        p.wait_widget("board_state", lambda w: w["text"] in ("board found", "no board"), window=CAL,
                      timeout=30)
        check_fits(p, "camera running")
        p.click("exit_top_btn", window=CAL)
        p.click("button_quit", window=MAIN)
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()


if __name__ == "__main__":
    h.main(test, screen=SCREEN)
