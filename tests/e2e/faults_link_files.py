"""Faults of the telegram link and of the working directory's folders and files in the real
binary under Xvfb, each told to the operator and recovered from without a restart:

- "Aruco Start" without the Calibration folder and with malformed calibration files stays idle
  and says which file is wrong and why; with good files marker mode starts.
- In marker mode an unresolvable host and then a port out of range: each second the telegram is
  printed and "Cannot send data UDP" follows, the host entry turns pink and the UDP lamp grey;
  once a good destination is connected, datagrams arrive again, carrying fresh values.
- The calibration window without the Cal_Images folder says so, and "Take Picture" saves once
  the folder exists; a calibration run without the Calibration folder says the calibration was
  not saved, and the next run, once the folder exists, writes it.

A receiver on 127.0.0.1 checks the one-second rhythm of the datagrams throughout, except during
the calibration runs, which block the program by design."""

import os
import re
import shutil
import time

import harness as h

MAIN = "Computer vision position estimation"
CAL = "Calibrate"
NUMBER = r"(-?\d+\.\d\d)"
ARUCO = re.compile(r"^\$ARUCOX%sY%sZ%sRO%sPI%sYA%s(E[01])#$" % ((NUMBER,) * 6))
SAMPLES = "/usr/share/doc/opencv-doc/examples/data"
GOOD_MATRIX = ("4.200000000000000000e+02,0.000000000000000000e+00,3.240000000000000000e+02\n"
               "0.000000000000000000e+00,4.200000000000000000e+02,2.360000000000000000e+02\n"
               "0.000000000000000000e+00,0.000000000000000000e+00,1.000000000000000000e+00\n")
GOOD_DISTORTION = ",".join(["0.000000000000000000e+00"] * 5) + "\n"
# Malformed calibration files and what "Aruco Start" says about them.
MALFORMED = [
    ("a camera matrix cut short", GOOD_MATRIX.split("\n", 1)[1], GOOD_DISTORTION,
     "./Calibration/cameraMatrix.txt: a camera matrix needs 3 lines of 3 values, the file has 2 lines of 3"),
    ("a distortion file with a word", GOOD_MATRIX, "k1=0,0,0,0,0\n",
     "./Calibration/cameraDistortion.txt: line 1: \"k1=0\" is not a real number"),
]


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def connect(p, host, port):
    n = len(p.output())
    p.type_into("entry_ip", host)
    p.type_into("entry_port", str(port))
    p.wait_widget("entry_port", lambda w: w["text"] == str(port))
    p.click("button_connect", window=MAIN)
    p.wait_line(lambda l: l == "Program: Socket Connected", after=n)
    return n


def aruco_refused(p, rx, log, why):
    """Presses "Aruco Start" and expects it to say why and to leave the program idle."""
    n = len(p.output())
    p.click("button_aruco", window=MAIN)
    p.wait_line(lambda l: l == "Aruco Start: %s; marker mode not started" % why, after=n, timeout=5)
    got = h.collect(rx, log, 1.2)
    h.check(got and all(d == b"" for _, d, _ in got), "datagrams after a refused start: %s" % got)
    h.check(p.widget("statusbar_0", window=MAIN)["text"] == "Output:", "marker mode started")
    h.check(p.widget("Indicator_4", window=MAIN)["fill"] == "grey", "the marker lamp is not grey")
    h.check(p.widget("button_aruco", window=MAIN)["enabled"], "Aruco Start is disabled while idle")


def link_fault(p, rx, log, host, port, what):
    """Connects an unusable destination in marker mode: every second the telegram is printed; the
    first lost one is followed by "Cannot send data UDP: <why>", told once; nothing arrives; host
    entry pink, lamp grey. The time the fault began."""
    began = time.monotonic()
    n = connect(p, host, port)
    p.wait_widget("Indicator_5_UDP", lambda w: w["fill"] == "grey", timeout=5)
    p.wait_widget("entry_ip", lambda w: w["background"] == "pink", timeout=3)
    h.check(p.widget("entry_port")["background"] == "white", "%s: the port entry is not white" % what)
    h.collect(rx, log, 0.0)
    time.sleep(3.2)
    arrived = h.collect(rx, log, 0.0)
    h.check(not arrived, "%s: datagrams arrived: %s" % (what, arrived))
    lines = h.timed_output(p)[n:]
    fails = [i for i, (_, l) in enumerate(lines) if l.startswith("Cannot send data UDP")]
    h.check(len(fails) == 1, "%s: the failing destination told %d times in 3 s, not once"
            % (what, len(fails)))
    i = fails[0]
    h.check(i > 0 and ARUCO.match(lines[i - 1][1]),
            "%s: the telegram is not printed before its failure: %s" % (what, lines[max(0, i - 1)][1]))
    h.check(lines[i][1] != "Cannot send data UDP", "%s: the reason is not told" % what)
    telegrams = [(t, l) for t, l in lines if ARUCO.match(l)]
    h.check(len(telegrams) >= 3, "%s: %d telegrams printed in 3 s" % (what, len(telegrams)))
    h.check_rhythm([t for t, _ in telegrams], "%s, printed telegrams" % what)
    h.check(ARUCO.match(telegrams[-1][1]).group(7) == "E0",
            "%s: marker mode lost the marker: %s" % (what, telegrams[-1][1]))
    return began


