"""dazizer: closed frequent itemsets with their transaction ids, and maximal
bicliques of graphs, mined by a C++ engine on every core.

    >>> import dazizer
    >>> baskets = [["milk", "bread"], ["milk", "eggs"], ["milk", "bread"]]
    >>> dazizer.closed_itemsets(baskets, 2).to_pandas()

The engine runs without the GIL; Ctrl-C stops it and raises
KeyboardInterrupt. Nothing is printed; the run's summary line (that of the
command line's dazizer.sum.txt) is the result's ``summary_line``, and is
appended to a file only when ``summary_file`` names one.
"""
import os

from . import _core, _inputs
from ._results import Biclique, Bicliques, ClosedItemsets, Itemset
from ._version import __version__

__all__ = [
    "closed_itemsets",
    "maximal_bicliques",
    "ClosedItemsets",
    "Bicliques",
    "Itemset",
    "Biclique",
    "__version__",
]


def _append_summary(summary_file, line):
    if summary_file is not None:
        with open(summary_file, "a") as f:
            f.write(line)


def _raise_file_error(error, path):
    """The engine's message of a file that could not be read, as the
    OSError subclass that opening it gives (FileNotFoundError, ...)."""
    try:
        with open(path, "rb"):
            pass
    except OSError as opened:
        raise type(opened)(opened.errno, str(error), os.fsdecode(path)) from None
    raise error


def closed_itemsets(data, min_support, min_size=1, *, threads=0, tids=False,
                    sort=False, summary_file=None):
    """Every closed itemset of at least ``min_size`` items held by at least
    ``min_support`` transactions.

    data: a path to a data file (rows of integers, one a line); an iterable
        of transactions, each an iterable of hashable items (ints, strings,
        ...: the result names them as given); a pandas DataFrame of
        booleans or 0/1, dense or sparse (columns are the items); a SciPy
        sparse matrix or a 2-d numpy array of 0/1 (rows are transactions,
        column numbers the items).
    min_support: an int is a count of transactions; a float in (0, 1] a
        fraction of them.
    threads: workers; 0 takes every core the process may use. The result is
        the same for every number.
    tids: also keep each itemset's rows (0-based transaction numbers).
    sort: give the patterns in a canonical order (see
        ClosedItemsets.sorted) rather than the engine's deterministic one.
    summary_file: append the run's summary line there.
    """
    min_size = _inputs.size_threshold(min_size, "min_size")
    threads = _inputs.threads_value(threads)
    if not isinstance(tids, bool):
        raise TypeError("tids must be True or False")
    if _inputs.is_path(data):
        path = os.fsdecode(data)
        n_rows = None
        try:
            if _inputs.is_fraction(min_support):
                n_rows = _inputs.count_file_rows(path)
            count = _inputs.support_count(min_support, n_rows or 0)
            out = _core.mine_file(path, 0, count, min_size, threads, tids, -1, 1, 1)
        except OSError as error:
            _raise_file_error(error, path)
        labels = None
        n_rows = out["stats"]["num_rows"]
    else:
        offsets, values, labels, n_rows = _inputs.transactions(data)
        count = _inputs.support_count(min_support, n_rows)
        out = _core.mine_arrays(offsets, values, "<memory>", 0, count, min_size,
                                threads, tids, -1, 1, 1)
    _append_summary(summary_file, out["summary_line"])
    result = ClosedItemsets(out["first_offsets"], out["first"], out["counts"],
                            labels, n_rows, out.get("second_offsets"),
                            out.get("second"), out["stats"], out["summary_line"])
    return result.sorted() if sort else result


def maximal_bicliques(graph, min_left=1, min_right=1, *, threads=0,
                      bipartite=None, sort=False, summary_file=None):
    """Every maximal biclique of a graph, once, with at least ``min_left``
    and ``min_right`` vertices on its sides.

    graph: a networkx graph (any hashable node labels, kept in the result);
        a SciPy sparse adjacency matrix; an edge array of shape (m, 2); or
        the path of an adjacency file (row v lists v's neighbours, every
        edge at both ends, as the command line takes it). Edges are taken
        both ways, and repeats and self loops dropped, as dazizer-adj does.
    bipartite: two-mode data: a biadjacency matrix (rows left, columns
        right; a matrix that is not square is one), a networkx graph whose
        nodes all carry networkx's ``bipartite`` attribute (0 left, 1
        right; taken so when None), or an edge array of (left, right)
        pairs, the two columns separate label spaces. Then ``min_left``
        applies to the left side and ``min_right`` to the right one;
        otherwise a biclique counts when its sides can be named so.
    threads, sort, summary_file: as for closed_itemsets.
    """
    min_left = _inputs.size_threshold(min_left, "min_left")
    min_right = _inputs.size_threshold(min_right, "min_right")
    threads = _inputs.threads_value(threads)
    low, high = min(min_left, min_right), max(min_left, min_right)
    if _inputs.is_path(graph):
        if bipartite:
            raise ValueError("an adjacency file has no sides: bipartite must be off")
        path = os.fsdecode(graph)
        try:
            out = _core.mine_file(path, 1, high, low, threads, True, -1, 1, 1)
        except OSError as error:
            _raise_file_error(error, path)
        labels, left_count = None, -1
    else:
        offsets, values, labels, left_count = _inputs.graph_rows(graph, bipartite)
        out = _core.mine_arrays(offsets, values, "<memory>", 1, high, low,
                                threads, True, left_count, min_left, min_right)
    _append_summary(summary_file, out["summary_line"])
    result = Bicliques(out["first_offsets"], out["first"], out["second_offsets"],
                       out["second"], labels, left_count >= 0, out["stats"],
                       out["summary_line"])
    return result.sorted() if sort else result
