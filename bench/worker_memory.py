#!/usr/bin/env python3
"""What the workers cost in memory: one run's peak resident set size with
one worker against every core (`-j 0`), and the wall time of each.

    bench/worker_memory.py DATA TYPE SUP SIZE [RUNS]

e.g. bench/worker_memory.py /work/t3m.dat 0 1000 2 (the 3M-row file of
growth.py). Each run runs in a temporary working directory, without a
pattern file unless PATTERNS names one (e.g. /dev/null); the figures are the medians of RUNS runs (default 3).
DAZIZER names the binary (default build/release/dazizer under the repo
root). Prints a Markdown table; the last column is the peak against one
worker's, which should stay within 1.3.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(binary, args, workers):
    """Wall seconds and peak resident set size (MB) of one whole run, the
    peak the run's own, read when it is reaped."""
    with tempfile.TemporaryDirectory() as cwd:  # its summary file goes here
        start = time.monotonic()
        output = [os.environ["PATTERNS"]] if os.environ.get("PATTERNS") else []
        child = subprocess.Popen([binary, "-q", "-j", str(workers), *args,
                                  *output], cwd=cwd,
                                 stdout=subprocess.DEVNULL)
        _, _, usage = os.wait4(child.pid, 0)
        child.returncode = 0  # reaped here, not by Popen
        return time.monotonic() - start, usage.ru_maxrss / 1024.0


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    binary = os.environ.get("DAZIZER",
                            os.path.join(root, "build/release/dazizer"))
    args = sys.argv[1:5]
    runs = int(sys.argv[5]) if len(sys.argv) == 6 else 3
    print("| case | workers | wall s | peak RSS MB | peak / -j 1 |")
    print("|---|---:|---:|---:|---:|")
    single = None
    for workers in (1, 0):
        # In turn, not alternated: peaks differ far beyond the noise.
        figures = [run(binary, args, workers) for _ in range(runs)]
        wall = statistics.median(f[0] for f in figures)
        peak = statistics.median(f[1] for f in figures)
        single = single or peak
        print(f"| {' '.join(args)} | {workers or os.cpu_count()} | "
              f"{wall:.2f} | {peak:.0f} | {peak / single:.2f} |")


if __name__ == "__main__":
    main()
