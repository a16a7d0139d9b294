"""Record and replay without any X server: headless marker mode on the demo scene records its
pictures and logs its measurements; headless marker mode on that recording (at the recorded pace)
logs its own, on into a second round through the recording. The frame numbers of the recording
come back (in each round), and every frame measured in both runs has the same marker values in
both logs. The telegrams are no witness here: their timing against
the frames differs from run to run, the per-frame log rows do not."""

import os
import time

import harness as h
import headless as hl

RUN_S = 6.0
LEAST_COMMON = 30
# Fifteen pictures a second: marker mode (a cycle every 40 ms) measures most of them in both
# runs, also on a loaded machine.
DEMO = "demo:fps=15"
COLUMNS = ("x", "y", "z", "roll", "pitch", "yaw", "seen", "flags")


def wrapped(rows):
    """The replay started the recording again: a frame number below one measured before."""
    frames = [int(r["frame"]) for r in rows if r["frame"] != "0"]
    return any(b < a for a, b in zip(frames, frames[1:]))


def run(binary, wd, args, until=None):
    """One headless marker run: RUN_S seconds after its first measurement, and on until its log
    rows satisfy `until`; its log rows."""
    log = os.path.join(wd, args[args.index("--log") + 1])
    p = hl.Headless(binary, wd, ["--settings", "service.ini", "--mode", "marker"] + args)
    try:
        hl.wait_rows(p, log, 1)
        time.sleep(RUN_S)
        end = time.monotonic() + 60
        while until and not until(hl.rows(log)):
            h.check(time.monotonic() < end, "the run never reached its end condition")
            p.alive("while running on")
            time.sleep(0.2)
        status = p.terminate()
        h.check(status == 0, "SIGTERM ended cvpos with status %s\n%s" % (status, p.describe()))
        skipped = [l for l in p.output() if "skipped" in l]
        h.check(not skipped, "recorded pictures unreadable: %s" % skipped)
    finally:
        p.close()
    return hl.rows(log)


def by_frame(rows, what):
    """frame number -> the marker values; every row of one frame must carry the same."""
    out = {}
    for r in rows:
        if r["mode"] != "Marker" or r["frame"] == "0":
            continue
        values = tuple(r[c] for c in COLUMNS)
        frame = int(r["frame"])
        h.check(out.setdefault(frame, values) == values,
                "%s: frame %d measured twice with different values" % (what, frame))
    return out


def test(binary, root):
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    rx = h.UdpReceiver()
    try:
        hl.write_settings(os.path.join(wd, "service.ini"), rx.port)
        live = by_frame(run(binary, wd, ["--camera", DEMO, "--record", "rec", "--log", "live.csv"]),
                        "live")
        with open(os.path.join(wd, "rec", "index.csv")) as f:
            recorded = [int(l.split(",")[0]) for l in f.read().splitlines()[1:]]
        h.check(len(recorded) >= RUN_S * 10, "only %d pictures recorded" % len(recorded))

        # The replay runs on into its second round through the recording, which must give the
        # recorded numbers again.
        replay = by_frame(run(binary, wd, ["--camera", "rec", "--log", "replay.csv"], until=wrapped),
                          "replay")
        h.check(set(replay) <= set(recorded), "the replay measured frames %s, which the recording "
                "does not hold" % sorted(set(replay) - set(recorded))[:10])
        common = sorted(set(live) & set(replay))
        h.check(len(common) >= LEAST_COMMON, "only %d frames measured in both runs (live %d, replay %d)"
                % (len(common), len(live), len(replay)))
        h.check(any(live[f][6] == "1" for f in common), "the marker was never seen")
        print("frames measured: live %d, replay %d, both %d" % (len(live), len(replay), len(common)))
        differ = [(f, live[f], replay[f]) for f in common if live[f] != replay[f]]
        h.check(not differ, "%d of %d frames measured differently, e.g. %s" %
                (len(differ), len(common), differ[:3]))
    finally:
        rx.close()


if __name__ == "__main__":
    hl.main(test)
