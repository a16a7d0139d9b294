"""Soak test of the real binary under Xvfb on the demo scene: tracking mode (three trackers on
the demo object) and then marker mode, each for CVPOS_SOAK_MINUTES minutes (10 by default).

Throughout, one datagram a second must arrive on 127.0.0.1: an interval counts from the end of
one send to the start of the next, so arrivals lie 1 s plus the send's own time and event-loop
delays apart; up to 1.15 s is normal, 2 s or more is a lost second. No telegram may be
malformed or missing from standard output, and the resident memory must stay flat after a
warm-up. Prints a summary and exits non-zero on failure.

Usage: python3 tests/soak/soak.py path/to/cvpos [minutes per mode]"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness as h  # noqa: E402

MAIN = "Computer vision position estimation"
FRAME = (640, 480)
OBJECT = (408, 344, 64, 64)  # the demo object's box while it rests
OBJECT_START_S = 15.0  # it starts moving once the trackers are on it
NUMBER = r"-?\d+\.\d\d"
TELEGRAM = {
    "tracking": re.compile(r"^\$TRACKX%sY%sZ%sW[01]{3}E[01]{3}#$" % ((NUMBER,) * 3)),
    "marker": re.compile(r"^\$ARUCOX%sY%sZ%sRO%sPI%sYA%sE[01]#$" % ((NUMBER,) * 6)),
}
NORMAL_INTERVAL_S = 1.15
# More late intervals than this share means the rhythm has degraded, not just met a busy moment.
LATE_SHARE_LIMIT = 0.01
RSS_SAMPLE_S = 5.0
PROGRESS_S = 60.0
WARM_UP_S = 60.0
# Memory: a mode fails when its resident memory grows faster than this after the warm-up and by
# more than the noise of the allocator's own bookkeeping.
GROWTH_LIMIT_MB_PER_H = 20.0
GROWTH_NOISE_MB = 4.0


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    raise h.Failure("no VmRSS for process %d" % pid)


def slope_per_hour(samples):
    """Least-squares slope of (seconds, MB) samples, in MB per hour."""
    n = len(samples)
    if n < 2:
        return 0.0
    mt = sum(t for t, _ in samples) / n
    mm = sum(m for _, m in samples) / n
    var = sum((t - mt) ** 2 for t, _ in samples)
    if var == 0:
        return 0.0
    return 3600.0 * sum((t - mt) * (m - mm) for t, m in samples) / var


class ModeReport:
    def __init__(self, name, seconds):
        self.name = name
        self.seconds = seconds
        self.datagrams = []  # (arrival, bytes, sender)
        self.rss = []  # (seconds into the mode, MB)
        self.warm_up = min(WARM_UP_S, seconds / 3.0)
        self.failures = []

    def judge(self, printed):
        texts = [d.decode("ascii", "replace") for _, d, _ in self.datagrams]
        self.malformed = [t for t in texts if not TELEGRAM[self.name].match(t)]
        self.unprinted = [t for t in texts if t not in printed]
        times = [t for t, _, _ in self.datagrams]
        self.intervals = h.gaps(times)
        self.summary = h.interval_summary(self.intervals)
        self.late = [g for g in self.intervals if g > NORMAL_INTERVAL_S]
        self.lost = [g for g in self.intervals if g >= h.LOST_SECOND_S]
        self.double = [g for g in self.intervals if g <= h.DOUBLE_SEND_S]
        self.flags = sum(1 for t in texts if re.search(r"E[01]*1[01]*#$", t))
        after = [(t, m) for t, m in self.rss if t >= self.warm_up]
        self.rss_warm = after[0][1] if after else float("nan")
        self.rss_end = after[-1][1] if after else float("nan")
        self.growth = slope_per_hour(after)

        expected = self.seconds / NORMAL_INTERVAL_S - 1
        if len(self.datagrams) < expected:
            self.failures.append("%d datagrams in %.0f s" % (len(self.datagrams), self.seconds))
        if self.lost:
            self.failures.append("%d seconds without a telegram (longest %.3f s)" % (len(self.lost), max(self.lost)))
        if self.double:
            self.failures.append("%d telegrams within %.1f s of the previous" % (len(self.double), h.DOUBLE_SEND_S))
        if len(self.late) > LATE_SHARE_LIMIT * max(1, len(self.intervals)):
            self.failures.append("%d of %d intervals over %.2f s" % (len(self.late), len(self.intervals), NORMAL_INTERVAL_S))
        if self.malformed:
            self.failures.append("%d malformed telegrams, first %r" % (len(self.malformed), self.malformed[0]))
        if self.unprinted:
            self.failures.append("%d telegrams not printed, first %r" % (len(self.unprinted), self.unprinted[0]))
        if self.growth > GROWTH_LIMIT_MB_PER_H and self.rss_end - self.rss_warm > GROWTH_NOISE_MB:
            self.failures.append("resident memory grows %.1f MB/h (%.1f -> %.1f MB)" % (
                self.growth, self.rss_warm, self.rss_end))

    def lines(self):
        n, lo, med, hi = self.summary
        flag = "with an error digit set" if self.name == "tracking" else "with E1 (marker not seen)"
        return [
            "%s mode, %.1f min:" % (self.name, self.seconds / 60.0),
            "  datagrams   %d (%d %s)" % (len(self.datagrams), self.flags, flag),
            "  interval    min %.3f  median %.3f  max %.3f s; over %.2f s: %d; 2 s or more: %d" % (
                lo, med, hi, NORMAL_INTERVAL_S, len(self.late), len(self.lost)),
            "  malformed   %d; not printed %d" % (len(self.malformed), len(self.unprinted)),
            "  RSS         %.1f MB after %.0f s warm-up, %.1f MB at the end; growth %+.1f MB/h%s" % (
                self.rss_warm, self.warm_up, self.rss_end, self.growth,
                " (too short a run for a rate)" if self.seconds - self.warm_up < 300 else ""),
        ]


def run_mode(p, rx, log, report):
    """Receives for the mode's duration, sampling the resident memory; a progress line each
    minute shows the memory's course on long runs."""
    start = time.monotonic()
    next_sample = start
    next_progress = start + PROGRESS_S
    while True:
        now = time.monotonic()
        if now >= start + report.seconds:
            break
        if now >= next_sample:
            report.rss.append((now - start, rss_mb(p.proc.pid)))
            next_sample += RSS_SAMPLE_S
        if now >= next_progress:
            print("  %s %2d:%02d  %4d datagrams  RSS %.1f MB" % (
                report.name, (now - start) // 60, (now - start) % 60, len(report.datagrams),
                report.rss[-1][1]), flush=True)
            next_progress += PROGRESS_S
        report.datagrams += h.collect(rx, log, min(1.0, start + report.seconds - now))
        h.check(p.proc.poll() is None, "cvpos ended during %s mode; output:\n%s" % (
            report.name, "\n".join(p.output()[-30:])))


