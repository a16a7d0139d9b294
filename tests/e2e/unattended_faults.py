"""Headless start-up faults, without any X server: a telegram rate that is no rate, a box outside
the picture, a log that cannot be written, marker mode without a calibration and a recording into
a folder that holds files or is a dangling link each end the run at once with exit status 2 and
a message naming the fault, before any telegram is sent. A settings file with an unusable key is
named in the first line of standard output, its control characters escaped."""

import os
import time

import harness as h
import headless as hl


def unwritable_folder(wd):
    """A folder no file can be made in; root may write anywhere but in sysfs."""
    d = os.path.join(wd, "readonly")
    os.makedirs(d)
    os.chmod(d, 0o555)
    return d if not os.access(d, os.W_OK) else "/sys"


def test(binary, root):
    calibrated = h.make_workdir(os.path.join(root, "workdir-demo"))
    uncalibrated = h.make_workdir()
    rx = h.UdpReceiver()
    for wd in (calibrated, uncalibrated):
        hl.write_settings(os.path.join(wd, "service.ini"), rx.port)
    blocked_log = os.path.join(unwritable_folder(calibrated), "run.csv")
    rate = "--rate needs telegrams a second from 0.2 to 100"
    cases = [
        # (working folder, arguments, what standard error must say)
        (calibrated, ["--rate", "0"], rate),
        (calibrated, ["--rate", "-1"], rate),
        (calibrated, ["--rate", "nan"], rate),
        (calibrated, ["--rate", "1e9"], rate),
        (calibrated, ["--mode", "tracking", "--box", "600,400,100,100"],
         "--box 600,400,100,100 is not inside the 640x480 picture"),
        (calibrated, ["--mode", "tracking", "--box", "630,470,20,20"], "is not inside the 640x480 picture"),
        (calibrated, ["--mode", "marker", "--log", blocked_log],
         "Cannot write the measurement log " + blocked_log),
        (uncalibrated, ["--mode", "marker"], "marker mode could not start"),
        (calibrated, ["--record", "Calibration"], "Cannot record into Calibration: the folder is not empty"),
        (calibrated, ["--record", "dangling"],
         "Cannot record into dangling: a symbolic link to nowhere, which does not exist"),
    ]
    os.symlink("nowhere", os.path.join(calibrated, "dangling"))
    try:
        for wd, args, said in cases:
            p = hl.Headless(binary, wd, ["--settings", "service.ini", "--camera", "demo"] + args)
            try:
                status = p.wait_exit(30)
            finally:
                p.close()
            what = " ".join(args)
            h.check(status == 2, "%s: exit status %s, not 2\n%s" % (what, status, p.describe()))
            h.check(any(said in l for l in p.errors()), "%s: no %r on standard error\n%s" %
                    (what, said, p.describe()))
        # A run that ends at start-up sends nothing.
        time.sleep(0.5)
        sent = rx.drain()
        h.check(not sent, "telegrams sent by runs that could not start: %s" % sent[:3])
        h.check(not os.path.exists(os.path.join(calibrated, "readonly", "run.csv")), "a log was made")
        settings_line_first(binary, calibrated, rx.port)
    finally:
        rx.close()
        os.chmod(os.path.join(calibrated, "readonly"), 0o755)


def settings_line_first(binary, wd, port):
    """The settings message goes through the same line writer as every other line: first, not
    at the end of the run, and without the raw bytes of the file."""
    hl.write_settings(os.path.join(wd, "odd.ini"), port, "[marker]\nid=\x1b[31mred\n")
    p = hl.Headless(binary, wd, ["--settings", "odd.ini", "--camera", "demo"])
    try:
        end = time.monotonic() + 20
        while time.monotonic() < end and not any(l.startswith("Program:") for l in p.output()):
            p.alive("before its first lines")
            time.sleep(0.05)
        # How the run ends is no matter here: only what it printed first.
        p.proc.kill()
        p.wait_exit()
    finally:
        p.close()
    out = p.output()
    h.check(out and out[0].startswith("Settings: odd.ini: defaults used for marker/id"),
            "the settings line is not the first\n%s" % p.describe())
    h.check(out and "\\x1B[31mred" in out[0] and "\x1b" not in out[0],
            "control characters of the file echoed raw: %r" % (out[:1],))


if __name__ == "__main__":
    hl.main(test)