def link_back(p, rx, log, what, began, faults):
    """Connects 127.0.0.1 again: datagrams arrive with fresh marker values. The fault's silence,
    from its start to the first datagram, goes to faults."""
    connect(p, "127.0.0.1", rx.port)
    p.wait_widget("Indicator_5_UDP", lambda w: w["fill"] == "lime", timeout=5)
    p.wait_widget("entry_ip", lambda w: w["background"] == "white", timeout=3)
    got = h.collect(rx, log, 2.2)
    h.check(len(got) >= 2, "after %s: %d datagrams in 2.2 s" % (what, len(got)))
    faults.append((began, got[0][0]))
    for _, d, _ in got:
        m = ARUCO.match(d.decode("ascii"))
        h.check(m and m.group(7) == "E0", "after %s: %r" % (what, d))
        h.check(d.decode("ascii") in p.output(), "after %s: %r was not printed" % (what, d))


def open_calibration(p):
    # A click in the first moments after start-up can land before the window takes input.
    for attempt in range(3):
        p.click("button_calibrate", window=MAIN)
        try:
            p.wait_widget("start_cam_cal_btn", lambda w: w["enabled"], window=CAL, timeout=5)
            break
        except h.Failure:
            if attempt == 2:
                raise
    p.click("start_cam_cal_btn", window=CAL)
    p.wait_widget("Start_Cal_btn", lambda w: w["enabled"], window=CAL)


def calibrate(p, rx, log, runs):
    """Presses "Start Calibrate" and waits for a new message line, which it gives back. The run
    blocks the program by design, so its time goes to runs."""
    before = p.widget("Ant_pic_err_lab1", window=CAL)["text"]
    h.collect(rx, log, 0.0)
    pressed = time.monotonic()
    p.click("Start_Cal_btn", window=CAL)
    w = p.wait_widget("Ant_pic_err_lab1", lambda w: w["text"] and w["text"] != before,
                      window=CAL, timeout=60)
    h.collect(rx, log, 1.3)  # the telegram resumes at its next timer
    runs.append((pressed, time.monotonic()))
    return w["text"]


