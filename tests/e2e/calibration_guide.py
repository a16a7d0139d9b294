"""The real binary under Xvfb with the demo scene: the calibration window guides the operator.
It opens at its working size and once only; with "Take pictures by itself" it collects 30
views of the swaying demo board on its own, the run recovers the demo camera (fx = fy = 420,
cx = 324, cy = 236 at 640x480), the earlier calibration is kept in Calibration/previous/, a
second run keeps the first one there and "Restore previous" brings it back byte for byte. The
telegrams keep their rhythm through the live board search and the runs."""

import os
import re
import subprocess
import time

import harness as h
from calibration_run import connect_receiver, wrong_calibration_workdir

MAIN = "Computer vision position estimation"
CAL = "Calibrate"
VIEWS = 30
FX = FY = 420.0
CX, CY = 324.0, 236.0
MAX_GAP_S = 1.2
OVERLOAD_MARGIN_S = 0.25
PAIR = ["cameraMatrix.txt", "cameraDistortion.txt"]


def read_pair(wd, folder="Calibration"):
    out = []
    for name in PAIR:
        with open(os.path.join(wd, folder, name), "rb") as f:
            out.append(f.read())
    return out


def pictures_with_board(p):
    text = p.widget("coverage_count", window=CAL)["text"]
    m = re.match(r"Pictures with a board: (\d+) of 25 needed", text)
    h.check(m, "coverage count %r" % text)
    return int(m.group(1))


def longest_gap(times, start, end):
    return max(h.gaps([start] + sorted(times) + [end]))


def check_bound(value, baseline, what):
    """Within MAX_GAP_S; on a machine that misses it without any of this (baseline), within
    what the machine costs anyway plus a margin."""
    if baseline > MAX_GAP_S:
        print("note: the machine misses the bound idle (%.3f s)" % baseline)
        h.check(value <= baseline + OVERLOAD_MARGIN_S, "%s: %.3f s, idle %.3f s" % (what, value, baseline))
    else:
        h.check(value <= MAX_GAP_S, "%s: longest interval %.3f s" % (what, value))


def run_calibration(p):
    """Starts a run and waits for its end; gives the result panel's text, which every run that
    calibrates other pictures changes."""
    after = len(p.output())
    before = p.widget("calib_result", window=CAL)["text"]
    p.click("Start_Cal_btn", window=CAL)
    p.wait_line(lambda l: l.startswith(" Not enough inputs are provided."), after=after)
    w = p.wait_widget("calib_result", lambda w: w["text"] != before, window=CAL, timeout=240)
    p.wait_widget("calib_cancel", lambda w: not w["enabled"], window=CAL)
    return after, w["text"]


def intrinsics(result):
    values = {}
    for name in ("fx", "fy", "cx", "cy"):
        m = re.search(r"\b%s (-?[0-9.]+)" % name, result)
        h.check(m, "%s missing from the result:\n%s" % (name, result))
        values[name] = float(m.group(1))
    return values


