"""The real binary under Xvfb with the demo scene: a calibration run over 56 pictures works on its
own thread. While it runs, the telegrams keep their one-second rhythm and a click on "Connect"
takes effect at once; "Cancel" during a run, and closing the calibration window during a run,
leave the calibration files byte for byte as they were."""

import os
import subprocess
import time

import harness as h

MAIN = "Computer vision position estimation"
PICTURES = 56
# The longest interval between two datagrams while a run goes on (s), and the longest a click
# on "Connect" may take to be answered (s).
MAX_GAP_S = 1.2
MAX_CONNECT_S = 0.5
# On a machine so busy that the program misses these bounds without any run (measured first),
# the run may add no more than this to what the machine costs anyway (s).
OVERLOAD_MARGIN_S = 0.25
WRONG_MATRIX = ("8.400000000000000000e+02,0.000000000000000000e+00,3.240000000000000000e+02\n"
                "0.000000000000000000e+00,8.400000000000000000e+02,2.360000000000000000e+02\n"
                "0.000000000000000000e+00,0.000000000000000000e+00,1.000000000000000000e+00\n")
NO_DISTORTION = ",".join(["0.000000000000000000e+00"] * 5) + "\n"
FILES = ["Calibration/cameraMatrix.txt", "Calibration/cameraDistortion.txt", "calibresult.png"]


def snapshot(wd):
    """The bytes of the calibration files and the result picture (None for a missing one), and
    the names in the folder Calibration."""
    out = {}
    for name in FILES:
        path = os.path.join(wd, name)
        out[name] = open(path, "rb").read() if os.path.exists(path) else None
    out["listing"] = sorted(os.listdir(os.path.join(wd, "Calibration")))
    return out


