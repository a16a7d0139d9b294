"""The settings file in the window: the operator's choices (a tracker list, the marker id, the
destination taken by "Connect") are written to the file named with --settings, also when "Quit"
follows at once, and come back at the next start, which connects by itself. A start without
changes leaves the file as it was (bytes and time), and a file with one unusable key starts with
the rest of it and one line naming that key."""

import configparser
import os
import time

import harness as h

SETTINGS_LINE = "Settings: "


def stat(path):
    with open(path, "rb") as f:
        data = f.read()
    return data, os.stat(path).st_mtime_ns


def ini(path):
    c = configparser.ConfigParser(interpolation=None)
    c.read(path)
    return c


def start(binary, wd, display, path):
    # The map of an earlier run in the same folder would pass for the new window.
    if os.path.exists(os.path.join(wd, ".automation-map")):
        os.remove(os.path.join(wd, ".automation-map"))
    p = h.Cvpos(binary, wd, display, ["--settings", path, "--camera", "demo"])
    p.wait_ready()
    return p


def quit(p):
    p.click("button_quit")
    h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")


def check_panel(p, port, size="10"):
    for name, text in (("tracker_drop_2", "CSRT"), ("entry_aruco_id", "7"),
                       ("entry_aruco_size", size), ("entry_port", str(port))):
        p.wait_widget(name, lambda w, text=text: w.get("text") == text, timeout=10)


def test(binary, root, display):
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    rx = h.UdpReceiver()
    path = os.path.join(wd, "lab.ini")
    try:
        # The choices, and "Quit" right after the last of them.
        p = start(binary, wd, display, path)
        try:
            p.type_into("tracker_drop_2", "CSRT")
            p.wait_widget("tracker_drop_2", lambda w: w["text"] == "CSRT")
            p.type_into("entry_aruco_id", "7")
            p.type_into("entry_ip", "127.0.0.1")
            p.type_into("entry_port", str(rx.port))
            n = len(p.output())
            p.click("button_connect")
            p.wait_line(lambda l: l == "Program: Socket Connected", after=n)
            quit(p)
        finally:
            p.close()
        saved = ini(path)
        h.check(saved.get("tracking", "tracker2", fallback=None) == "CSRT", "tracker2 not kept")
        h.check(saved.get("marker", "id", fallback=None) == "7", "the marker id not kept")
        h.check(saved.get("output", "host", fallback=None) == "127.0.0.1", "the host not kept")
        h.check(saved.get("output", "port", fallback=None) == str(rx.port), "the port not kept")

        # The next start has them and connects by itself; the file stays untouched.
        before = stat(path)
        time.sleep(0.05)  # a rewrite would show in the time as well
        rx.drain()
        p = start(binary, wd, display, path)
        try:
            out = p.output()
            h.check("Program: Socket Connected" in out, "no connection at start:\n%s" % "\n".join(out))
            h.check(SETTINGS_LINE + "restored from " + path in out, "restore not told:\n%s" % "\n".join(out))
            check_panel(p, rx.port)
            rx.wait_for(lambda d: True, timeout=10)
            time.sleep(2.5)  # more than two turns of the settings keeper
            quit(p)
        finally:
            p.close()
        h.check(stat(path) == before, "a start without changes rewrote the settings file")

        # One unusable key: the rest is used and the key is named once.
        bad = os.path.join(wd, "bad.ini")
        with open(bad, "w") as f:
            f.write("[tracking]\ntracker2=CSRT\n[marker]\nid=7\nsize=-3\n"
                    "[output]\nhost=127.0.0.1\nport=%d\n" % rx.port)
        before = stat(bad)
        rx.drain()
        p = start(binary, wd, display, bad)
        try:
            check_panel(p, rx.port)
            rx.wait_for(lambda d: True, timeout=10)
            told = [l for l in p.output() if "marker/size" in l]
            h.check(len(told) == 1 and told[0].startswith(SETTINGS_LINE), "the bad key told as %s" % told)
            for good in ("tracker2", "marker/id", "output/"):
                h.check(good not in told[0], "a usable key named: %s" % told[0])
            time.sleep(1.5)
            quit(p)
        finally:
            p.close()
        h.check(stat(bad) == before, "starting with an unusable key rewrote the settings file")
    finally:
        rx.close()


if __name__ == "__main__":
    h.main(test)
