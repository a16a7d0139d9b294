"""Whole-process CPU figures: cvpos on the demo scene (window on Qt's offscreen platform) in
idle, tracking and marker mode at 640x480 and 1280x720, each against the floor of the bare
OpenCV work at the same rates (bench_cpu_floor). Prints one Markdown table, then the idle cost
of the frame loop alone against rendering and showing only the frames shown (goal: 1.3x).

    python3 bench/cpu_share.py build [SECONDS]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
WARMUP_S = 3.0


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def cvpos_share(binary, floor, mode, size, seconds):
    # Three trackers, as the floor runs them.
    args = [binary, "--settings", "three.ini", "--camera", "demo:size=%s" % size]
    if mode == "tracking":
        box = subprocess.run([floor, "box", size], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
        args += ["--mode", "tracking", "--box", box]
    elif mode == "marker":
        args += ["--mode", "marker"]
    wd = tempfile.mkdtemp(prefix="cvpos-cpu-")
    shutil.copytree(os.path.join(ROOT, "workdir-demo", "Calibration"), os.path.join(wd, "Calibration"))
    os.makedirs(os.path.join(wd, "Cal_Images"))
    with open(os.path.join(wd, "three.ini"), "w") as f:
        f.write("[tracking]\ntracker1=MEDIANFLOW\ntracker2=CSRT\ntracker3=MOSSE\n")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    p = subprocess.Popen(args, cwd=wd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(WARMUP_S)
        t0, c0 = time.monotonic(), cpu_ticks(p.pid)
        time.sleep(seconds)
        t1, c1 = time.monotonic(), cpu_ticks(p.pid)
    finally:
        p.terminate()
        p.wait()
        shutil.rmtree(wd, ignore_errors=True)
    return (c1 - c0) / os.sysconf("SC_CLK_TCK") / (t1 - t0)


def floor_share(floor, mode, size, seconds):
    out = subprocess.run([floor, mode, size, str(seconds)], stdout=subprocess.PIPE, check=True)
    return float(out.stdout.decode().strip())


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    binary = os.path.join(build, "src", "app", "cvpos")
    floor = os.path.join(build, "bench", "bench_cpu_floor")
    print("| mode | picture | cvpos (% of a core) | bare work (% of a core) |")
    print("|---|---|---:|---:|")
    for size in ("640x480", "1280x720"):
        for mode in ("idle", "tracking", "marker"):
            ours = cvpos_share(binary, floor, mode, size, seconds)
            bare = floor_share(floor, mode, size, seconds)
            print("| %s | %s | %.1f | %.1f |" % (mode, size, 100 * ours, 100 * bare), flush=True)
    print()
    print("| frame loop idle | picture | loop + display (% of a core) | bare (% of a core) | ratio |")
    print("|---|---|---:|---:|---:|")
    for size in ("640x480", "1280x720"):
        out = subprocess.run([floor, "loop", size, str(seconds)], stdout=subprocess.PIPE, check=True)
        f = out.stdout.decode().split()  # loop <share> floor <share> ratio <r>
        print("| demo, 10 takes a second | %s | %.1f | %.1f | %s |" %
              (size, 100 * float(f[1]), 100 * float(f[3]), f[5]), flush=True)


if __name__ == "__main__":
    main()
