#!/usr/bin/env python3
"""The Python package end to end against the command line on the same file.

    PYTHON bench/python_vs_cli.py [--data DIR] [--runs N] [--threads N]

For each file and threshold (retail at 3 and T10I4D100K at 2 by default,
closed itemsets of any size, tids=False), the command line runs with
`-j THREADS`, once writing its pattern file into a temporary directory (the
file that carries the same patterns) and once counting only. The Python
side runs in a fresh interpreter per input kind, with the data already in
memory as lists of ints, as a DataFrame (dense of booleans where that fits
in 256 MB, else of a sparse boolean dtype) and as a SciPy CSR matrix, and
times `dazizer.closed_itemsets(data, sup, threads=THREADS)` alone.

Times are the best of N runs (default 5), and the command line's peak
resident set the smallest of its N. Python's memory is the peak of its
first run above the interpreter's size before the data was built (imports
done), in the better of two fresh interpreters; the input's size is what
building the data added. The bound is twice the command line's peak (with
its pattern file) plus the input. Prints a Markdown table.
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]

CHILD = r"""
import json, resource, sys, time
import numpy as np, pandas as pd, scipy.sparse as sp
import dazizer

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) * 1024

def rss():
    return status("VmRSS:")

path, sup, kind, threads, runs = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
before = rss()
lists = [list(map(int, line.split())) for line in open(path)]
if kind == "lists":
    data = lists
else:
    n = len(lists)
    indptr = np.zeros(n + 1, dtype=np.int64)
    np.cumsum([len(r) for r in lists], out=indptr[1:])
    indices = np.fromiter((v for r in lists for v in r), dtype=np.int32, count=indptr[-1])
    width = int(indices.max()) + 1
    matrix = sp.csr_matrix((np.ones(len(indices), dtype=bool), indices, indptr), shape=(n, width))
    matrix.sum_duplicates()
    del lists, indptr, indices
    if kind == "csr":
        data = matrix
    elif n * width <= 256 << 20:
        kind = "DataFrame (dense)"
        data = pd.DataFrame(matrix.toarray(), columns=range(width))
    else:
        kind = "DataFrame (sparse)"
        data = pd.DataFrame.sparse.from_spmatrix(matrix, columns=range(width))
    del matrix
import gc
gc.collect()
loaded = rss()
# The peak from here on: the kernel's high-water mark starts again at the
# current size, so building the data does not count.
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
best = float("inf")
for run in range(runs):
    start = time.perf_counter()
    result = dazizer.closed_itemsets(data, sup, threads=threads)
    best = min(best, time.perf_counter() - start)
    count = len(result)
    if run == 0:
        peak = status("VmHWM:")  # of one run, as the command line's
    del result
print(json.dumps({"kind": kind, "seconds": best, "patterns": count,
                  "input": loaded - before, "peak_above": peak - before}))
"""


def run_cli(binary, path, sup, threads, output):
    args = [binary, "-j", str(threads), str(path), "0", str(sup), "1"]
    if output:
        args.append(output)
    with tempfile.TemporaryDirectory() as work:
        start = time.perf_counter()
        child = subprocess.Popen(args, cwd=work, stdout=subprocess.PIPE)
        out = child.stdout.read().decode()
        _, _, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
    patterns = int(out.split("#Bipartites:")[1].split()[0])
    return seconds, usage.ru_maxrss * 1024, patterns


def best_cli(binary, path, sup, threads, runs, with_file):
    best_time, best_rss, patterns = float("inf"), float("inf"), None
    with tempfile.TemporaryDirectory() as out_dir:
        output = os.path.join(out_dir, "patterns.txt") if with_file else None
        for _ in range(runs):
            seconds, peak, patterns = run_cli(binary, path, sup, threads, output)
            best_time, best_rss = min(best_time, seconds), min(best_rss, peak)
    return best_time, best_rss, patterns


def best_python(path, sup, kind, threads, runs):
    best = None
    for _ in range(2):  # two fresh interpreters, the better one kept
        out = subprocess.run([sys.executable, "-c", CHILD, str(path), str(sup), kind,
                              str(threads), str(runs)], capture_output=True, text=True,
                             check=True).stdout
        got = json.loads(out)
        if best is None:
            best = got
        else:
            best["seconds"] = min(best["seconds"], got["seconds"])
            best["peak_above"] = min(best["peak_above"], got["peak_above"])
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--data", default=os.environ.get("DAZIZER_DATA_DIR",
                                                         "/work/shared/data"))
    parser.add_argument("--binary", default=str(ROOT / "build/release/dazizer"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("cases", nargs="*", default=["retail.dat:3", "T10I4D100K.dat:2"])
    args = parser.parse_args()
    mb = 1 << 20
    print("| file | sup | input | patterns | Python s | CLI s (file) | ratio "
          "| CLI s (count) | Python MB above start | input MB | CLI MB (file) "
          "| bound MB | within |")
    print("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    for case in args.cases:
        name, sup = case.split(":")
        path = pathlib.Path(args.data) / "fimi" / name
        cli_time, cli_rss, cli_patterns = best_cli(args.binary, path, sup,
                                                   args.threads, args.runs, True)
        count_time, _, _ = best_cli(args.binary, path, sup, args.threads, args.runs,
                                    False)
        for kind in ("lists", "DataFrame", "csr"):
            got = best_python(path, sup, kind, args.threads, args.runs)
            assert got["patterns"] == cli_patterns, (got, cli_patterns)
            bound = 2 * cli_rss + got["input"]
            ratio = got["seconds"] / cli_time
            ok = ratio <= 1.2 and got["peak_above"] <= bound
            print(f"| {name} | {sup} | {got['kind']} | {cli_patterns:,} "
                  f"| {got['seconds']:.3f} | {cli_time:.3f} | {ratio:.2f} "
                  f"| {count_time:.3f} | {got['peak_above'] / mb:.0f} "
                  f"| {got['input'] / mb:.0f} | {cli_rss / mb:.0f} | {bound / mb:.0f} "
                  f"| {'yes' if ok else 'NO'} |", flush=True)


if __name__ == "__main__":
    main()
