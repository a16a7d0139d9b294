"""The messages panel in the real binary under Xvfb: a refused port, a missing calibration file
and a cancelled region selection appear there as the sentences printed on standard output,
marked as faults, after the start-up lines; a destination that fails every second is told once
and its recovery with the count of lost datagrams."""

import os
import time

import harness as h
from window_common import messages, wait_message

FRAME = (640, 480)  # the demo's picture size


def test(binary, root, display):
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    p = h.Cvpos(binary, wd, display, ["--camera", "demo"])
    try:
        p.wait_ready()
        first = wait_message(p, "Program: Socket Created")
        h.check(first[2] == "info", "the start-up line is marked %r" % first[2])

        # A port that is no number: refused, the old port kept.
        n = len(p.output())
        p.type_into("entry_port", "54x3")
        p.click("button_connect")
        p.wait_line(lambda l: l == "Not valid port input", after=n)
        text, count, kind = wait_message(p, "Not valid port input")
        h.check(kind == "fault", "the refused port is marked %r" % kind)

        # A host that cannot be resolved: the fault is told once with its reason, although every
        # second's datagram is lost; when sends work again the lost ones are counted.
        p.type_into("entry_port", "5433")
        p.type_into("entry_ip", "no-such-host.invalid")
        n = len(p.output())
        p.click("button_connect")
        told = "Cannot send data UDP: the host no-such-host.invalid cannot be resolved"
        p.wait_line(lambda l: l == told, after=n)
        h.check(wait_message(p, told)[2] == "fault", "the lost datagrams are not marked a fault")
        p.wait_widget("Indicator_5_UDP", lambda w: w.get("fill") == "grey", timeout=5)
        time.sleep(2.2)  # the telegram's next two datagrams are lost too
        h.check(p.output()[n:].count(told) == 1, "the fault was told more than once")
        n = len(p.output())
        p.type_into("entry_ip", "127.0.0.1")
        p.click("button_connect")
        again = p.wait_line(lambda l: l.startswith("UDP sends work again; "), after=n)
        h.check("could not be sent" in again, "the recovery does not count the losses: %r" % again)

        # A cancelled region selection starts nothing and says so.
        n = len(p.output())
        p.click("button_start_multiple")
        h.cancel_region(p, FRAME)
        line = "Start Tracker: no region selected; nothing started"
        p.wait_line(lambda l: l == line, after=n)
        h.check(wait_message(p, line)[2] == "fault", "the cancelled selection is not marked")

        # A missing calibration file: marker mode does not start, and the panel says why.
        os.remove(os.path.join(wd, "Calibration", "cameraDistortion.txt"))
        n = len(p.output())
        p.wait_widget("button_aruco", lambda w: w["enabled"], timeout=5)
        p.click("button_aruco")
        missing = p.wait_line(lambda l: l.startswith("Aruco Start: ") and "not started" in l, after=n)
        h.check("cameraDistortion.txt" in missing, "the line does not name the file: %r" % missing)
        h.check(wait_message(p, missing)[2] == "fault", "the missing file is not marked")

        # Everything the program printed through its own output is there, in order.
        shown = [m[0] for m in messages(p)]
        for printed in ("Program: Socket Created", "Not valid port input", line):
            h.check(printed in shown, "%r missing from the panel" % printed)
        h.check(shown.index("Program: Socket Created") < shown.index("Not valid port input") <
                shown.index(line), "the panel's order differs: %s" % shown)
        p.click("button_quit")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()


if __name__ == "__main__":
    h.main(test)
