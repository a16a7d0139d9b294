"""The main window on a 1366x768 screen (Xvfb, no window manager): it opens within the screen
with every control whole and visible, the picture smaller and in proportion; showing the plot
keeps it so."""

import os

import harness as h

CONTROLS = [
    "label_camera", "camera_drop_1", "button_calibrate", "label_Tracker_1", "tracker_drop_1",
    "button_start_multiple", "button_aruco", "Indicator_4", "label_Tracker_2", "tracker_drop_2",
    "label_id", "entry_aruco_id", "label_Tracker_3", "tracker_drop_3", "label_size",
    "entry_aruco_size", "label_Delta_method", "delta_drop", "label_dictonary", "aruco_lib_drop",
    "statusbar_1", "Indicator_1", "statusbar_2", "Indicator_2", "statusbar_3", "Indicator_3",
    "statusbar_0", "button_stop_all", "label_UDP", "label_port", "entry_port", "label_ip",
    "entry_ip", "button_connect", "Indicator_5_UDP", "button_quit", "camera_info", "readout",
    "plot_shown", "messages", "label_vid_1"]
SCREEN = (1366, 768)


def check_fits(p, what):
    widgets = {w["name"]: w for w in p.widgets() if w["window"] == "Computer vision position estimation"}
    for name in CONTROLS:
        w = widgets.get(name)
        h.check(w is not None, "%s: %s is not in the window" % (what, name))
        h.check(w["visible"], "%s: %s is not visible" % (what, name))
        h.check(w["w"] > 0 and w["h"] > 0, "%s: %s has no size" % (what, name))
        h.check(0 <= w["x"] and w["x"] + w["w"] <= SCREEN[0] and 0 <= w["y"] and w["y"] + w["h"] <= SCREEN[1],
                "%s: %s at %d,%d %dx%d is off the screen" % (what, name, w["x"], w["y"], w["w"], w["h"]))
    return widgets


def test(binary, root, display):
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    p = h.Cvpos(binary, wd, display, ["--camera", "demo"])
    try:
        p.wait_ready()
        widgets = check_fits(p, "at start")
        win = widgets["root"]
        h.check(win["w"] <= SCREEN[0] and win["h"] <= SCREEN[1], "the window is %dx%d" % (win["w"], win["h"]))
        v = widgets["label_vid_1"]
        h.check(v["w"] < 1024, "the picture did not shrink (%dx%d)" % (v["w"], v["h"]))
        p.click("plot_shown")
        p.wait_widget("plot", lambda w: w["visible"])
        widgets = check_fits(p, "with the plot")
        plot = widgets["plot"]
        h.check(plot["y"] + plot["h"] <= SCREEN[1], "the plot runs off the screen")
        p.click("button_quit")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()


if __name__ == "__main__":
    h.main(test, screen=SCREEN)
