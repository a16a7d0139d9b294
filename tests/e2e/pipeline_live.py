"""The measurement pipeline against a camera that blocks: a GStreamer live source delivering 15
pictures a second, three trackers on one drawn box. The window keeps answering (a "Connect"
click is served at once), the telegram keeps its one-second rhythm, and every tracker of a cycle
measured the same frame (the measurement log names each tracker's frame)."""

import csv
import os
import time

import harness as h

FRAME = (640, 480)
PIPELINE = ("videotestsrc is-live=true pattern=smpte ! video/x-raw,width=640,height=480,"
            "framerate=15/1 ! videoconvert ! appsink max-buffers=4 drop=true")
RUN_S = 8.0


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def test(binary, root, display):
    wd = h.make_workdir()
    log = os.path.join(wd, "run.csv")
    rx = h.UdpReceiver()
    p = h.Cvpos(binary, wd, display, ["--camera", PIPELINE, "--log", log])
    try:
        p.wait_line(lambda l: l == "Program: Socket Created")
        p.wait_ready()
        p.type_into("entry_port", str(rx.port))
        p.click("button_connect")
        p.wait_line(lambda l: l == "Program: Socket Connected")
        rx.wait_for(lambda d: True, timeout=5)
        p.type_into("tracker_drop_2", "CSRT")
        p.type_into("tracker_drop_3", "MOSSE")
        p.wait_widget("tracker_drop_3", lambda w: w["text"] == "MOSSE")

        p.click("button_start_multiple")
        h.select_region(p, (200, 150, 160, 120), FRAME)
        p.wait_widget("statusbar_3", lambda w: (w.get("text") or "").startswith("Tr.3:  MOSSE"),
                      timeout=20)
        started = time.monotonic()
        got = h.collect(rx, [], 1.0)

        # The window answers while three trackers run on a camera that blocks.
        for _ in range(3):
            n = len(p.output())
            clicked = time.monotonic()
            p.click("button_connect")
            line = p.wait_line(lambda l: l == "Program: Socket Connected", after=n, timeout=5)
            served = time.monotonic() - clicked
            h.check(served < 0.5, "a Connect click took %.2f s to be served" % served)
            got += h.collect(rx, [], 1.0)
        got += h.collect(rx, [], max(0.0, RUN_S - (time.monotonic() - started)))
        tracks = [t for t, d, s in got if d.startswith(b"$TRACK")]
        h.check(len(tracks) >= RUN_S - 2, "only %d tracking telegrams in %.0f s" % (len(tracks), RUN_S))
        for a, b in zip(tracks, tracks[1:]):
            h.check(b - a < 1.2, "%.3f s between two telegrams" % (b - a))

        # Every tracker that updated in a cycle measured the cycle's frame; one that lost its
        # target keeps the frame of its last good update, never a later one.
        tracking = [r for r in rows(log) if r["mode"] == "Tracking"]
        h.check(len(tracking) > 20, "only %d tracking rows in the log" % len(tracking))
        frames = set()
        updated = 0
        for r in tracking:
            each = [int(r["tr%d_frame" % k] or 0) for k in (1, 2, 3)]
            errors = r["flags"][r["flags"].index("E") + 1:]
            for k, f in enumerate(each):
                if errors[k] == "0":
                    h.check(f == int(r["frame"]),
                            "frame %s but tracker %d measured %s" % (r["frame"], k + 1, each))
                    updated += 1
                else:
                    h.check(f <= int(r["frame"]), "frame %s but the trackers say %s" % (r["frame"], each))
            frames.add(int(r["frame"]))
        h.check(updated >= len(tracking), "the trackers updated only %d times" % updated)
        # About 10 cycles a second on a 15-picture camera: new frames in most cycles.
        h.check(len(frames) > len(tracking) // 2, "%d frames over %d cycles" % (len(frames), len(tracking)))

        p.click("button_quit")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()
        rx.close()


if __name__ == "__main__":
    h.main(test)
