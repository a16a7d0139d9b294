"""Runs every bench_* binary in a folder with repetitions and prints one Markdown table.

Benchmarks named "<step>/ours/<args>" and "<step>/bare/<args>" are paired: the table shows the
median CPU time of ours, of bare, and their ratio. Other benchmarks are listed alone."""

import json
import os
import platform
import subprocess
import sys
import tempfile
import time

REPETITIONS = 9


def run(binary, extra):
    # Some binaries print ratios through their own console reporter; the JSON goes to a file.
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        # Repetitions of all benchmarks of a binary run interleaved in random order, so a slow
        # spell of the machine does not fall on one side of a pair.
        cmd = [binary, "--benchmark_out=" + out.name, "--benchmark_out_format=json",
               "--benchmark_repetitions=%d" % REPETITIONS, "--benchmark_report_aggregates_only=true",
               "--benchmark_min_time=0.2", "--benchmark_enable_random_interleaving=true"] + extra
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8")
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, check=True)
        text = open(out.name).read()
    data = json.loads(text) if text.strip() else {"benchmarks": []}
    medians = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        medians[b["run_name"]] = b["cpu_time"] * scale
    return medians, data.get("context", {})


def fmt_ms(v):
    return "%.3f" % v if v < 10 else "%.1f" % v


def main():
    folder, extra = sys.argv[1], sys.argv[2:]
    binaries = sorted(os.path.join(folder, f) for f in os.listdir(folder)
                      if f.startswith("bench_") and os.access(os.path.join(folder, f), os.X_OK)
                      and os.path.isfile(os.path.join(folder, f)))
    rows, context = [], {}
    for b in binaries:
        print("running %s ..." % os.path.basename(b), file=sys.stderr)
        medians, context = run(b, extra)
        for name, ours in medians.items():
            parts = name.split("/")
            if "bare" in parts:
                continue
            if "ours" in parts:
                i = parts.index("ours")
                step, args = "/".join(parts[:i]), "/".join(parts[i + 1:])
                bare = medians.get("/".join(parts[:i] + ["bare"] + parts[i + 1:]))
            else:
                step, args, bare = parts[0], "/".join(parts[1:]), None
            rows.append((os.path.basename(b)[6:], step, args, ours, bare))
    print()
    print("cvpos benchmarks, %s, %s, %d CPUs (median CPU time of %d repetitions)" % (
        time.strftime("%Y-%m-%d"), platform.machine(), context.get("num_cpus", os.cpu_count()), REPETITIONS))
    print()
    rows.sort(key=lambda r: (r[0], r[1], r[2]))
    print("| binary | step | case | ours (ms) | bare (ms) | ratio |")
    print("|---|---|---|---:|---:|---:|")
    for binary, step, args, ours, bare in rows:
        ratio = "%.2f" % (ours / bare) if bare else "-"
        print("| %s | %s | %s | %s | %s | %s |" % (binary, step, args or "-", fmt_ms(ours),
                                                  fmt_ms(bare) if bare else "-", ratio))


if __name__ == "__main__":
    main()
