"""Headless with the command line alone, as a script or service runs it: --host and --port send
the telegrams where they say without a settings file, --marker-id, --marker-size (with a decimal
comma) and --dictionary choose the marker, and --quiet-telegrams keeps the telegrams off standard
output while they are still sent."""

import os
import re
import sys

import harness as h
from headless import ARUCO, Headless


def test(binary, root):
    rx = h.UdpReceiver()
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    p = Headless(binary, wd, ["--no-settings", "--camera", "demo:camera=still", "--mode", "marker", "--rate", "10",
                              "--host", "127.0.0.1", "--port", str(rx.port), "--marker-id", "1",
                              "--marker-size", "20,0", "--dictionary", "4x4_100", "--quiet-telegrams",
                              "--log", "run.csv"])
    try:
        got = [d.decode("ascii") for _, d, _ in h.receive_for(rx, 3.0)]
        seen = [t for t in got if re.match(ARUCO, t) and t.endswith("E0#")]
        h.check(len(seen) >= 10, "%d marker telegrams in 3 s on port %d: %s\n%s"
                % (len(seen), rx.port, got[-3:], p.describe()))
        # The demo marker is 10 cm; told it is 20 cm, the camera is twice as far away.
        z = float(re.match(ARUCO, seen[-1]).group(3))
        h.check(z > 0, "z %.2f" % z)
        h.check(p.terminate() == 0, "SIGTERM did not end with status 0\n" + p.describe())
        printed = p.output()
        h.check(not any(l.startswith("$") for l in printed),
                "telegrams printed despite --quiet-telegrams: %s" % printed[-5:])
        h.check("Program: Socket Created" in printed, "the messages went too: %s" % printed)
        return z
    finally:
        p.close()


def reference_z(binary, root):
    """The same run at the real size, for the distance the doubled size must double."""
    rx = h.UdpReceiver()
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    p = Headless(binary, wd, ["--no-settings", "--camera", "demo:camera=still", "--mode", "marker", "--rate", "10",
                              "--port", str(rx.port)])
    try:
        got = [d.decode("ascii") for _, d, _ in h.receive_for(rx, 2.0)]
        seen = [t for t in got if re.match(ARUCO, t) and t.endswith("E0#")]
        h.check(seen, "no marker telegram at the default size\n" + p.describe())
        h.check(any(l.startswith("$ARUCO") for l in p.output()), "telegrams not printed without the switch")
        return float(re.match(ARUCO, seen[-1]).group(3))
    finally:
        p.close()


def main():
    binary = os.path.abspath(sys.argv[1])
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    try:
        z20 = test(binary, root)
        z10 = reference_z(binary, root)
        # A still camera: the distance doubles with the size, to the estimate's scatter.
        h.check(1.9 < z20 / z10 < 2.1, "z %.2f at 20 cm against %.2f at 10 cm" % (z20, z10))
    except h.Failure as e:
        print("FAILED:", e)
        sys.exit(1)
    print("PASSED")


if __name__ == "__main__":
    main()
