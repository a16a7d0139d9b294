"""The real binary under Xvfb with the demo's ChArUco board (--camera demo:board=charuco,
--calibration-board charuco): "Take pictures by itself" collects 30 views, a third of the board
outside the picture in many of them; the run recovers the demo camera (fx = fy = 420 within
0.5 %, cx = 324 and cy = 236 within 1 px), writes the uncertainty map beside the calibration
files, and "Cross-check" reports on the window's message line."""

import os
import re
import time

import harness as h

MAIN = "Computer vision position estimation"
CAL = "Calibrate"
VIEWS = 30
FX = FY = 420.0
CX, CY = 324.0, 236.0


def pictures_with_board(p):
    text = p.widget("coverage_count", window=CAL)["text"]
    m = re.match(r"Pictures with a board: (\d+) of 25 needed", text)
    h.check(m, "coverage count %r" % text)
    return int(m.group(1))


def test(binary, root, display):
    wd = h.make_workdir()
    p = h.Cvpos(binary, wd, display,
                ["--no-settings", "--camera", "demo:board=charuco", "--calibration-board", "charuco"])
    try:
        p.wait_ready()
        p.click("button_calibrate", window=MAIN)
        p.wait_widget("board_kind", lambda w: w["w"] > 0, window=CAL)
        p.click("start_cam_cal_btn", window=CAL)
        p.wait_widget("board_state", lambda w: w["text"] == "board found", window=CAL, timeout=60)
        p.click("auto_capture", window=CAL)
        p.wait_widget("auto_capture", lambda w: w["checked"], window=CAL)
        end = time.monotonic() + 240
        while pictures_with_board(p) < VIEWS:
            h.check(time.monotonic() < end, "only %d views taken by itself" % pictures_with_board(p))
            time.sleep(1.0)
        p.click("auto_capture", window=CAL)
        p.wait_widget("auto_capture", lambda w: not w["checked"], window=CAL)

        before = p.widget("calib_result", window=CAL)["text"]
        p.click("Start_Cal_btn", window=CAL)
        w = p.wait_widget("calib_result", lambda w: w["text"] != before, window=CAL, timeout=240)
        result = w["text"]
        print("run:\n" + result)
        values = {}
        for name in ("fx", "fy", "cx", "cy"):
            m = re.search(r"\b%s (-?[0-9.]+)" % name, result)
            h.check(m, "%s missing from the result" % name)
            values[name] = float(m.group(1))
        h.check(abs(values["fx"] - FX) <= 0.005 * FX and abs(values["fy"] - FY) <= 0.005 * FY,
                "focal lengths %.2f, %.2f vs %.0f" % (values["fx"], values["fy"], FX))
        h.check(abs(values["cx"] - CX) <= 1 and abs(values["cy"] - CY) <= 1,
                "centre %.2f, %.2f vs %.0f, %.0f" % (values["cx"], values["cy"], CX, CY))
        h.check("Uncertainty: " in result, "no uncertainty in the result")
        for name in ("uncertainty.png", "uncertainty.txt"):
            h.check(os.path.exists(os.path.join(wd, "Calibration", name)), "%s not written" % name)

        p.wait_widget("cross_check", lambda w: w["enabled"], window=CAL)
        p.click("cross_check", window=CAL)
        w = p.wait_widget("calib_message", lambda w: w["text"].startswith("Cross-check: the halves"),
                          window=CAL, timeout=120)
        print(w["text"])
        p.click("exit_top_btn", window=CAL)
        h.wait_window_gone(p, CAL)
        p.click("button_quit", window=MAIN)
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()


if __name__ == "__main__":
    h.main(test)
