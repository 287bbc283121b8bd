#!/usr/bin/env python3
"""How the cost of a run grows with the data.

Generates one family of synthetic market-basket files that differ only in
their number of rows, mines each at a support of 0.1% of its rows (one
thread, no pattern file), and fits time and peak memory against the row
count on a log-log scale: an exponent of 1 means cost grows like the data.

    bench/growth.py GEN_QUEST WORK_DIR [ROWS ...]

GEN_QUEST is the generator script (gen_quest.py), WORK_DIR a folder for the
generated files (kept, and reused when present: the largest is about 300
MB). ROWS defaults to 100000 300000 1000000 3000000. DAZIZER names the
binary (default build/release/dazizer under the repo root). Prints a
Markdown table and the two fitted exponents.
"""
import math
import os
import subprocess
import sys
import tempfile
import time

GENERATOR_FLAGS = ["-T", "20", "-I", "6", "-N", "5000", "-L", "5000",
                   "--seed", "7"]


def generate(gen_quest, work_dir, rows):
    path = os.path.join(work_dir, f"T20I6D{rows}.dat")
    if not os.path.exists(path):
        partial = path + ".part"
        with open(partial, "wb") as out:
            subprocess.run([sys.executable, gen_quest, *GENERATOR_FLAGS,
                            "-D", str(rows)], stdout=out, check=True)
        os.replace(partial, path)
    return path


def mine(binary, path, support):
    """Wall seconds, peak resident set size (MB) and the count line of one
    whole run; the peak is the run's own, read when it is reaped."""
    with tempfile.TemporaryDirectory() as cwd:  # its summary file goes here
        start = time.monotonic()
        run = subprocess.Popen([binary, path, "0", str(support), "1"],
                               cwd=cwd, stdout=subprocess.PIPE)
        output = run.stdout.read()
        _, _, usage = os.wait4(run.pid, 0)
        run.returncode = 0  # reaped here, not by Popen
        wall = time.monotonic() - start
    lines = output.decode().strip().splitlines()
    return wall, usage.ru_maxrss / 1024.0, lines[-1] if lines else "none"


def slope(xs, ys):
    lx = [math.log(x) for x in xs]
    ly = [math.log(y) for y in ys]
    mx, my = sum(lx) / len(lx), sum(ly) / len(ly)
    num = sum((a - mx) * (b - my) for a, b in zip(lx, ly))
    den = sum((a - mx) ** 2 for a in lx)
    return num / den


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    gen_quest, work_dir = sys.argv[1], sys.argv[2]
    sizes = sorted(int(r) for r in sys.argv[3:]) or \
        [100000, 300000, 1000000, 3000000]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    binary = os.environ.get("DAZIZER",
                            os.path.join(root, "build/release/dazizer"))
    os.makedirs(work_dir, exist_ok=True)
    rows_done, walls, peaks = [], [], []
    print("| rows | support | patterns | wall s | peak MB |")
    print("|---:|---:|---|---:|---:|")
    for rows in sizes:
        path = generate(gen_quest, work_dir, rows)
        support = max(1, rows // 1000)
        wall, peak, patterns = mine(binary, path, support)
        print(f"| {rows} | {support} | {patterns} | {wall:.2f} | {peak:.0f} |",
              flush=True)
        rows_done.append(rows)
        walls.append(wall)
        peaks.append(peak)
    if len(rows_done) >= 2:
        print(f"\nfitted exponent of time: {slope(rows_done, walls):.2f}")
        print(f"fitted exponent of peak memory: {slope(rows_done, peaks):.2f}")


if __name__ == "__main__":
    main()