def test(binary, root, display):
    wd = wrong_calibration_workdir(root)
    wrong = read_pair(wd)
    rx = h.UdpReceiver()
    p = h.Cvpos(binary, wd, display, ["--camera", "demo"])
    try:
        connect_receiver(p, rx)
        rx.drain()
        idle_from = time.monotonic()
        idle = [t for t, _, _ in h.receive_for(rx, 6.0) + rx.drain()]
        idle_gap = longest_gap(idle, idle_from, time.monotonic())
        print("idle: longest interval between telegrams %.3f s" % idle_gap)

        # Opens at its working size; a second "Calibrate" raises it instead of opening another.
        p.click("button_calibrate", window=MAIN)
        top = p.wait_widget("Top", lambda w: w["w"] > 0, window=CAL)
        frame = p.widget("frame_Cal", window=CAL)
        h.check(frame["w"] >= 640 and frame["h"] >= 480, "preview room %dx%d" % (frame["w"], frame["h"]))
        print("window opens at %dx%d" % (top["w"], top["h"]))
        # There is no window manager to place it: moved off the main window's "Calibrate".
        button = p.widget("button_calibrate", window=MAIN)
        ids = subprocess.run(["xdotool", "search", "--name", "^Calibrate$"], stdout=subprocess.PIPE,
                             env=dict(os.environ, DISPLAY=display)).stdout.split()
        for wid in ids:
            p.xdotool("windowmove", wid.decode(), button["x"] + button["w"] + 10, 0)
        p.wait_widget("Top", lambda w: w["x"] > button["x"] + button["w"], window=CAL, timeout=10)
        p.click("button_calibrate", window=MAIN)
        time.sleep(1.0)
        tops = [w for w in p.widgets() if w["window"] == CAL and w["name"] == "Top"]
        h.check(len(tops) == 1, "Calibrate opened %d windows" % len(tops))

        p.click("start_cam_cal_btn", window=CAL)
        p.wait_widget("board_state", lambda w: w["text"] == "board found", window=CAL, timeout=30)
        h.check(p.widget("Top", window=CAL)["w"] == top["w"], "the window changed its width")

        # Pictures by itself: the demo camera sways, the window waits for steady new views.
        rx.drain()
        auto_from = time.monotonic()
        p.click("auto_capture", window=CAL)
        p.wait_widget("auto_capture", lambda w: w["checked"], window=CAL)
        end = time.monotonic() + 300
        while pictures_with_board(p) < VIEWS:
            h.check(time.monotonic() < end, "only %d views taken by itself" % pictures_with_board(p))
            time.sleep(1.0)
        p.click("auto_capture", window=CAL)
        p.wait_widget("auto_capture", lambda w: not w["checked"], window=CAL)
        auto_to = time.monotonic()
        auto_gap = longest_gap([t for t, _, _ in rx.drain()], auto_from, auto_to)
        taken = len([n for n in os.listdir(os.path.join(wd, "Cal_Images")) if n.endswith(".jpg")])
        print("%d pictures taken by itself in %.0f s; longest telegram interval %.3f s"
              % (taken, auto_to - auto_from, auto_gap))
        check_bound(auto_gap, idle_gap, "live board search and auto capture")
        bars = {n: p.widget(n, window=CAL) for n in ("coverage_x", "coverage_y")}
        h.check(all(b["visible"] for b in bars.values()), "coverage bars not shown")

        # First run: the demo camera's intrinsics; the wrong pair is kept.
        rx.drain()
        run_from = time.monotonic()
        after, result = run_calibration(p)
        run_gap = longest_gap([t for t, _, _ in rx.drain()], run_from, time.monotonic())
        print("first run:\n%s\nlongest telegram interval %.3f s" % (result, run_gap))
        check_bound(run_gap, idle_gap, "calibration run")
        h.check(p.widget("Error_status", window=CAL)["text"] == "Error Status:\n OK ",
                "status %r" % p.widget("Error_status", window=CAL)["text"])
        k = intrinsics(result)
        h.check(abs(k["fx"] - FX) <= 0.01 * FX and abs(k["fy"] - FY) <= 0.01 * FY,
                "focal lengths %.2f, %.2f vs %.0f" % (k["fx"], k["fy"], FX))
        h.check(abs(k["cx"] - CX) <= 2 and abs(k["cy"] - CY) <= 2,
                "centre %.2f, %.2f vs %.0f, %.0f" % (k["cx"], k["cy"], CX, CY))
        h.check(read_pair(wd, "Calibration/previous") == wrong, "the earlier pair was not kept")
        first = read_pair(wd)
        h.check(first != wrong, "the run wrote nothing")
        items = p.widget("picture_list", window=CAL)["items"]
        h.check(sum(" px" in i["text"] for i in items) >= 25, "views without their error: %s" % items[:5])

        # A picture removed (the first line of the list), and a second run.
        lst = p.widget("picture_list", window=CAL)
        name = items[0]["text"].split(":")[0]
        p.click_at(lst["x"] + 40, lst["y"] + 8)
        time.sleep(0.5)
        p.click("remove_picture", window=CAL)
        p.wait_line(lambda l: l.startswith("Remove picture: ") and name in l, after=after)
        h.check(os.path.exists(os.path.join(wd, "Cal_Images", "removed", name)),
                "%s is not in Cal_Images/removed" % name)
        _, result = run_calibration(p)
        second = read_pair(wd)
        h.check(read_pair(wd, "Calibration/previous") == first,
                "the second run did not keep the first pair")
        h.check(second != first, "the second run wrote the same pair")

        # "Restore previous": the first pair, byte for byte.
        p.click("restore_previous", window=CAL)
        end = time.monotonic() + 10
        while read_pair(wd) != first:
            h.check(time.monotonic() < end, "Restore previous did not bring the first pair back")
            time.sleep(0.2)
        h.check(read_pair(wd, "Calibration/previous") == second, "the replaced pair is not kept")

        # The undistorted preview switches on and off without trouble.
        p.click("undistort_preview", window=CAL)
        p.wait_widget("undistort_preview", lambda w: w["checked"], window=CAL)
        time.sleep(1.0)
        p.click("undistort_preview", window=CAL)

        p.click("exit_top_btn", window=CAL)
        h.wait_window_gone(p, CAL)
        p.click("button_quit", window=MAIN)
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()
        rx.close()


if __name__ == "__main__":
    h.main(test)
