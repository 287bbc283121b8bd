"""Each kind of failure as the exception a Python caller expects, Ctrl-C,
and a module that prints nothing and leaves no summary file behind."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import networkx as nx
import numpy as np
import pandas as pd
import pytest
import scipy.sparse as sp

import dazizer


def _file(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    return path


@pytest.mark.parametrize("call, message", [
    (lambda t: dazizer.closed_itemsets([[1]], 0), "min_support must be at least 1"),
    (lambda t: dazizer.closed_itemsets([[1]], -3), "min_support must be at least 1"),
    (lambda t: dazizer.closed_itemsets([[1]], 0.0), r"in \(0, 1\]"),
    (lambda t: dazizer.closed_itemsets([[1]], 1.5), r"in \(0, 1\]"),
    (lambda t: dazizer.closed_itemsets([[1]], float("nan")), r"in \(0, 1\]"),
    (lambda t: dazizer.closed_itemsets([[1]], 1, 0), "min_size must be at least 1"),
    (lambda t: dazizer.closed_itemsets([[1]], 1, threads=-1), "threads must be"),
    (lambda t: dazizer.maximal_bicliques(nx.path_graph(3), 0), "min_left must be"),
    (lambda t: dazizer.closed_itemsets(pd.DataFrame({"a": [1, 2]}), 1), "0/1, not 2"),
    (lambda t: dazizer.closed_itemsets(pd.DataFrame({"a": [1.0, np.nan]}), 1), "0/1"),
    (lambda t: dazizer.closed_itemsets(pd.DataFrame({"a": ["x", "y"]}), 1), "0/1"),
    (lambda t: dazizer.closed_itemsets(sp.csr_matrix([[0, 3]]), 1), "0/1, not 3"),
    (lambda t: dazizer.closed_itemsets(_file(t, "big.dat", "1 99999999999\n"), 1),
     "Error: number too large in file .*big.dat, row 0"),
    (lambda t: dazizer.maximal_bicliques(_file(t, "g.adj", "1\n\n"), 1),
     "Error: vertex 0 of graph .*g.adj lists 1 neighbours but is listed by 0 rows"),
    (lambda t: dazizer.maximal_bicliques(np.zeros((3, 3), dtype=int)), r"shape \(m, 2\)"),
    (lambda t: dazizer.maximal_bicliques(sp.eye(3, 4), bipartite=False), "square"),
    (lambda t: dazizer.maximal_bicliques(_bad_sides()), "joins two nodes of one side"),
])
def test_bad_values_raise_value_error(call, message, tmp_path):
    with pytest.raises(ValueError, match=message):
        call(tmp_path)


def _bad_sides():
    graph = nx.Graph([(1, 2)])
    nx.set_node_attributes(graph, 0, "bipartite")
    return graph


@pytest.mark.parametrize("call", [
    lambda: dazizer.closed_itemsets(42, 1),
    lambda: dazizer.closed_itemsets([1, 2, 3], 1),
    lambda: dazizer.closed_itemsets(["milk bread", "eggs"], 1),
    lambda: dazizer.closed_itemsets([[[1], [2]]], 1),
    lambda: dazizer.closed_itemsets(nx.path_graph(3), 1),
    lambda: dazizer.closed_itemsets([[1]], "3"),
    lambda: dazizer.closed_itemsets([[1]], True),
    lambda: dazizer.closed_itemsets([[1]], 1, 2.0),
    lambda: dazizer.closed_itemsets([[1]], 1, tids="yes"),
    lambda: dazizer.maximal_bicliques(42),
    lambda: dazizer.maximal_bicliques([[1]], "2"),
    lambda: dazizer.maximal_bicliques(np.zeros((2, 2))),
    lambda: dazizer.maximal_bicliques(nx.path_graph(3), bipartite="yes"),
])
def test_wrong_kinds_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_files_raise_os_errors(tmp_path):
    missing = tmp_path / "missing.dat"
    with pytest.raises(FileNotFoundError, match="Error: cannot open file .* for read"):
        dazizer.closed_itemsets(missing, 1)
    with pytest.raises(FileNotFoundError):
        dazizer.closed_itemsets(str(missing), 0.5)
    with pytest.raises(FileNotFoundError):
        dazizer.maximal_bicliques(missing)
    with pytest.raises(OSError, match="Error: cannot read file"):
        dazizer.closed_itemsets(tmp_path, 1)


def _run_child(code, timeout=60):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=timeout)


def test_memory_running_out_raises_memory_error():
    child = _run_child("""
        import resource, dazizer
        import numpy as np
        rng = np.random.default_rng(1)
        rows = [np.flatnonzero(rng.random(24) < 0.7).tolist() for _ in range(400)]
        with open("/proc/self/status") as f:
            size = [int(l.split()[1]) for l in f if l.startswith("VmSize")][0] * 1024
        limit = size + (96 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            dazizer.closed_itemsets(rows, 1, tids=True, threads=1)
            print("mined")
        except MemoryError as error:
            print("MemoryError", error)
    """)
    assert child.stdout.startswith("MemoryError"), child.stdout + child.stderr


def test_ctrl_c_stops_the_run_at_once_and_leaves_nothing_running():
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent("""
        import signal, sys, threading, time, dazizer
        import numpy as np
        # A child started in the background of a script inherits SIGINT
        # ignored, and Python then raises no KeyboardInterrupt for it.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        rng = np.random.default_rng(2)
        rows = [np.flatnonzero(rng.random(90) < 0.5).tolist() for _ in range(3000)]
        print("ready", flush=True)
        try:
            # Runs again and again, so that the signal finds one mining
            # however fast the machine is.
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                dazizer.closed_itemsets(rows, 3, 30, threads=0)
            print("finished", flush=True)
        except KeyboardInterrupt:
            caught = time.monotonic()
            busy = time.process_time()
            time.sleep(0.5)
            print("interrupted", caught, time.process_time() - busy,
                  threading.active_count(), flush=True)
    """)], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(1.5)  # well into mining
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        words = child.stdout.readline().split()
        assert words and words[0] == "interrupted", words
        caught, cpu_after, threads = float(words[1]), float(words[2]), int(words[3])
        assert caught - sent < 0.5
        assert cpu_after < 0.05  # no engine thread goes on mining
        assert threads == 1
        assert child.wait(timeout=10) == 0
    finally:
        child.kill()


def test_nothing_printed_and_no_summary_file_unless_asked(tmp_path, root):
    child = subprocess.run(
        [sys.executable, "-c", "import dazizer; "
         f"r = dazizer.closed_itemsets({str(root / 'examples/baskets.dat')!r}, 2, "
         "threads=4); dazizer.maximal_bicliques([(1, 2), (2, 3)]); "
         "dazizer.closed_itemsets([[1, 2], [1]], 1, summary_file='mine.sum.txt')"],
        cwd=tmp_path, capture_output=True, text=True, check=True)
    assert child.stdout == "" and child.stderr == ""
    assert os.listdir(tmp_path) == ["mine.sum.txt"]
    line = (tmp_path / "mine.sum.txt").read_text()
    assert line.startswith("Tovalk-fp <memory> 1 1 ") and line.endswith("\n")


def test_other_python_threads_run_while_the_engine_mines():
    import threading

    rng = np.random.default_rng(3)
    rows = [np.flatnonzero(rng.random(50) < 0.5).tolist() for _ in range(800)]
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        start = time.monotonic()
        dazizer.closed_itemsets(rows, 3, 20, threads=1)
        end = time.monotonic()
    finally:
        done.set()
        ticker.join()
    during = [t for t in ticks if start < t < end]
    assert end - start > 0.2, "the run is too short to tell"
    assert len(during) > (end - start) / 0.01  # ticks at least every 10 ms
