"""Heavy measuring leaves the window alone: three CSRT trackers on a 600x600 box of the demo scene
at 1920x1080, measured on the engine's thread. A "Connect" click is served within 0.3 s and the
telegram keeps its rhythm (no interval over 1.2 s)."""

import os
import time

import harness as h

BOX = (660, 240, 600, 600)
RUN_S = 8.0


def test(binary, root, display):
    wd = h.make_workdir()
    settings = os.path.join(wd, "heavy.ini")
    with open(settings, "w") as f:
        f.write("[tracking]\ntracker1=CSRT\ntracker2=CSRT\ntracker3=CSRT\n")
    rx = h.UdpReceiver()
    p = h.Cvpos(binary, wd, display,
                ["--camera", "demo:size=1920x1080", "--settings", settings, "--mode", "tracking",
                 "--box", ",".join(str(v) for v in BOX)])
    try:
        p.wait_line(lambda l: l == "Program: Socket Created")
        p.wait_ready()
        p.type_into("entry_port", str(rx.port))
        p.click("button_connect")
        p.wait_line(lambda l: l == "Program: Socket Connected")
        p.wait_widget("statusbar_3", lambda w: (w.get("text") or "").startswith("Tr.3:  CSRT"),
                      timeout=20)
        # The first telegram with a position follows the trackers' first measurement, which on a
        # busy machine can take several seconds at this size; the window answers meanwhile.
        rx.wait_for(lambda d: d.startswith(b"$TRACK"), timeout=90)
        started = time.monotonic()
        got = []
        served = []
        for _ in range(4):
            got += h.collect(rx, [], 1.0)
            # The pointer rests on the button first: the time counts from the press itself.
            w = p.wait_widget("button_connect", lambda w: w["enabled"])
            p.move_to(w["x"] + w["w"] // 2, w["y"] + w["h"] // 2)
            time.sleep(0.05)
            n = len(p.output())
            clicked = time.monotonic()
            p.xdotool("click", "1")
            p.wait_line(lambda l: l == "Program: Socket Connected", after=n, timeout=5)
            served.append(time.monotonic() - clicked)
        got += h.collect(rx, [], max(0.0, RUN_S - (time.monotonic() - started)))
        for s in served:
            h.check(s < 0.3, "a Connect click took %.2f s to be served (all: %s)" %
                    (s, ", ".join("%.2f" % v for v in served)))
        tracks = [t for t, d, s in got if d.startswith(b"$TRACK")]
        h.check(len(tracks) >= RUN_S - 2, "only %d tracking telegrams in %.0f s" % (len(tracks), RUN_S))
        for a, b in zip(tracks, tracks[1:]):
            h.check(b - a <= 1.2, "%.3f s between two telegrams" % (b - a))
        p.click("button_quit")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()
        rx.close()


if __name__ == "__main__":
    h.main(test)