def soak(binary, root, display, minutes):
    seconds = minutes * 60.0
    rx = h.UdpReceiver()
    log = []
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    p = h.Cvpos(binary, wd, display, ["--camera", "demo:object_start=%g" % OBJECT_START_S])
    reports = []
    began = time.monotonic()
    try:
        p.wait_line(lambda l: l == "Program: Socket Created")
        p.wait_ready()
        p.type_into("entry_port", str(rx.port))
        p.click("button_connect")
        p.wait_line(lambda l: l == "Program: Socket Connected")
        p.type_into("entry_aruco_id", "1")
        p.type_into("entry_aruco_size", "10")
        p.type_into("tracker_drop_2", "CSRT")
        p.type_into("tracker_drop_3", "MOSSE")
        p.wait_widget("tracker_drop_3", lambda w: w["text"] == "MOSSE")

        p.click("button_start_multiple")
        h.select_region(p, OBJECT, FRAME)
        p.wait_widget("statusbar_3", lambda w: w["text"].startswith("Tr.3:  MOSSE"), timeout=20)
        h.collect(rx, log, 0.0)
        tracking = ModeReport("tracking", seconds)
        reports.append(tracking)
        print("tracking mode for %.1f min ..." % minutes, flush=True)
        run_mode(p, rx, log, tracking)

        p.click("button_stop_all")
        p.wait_widget("statusbar_0", lambda w: w["text"] == "Output:")
        p.wait_widget("button_aruco", lambda w: w["enabled"], timeout=5)
        p.click("button_aruco")
        p.wait_line(lambda l: l.startswith("$ARUCO"), timeout=10)
        h.collect(rx, log, 0.0)
        marker = ModeReport("marker", seconds)
        reports.append(marker)
        print("marker mode for %.1f min ..." % minutes, flush=True)
        run_mode(p, rx, log, marker)

        p.click("button_quit")
        status = p.wait_exit()
        log += rx.drain()
    finally:
        p.close()
        rx.close()

    printed = set(p.output())
    failures = []
    out = ["", "soak summary (%s, %.1f min in all)" % (binary, (time.monotonic() - began) / 60.0)]
    for r in reports:
        r.judge(printed)
        out += r.lines()
        failures += ["%s mode: %s" % (r.name, f) for f in r.failures]
    whole = [t for t, _, _ in log]
    n, lo, med, hi = h.interval_summary(h.gaps(sorted(whole)))
    out.append("whole run: %d datagrams; interval min %.3f median %.3f max %.3f s" % (len(whole), lo, med, hi))
    try:
        h.check_rhythm(whole, "whole run, mode changes included")
    except h.Failure as e:
        failures.append(str(e))
    if status != 0:
        failures.append("Quit ended with exit status %d" % status)
    telegram = re.compile(r"^\$(TRACK|ARUCO)")
    other = [l for l in p.output() if not telegram.match(l)]
    out.append("other output lines: %d%s" % (len(other), "".join("\n  " + l for l in other[:12])))
    print("\n".join(out), flush=True)
    if failures:
        raise h.Failure("soak failed:\n  " + "\n  ".join(failures))


def minutes_from(argv):
    if len(argv) > 2:
        return float(argv[2])
    return float(os.environ.get("CVPOS_SOAK_MINUTES", "10"))


if __name__ == "__main__":
    m = minutes_from(sys.argv)
    h.main(lambda binary, root, display: soak(binary, root, display, m), sys.argv[:2])