def click_again(p, name, window, n):
    """Clicks a button pressed just before, one pixel off its centre every other time (see
    calibration_demo.py: "mousemove --sync" to where the pointer is waits for ever)."""
    w = p.wait_widget(name, lambda w: w["enabled"], window=window)
    p.click_at(w["x"] + w["w"] // 2 + n % 2, w["y"] + w["h"] // 2)


def overlaps(a, b):
    return a["x"] < b["x"] + b["w"] and b["x"] < a["x"] + a["w"] and \
        a["y"] < b["y"] + b["h"] and b["y"] < a["y"] + a["h"]


def open_calibration(p, display):
    """Opens the calibration window, starts its camera and moves it off the main window's
    "Connect" button (there is no window manager to place it)."""
    p.click("button_calibrate", window=MAIN)
    p.wait_widget("start_cam_cal_btn", lambda w: w["enabled"], window="Calibrate")
    p.click("start_cam_cal_btn", window="Calibrate")
    p.wait_widget("label_Pic_counter", lambda w: w["text"].startswith("Pictures: "), window="Calibrate")
    connect = p.widget("button_connect", window=MAIN)
    main_right = max(w["x"] + w["w"] for w in p.widgets() if w["window"] == MAIN)
    ids = subprocess.run(["xdotool", "search", "--name", "^Calibrate$"], stdout=subprocess.PIPE,
                         env=dict(os.environ, DISPLAY=display)).stdout.split()
    screen_w = int(subprocess.run(["xdotool", "getdisplaygeometry"], stdout=subprocess.PIPE,
                                  env=dict(os.environ, DISPLAY=display)).stdout.split()[0])
    top = [w for w in p.widgets() if w["window"] == "Calibrate" and w["name"] == "Top"]
    cal_w = top[0]["w"] if top else 0
    # Beside the main window where the screen has room, else against the screen's right edge
    # (the buttons must stay on the screen to be clicked).
    x = max(0, min(main_right + 10, screen_w - cal_w))
    for wid in ids:
        p.xdotool("windowmove", wid.decode(), x, 0)
    end = time.monotonic() + 10
    while True:
        cal = [w for w in p.widgets() if w["window"] == "Calibrate" and w["name"] == "Top"]
        if cal and not overlaps(cal[0], connect):
            return
        h.check(time.monotonic() < end, "the calibration window covers Connect: %s" % cal)
        time.sleep(0.2)


def start_run(p):
    after = len(p.output())
    p.click("Start_Cal_btn", window="Calibrate")
    p.wait_widget("calib_cancel", lambda w: w["enabled"], window="Calibrate", timeout=10)
    return after


def wait_searching(p):
    """Waits until the run reports its first searched pictures."""
    p.wait_widget("calib_progress", lambda w: w["text"].startswith("Pictures searched: ")
                  and not w["text"].startswith("Pictures searched: 0 "), window="Calibrate",
                  timeout=30)


def click_connect(p, after):
    """Clicks "Connect" and gives the seconds until its line is printed."""
    connect = p.widget("button_connect", window=MAIN)
    p.move_to(connect["x"] + connect["w"] // 2 + 1, connect["y"] + connect["h"] // 2)
    time.sleep(0.05)
    clicked = time.monotonic()
    p.xdotool("click", "1")
    line = p.wait_line(lambda l: l == "Program: Socket Connected", after=after, timeout=10)
    return [t for t, l in h.timed_output(p)[after:] if l == line][0] - clicked


def check_bound(value, bound, baseline, what):
    """value within bound; on an overloaded machine (baseline, measured without a run, beyond
    the bound too) within what the machine costs anyway plus a margin."""
    if baseline > bound:
        print("note: the machine misses the %s bound without a run (%.3f s > %.3f s); the run "
              "may add at most %.2f s" % (what, baseline, bound, OVERLOAD_MARGIN_S))
        h.check(value <= baseline + OVERLOAD_MARGIN_S,
                "%s: %.3f s during the run, %.3f s without" % (what, value, baseline))
    else:
        h.check(value <= bound, "%s: %.3f s during the run (bound %.3f s)" % (what, value, bound))


def wrong_calibration_workdir(root):
    """A working folder whose calibration is a known wrong pair, so a run's change shows."""
    wd = h.make_workdir(os.path.join(root, "workdir"))
    with open(os.path.join(wd, "Calibration", "cameraMatrix.txt"), "w") as f:
        f.write(WRONG_MATRIX)
    with open(os.path.join(wd, "Calibration", "cameraDistortion.txt"), "w") as f:
        f.write(NO_DISTORTION)
    return wd


def connect_receiver(p, rx):
    """Waits for the window, sends the telegrams to rx and waits for the first one."""
    p.wait_line(lambda l: l == "Program: Socket Created")
    p.wait_widget("button_calibrate", lambda w: w["enabled"], window=MAIN)
    time.sleep(1.0)
    p.type_into("entry_port", str(rx.port), window=MAIN)
    after = len(p.output())
    p.click("button_connect", window=MAIN)
    p.wait_line(lambda l: l == "Program: Socket Connected", after=after)
    rx.next(5.0)


def test(binary, root, display):
    wd = wrong_calibration_workdir(root)
    rx = h.UdpReceiver()
    p = h.Cvpos(binary, wd, display, ["--camera", "demo"])
    try:
        connect_receiver(p, rx)

        open_calibration(p, display)
        first = int(p.widget("label_Pic_counter", window="Calibrate")["text"].split()[-1])
        # The demo camera sways, so pictures a moment apart show the board from other angles.
        for n in range(1, PICTURES + 1):
            click_again(p, "Take_Pic_Button", "Calibrate", n)
            p.wait_widget("label_Pic_counter",
                          lambda w, n=n: w["text"] == "Pictures: %d" % (first + n),
                          window="Calibrate", timeout=10)
            time.sleep(0.15)
        h.check(len(os.listdir(os.path.join(wd, "Cal_Images"))) == PICTURES, "pictures lost")

        # What this machine gives without a run: the telegram rhythm and a Connect.
        rx.drain()
        idle_from = time.monotonic()
        idle_connect = click_connect(p, len(p.output()))
        idle = h.receive_for(rx, 8.0) + rx.drain()
        idle_to = time.monotonic()
        idle_gap = max(h.gaps([idle_from] + [t for t, _, _ in idle] + [idle_to]))
        print("without a run: longest interval %.3f s, Connect answered after %.3f s"
              % (idle_gap, idle_connect))

        # A whole run: datagrams keep coming and "Connect" answers while it works.
        rx.drain()
        started = time.monotonic()
        after = start_run(p)
        wait_searching(p)
        connect_s = click_connect(p, after)
        h.check(p.widget("calib_cancel", window="Calibrate")["enabled"],
                "the run had ended before Connect was answered: no test of responsiveness")
        p.wait_widget("calib_cancel", lambda w: not w["enabled"], window="Calibrate", timeout=120)
        ended = time.monotonic()
        got = [t for t, _, _ in rx.drain()]
        message = p.widget("Ant_pic_err_lab1", window="Calibrate")["text"]
        status = p.widget("Error_status", window="Calibrate")["text"]
        print("run over %d pictures: %.1f s, %r, %r; Connect answered after %.3f s"
              % (PICTURES, ended - started, status, message, connect_s))
        h.check(status in ("Error Status:\n OK ", "Error Status:\nNot OK"), "status %r" % status)
        check_bound(connect_s, MAX_CONNECT_S, idle_connect, "Connect answer")
        worst = max(h.gaps([started] + got + [ended]))
        print("datagrams during the run: %d, longest interval %.3f s" % (len(got), worst))
        check_bound(worst, MAX_GAP_S, idle_gap, "interval between telegrams")

        # Cancel: nothing written.
        before = snapshot(wd)
        after = start_run(p)
        wait_searching(p)
        p.click("calib_cancel", window="Calibrate")
        p.wait_widget("calib_progress", lambda w: w["text"] == "Cancelled", window="Calibrate",
                      timeout=60)
        p.wait_line(lambda l: l == "Calibration run cancelled: nothing written", after=after)
        h.check(snapshot(wd) == before, "Cancel changed the calibration files")
        h.check(p.widget("calib_cancel", window="Calibrate")["enabled"] is False,
                "Cancel is still enabled after the run")

        # Closing the window during a run: it goes, the run stops, nothing written.
        after = start_run(p)
        wait_searching(p)
        h.close_window(display, "Calibrate")
        h.wait_window_gone(p, "Calibrate")
        p.wait_line(lambda l: l == "Calibration run cancelled: nothing written", after=after,
                    timeout=60)
        time.sleep(0.5)
        h.check(snapshot(wd) == before, "closing the window during a run changed the files")

        # The program goes on: another window opens and its camera starts.
        open_calibration(p, display)
        # On a screen too narrow for both windows side by side it may cover "Quit".
        h.close_window(display, "Calibrate")
        h.wait_window_gone(p, "Calibrate")
        p.click("button_quit", window=MAIN)
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()
        rx.close()


if __name__ == "__main__":
    h.main(test)