def test(binary, root, display):
    rx = h.UdpReceiver()
    log, faults, runs = [], [], []
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    calibration = os.path.join(wd, "Calibration")
    pictures = os.path.join(wd, "Cal_Images")
    shutil.rmtree(calibration)
    shutil.rmtree(pictures)
    p = h.Cvpos(binary, wd, display, ["--camera", "demo:camera=still,object_start=100000"])
    try:
        p.wait_line(lambda l: l == "Program: Socket Created")
        p.wait_ready()
        connect(p, "127.0.0.1", rx.port)
        h.check(rx.next(3.0)[1] == b"", "the idle datagram is not empty")

        # Marker mode without and with broken calibration files; entries set, so the only
        # complaint is the calibration's.
        p.type_into("entry_aruco_id", "1")
        p.type_into("entry_aruco_size", "10")
        p.wait_widget("entry_aruco_size", lambda w: w["text"] == "10")
        aruco_refused(p, rx, log, "./Calibration/cameraMatrix.txt: cannot be read (No such file or directory)")
        os.mkdir(calibration)
        for what, matrix, distortion, why in MALFORMED:
            write(os.path.join(calibration, "cameraMatrix.txt"), matrix)
            write(os.path.join(calibration, "cameraDistortion.txt"), distortion)
            aruco_refused(p, rx, log, why)
        write(os.path.join(calibration, "cameraMatrix.txt"), GOOD_MATRIX)
        write(os.path.join(calibration, "cameraDistortion.txt"), GOOD_DISTORTION)
        n = len(p.output())
        p.click("button_aruco", window=MAIN)
        p.wait_line(lambda l: l.startswith("$ARUCO") and l.endswith("E0#"), after=n, timeout=5)
        h.check(not [l for l in p.output()[n:] if l.startswith(("Aruco", "Invalid"))],
                "complaints at a good start: %s" % p.output()[n:])

        # The destination fails and comes back, twice; marker mode runs on meanwhile.
        began = link_fault(p, rx, log, "no-such-host.invalid", rx.port, "unresolvable host")
        link_back(p, rx, log, "the unresolvable host", began, faults)
        began = link_fault(p, rx, log, "127.0.0.1", 70000, "port 70000")
        link_back(p, rx, log, "port 70000", began, faults)

        # The calibration window without its picture folder.
        p.click("button_stop_all", window=MAIN)
        p.wait_widget("button_calibrate", lambda w: w["enabled"], window=MAIN, timeout=3)
        open_calibration(p)
        p.wait_widget("label_Pic_counter",
                      lambda w: w["text"] == "Pictures: none, the folder ./Cal_Images is missing", window=CAL)
        n = len(p.output())
        p.click("Take_Pic_Button", window=CAL)
        p.wait_line(lambda l: l.startswith("Take Picture: ./Cal_Images/")
                    and l.endswith(" not saved: the folder ./Cal_Images is missing"), after=n)
        os.mkdir(pictures)
        p.click("Take_Pic_Button", window=CAL)
        p.wait_widget("label_Pic_counter", lambda w: w["text"] == "Pictures: 1", window=CAL)
        taken = os.listdir(pictures)
        h.check(len(taken) == 1, "Cal_Images holds %s" % taken)
        with open(os.path.join(pictures, taken[0]), "rb") as f:
            h.check(f.read(3) == b"\xff\xd8\xff", "%s holds no JPEG data" % taken[0])
        os.remove(os.path.join(pictures, taken[0]))

        # A calibration run without the Calibration folder computes, says it did not save,
        # and writes nothing; with the folder back, the same pictures calibrate.
        for name in sorted(os.listdir(SAMPLES)):
            if re.match(r"^left\d\d\.jpg$", name):
                for copy in ("a", "b"):
                    shutil.copy(os.path.join(SAMPLES, name), os.path.join(pictures, copy + "_" + name))
        h.check(len(os.listdir(pictures)) == 26, "opencv-doc's left01..left14 pictures are missing")
        shutil.rmtree(calibration)
        n = len(p.output())
        message = calibrate(p, rx, log, runs)
        h.check(message.startswith("Calibration not saved: ./Calibration/cameraMatrix.txt: cannot be written"),
                "without the Calibration folder: %r" % message)
        h.check(message in p.output()[n:], "the message was not printed: %r" % message)
        h.check(p.widget("Error_status", window=CAL)["text"] == "Error Status: ",
                "an error status for a calibration that was not saved")
        h.check(not os.path.exists(calibration), "the Calibration folder was made")
        os.mkdir(calibration)
        message = calibrate(p, rx, log, runs)
        h.check(message == "You have the number of pictures needed to calibrate", "with the folder: %r" % message)
        with open(os.path.join(calibration, "cameraMatrix.txt")) as f:
            h.check(f.read().count("\n") == 3, "the camera matrix file is not three lines")
        h.check(os.path.getsize(os.path.join(calibration, "cameraDistortion.txt")) > 0, "no distortion file")
        p.click("exit_top_btn", window=CAL)
        h.wait_window_gone(p, CAL)

        p.click("button_quit", window=MAIN)
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
        log += rx.drain()
        times = sorted(t for t, _, _ in log)
        blocked = [max(b - a for a, b in zip(times, times[1:]) if a < e and b > s) for s, e in runs]
        print("datagram intervals across the calibration runs: %s s" % ["%.3f" % g for g in blocked])
        print("%d datagrams received; interval min %.3f median %.3f max %.3f s (link faults and "
              "calibration runs left out)" % ((len(times),) + h.interval_summary(
                  h.rhythm_intervals(times, faults + runs))[1:]))
        h.check_rhythm(times, "datagrams on 127.0.0.1", faults + runs)
    finally:
        p.close()
        rx.close()


if __name__ == "__main__":
    h.main(test)
