"""What callers pass, as the compressed rows the engine mines.

Every converter returns (offsets, values, labels): row r holds
values[offsets[r]:offsets[r + 1]], and labels (None, or an array indexed by
value) names the caller's item or vertex behind each value.
"""
import math
import numbers
import os
import sys

import numpy as np

_INT32_MAX = 2**31 - 1


def is_path(data):
    return isinstance(data, (str, bytes, os.PathLike))


def _is_dataframe(data):
    pandas = sys.modules.get("pandas")
    return pandas is not None and isinstance(data, pandas.DataFrame)


def _is_sparse(data):
    if "scipy" not in sys.modules:
        return False
    import scipy.sparse

    return scipy.sparse.issparse(data)


def _is_networkx(data):
    networkx = sys.modules.get("networkx")
    return networkx is not None and isinstance(data, networkx.Graph)


def count_file_rows(path):
    """The rows of a data file: its line feeds (bytes after the last one
    belong to no row)."""
    rows = 0
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 24)
            if not block:
                return rows
            rows += block.count(b"\n")


def _integer(value, name, least):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    value = int(value)
    if value < least:
        raise ValueError(f"{name} must be at least {least}, not {value}")
    return value


def threads_value(threads):
    # More workers than this would only be threads waiting for cores.
    return min(_integer(threads, "threads", 0), 1024)


def size_threshold(value, name):
    return min(_integer(value, name, 1), _INT32_MAX)


def is_fraction(min_support):
    return (isinstance(min_support, numbers.Real)
            and not isinstance(min_support, (bool, numbers.Integral)))


def support_count(min_support, n_rows):
    """min_support as a count of rows: an int is one; a float in (0, 1] is a
    fraction of the rows, and gives the least count whose support (count
    / rows) reaches it."""
    if isinstance(min_support, bool):
        raise TypeError("min_support must be an int or a float, not bool")
    if isinstance(min_support, numbers.Integral):
        return size_threshold(min_support, "min_support")
    if not isinstance(min_support, numbers.Real):
        raise TypeError(
            f"min_support must be an int or a float, not {type(min_support).__name__}"
        )
    fraction = float(min_support)
    if not 0.0 < fraction <= 1.0:
        raise ValueError(
            f"min_support as a fraction must lie in (0, 1], not {min_support!r}"
        )
    if n_rows == 0:
        return 1
    count = max(1, math.ceil(fraction * n_rows))
    while count > 1 and (count - 1) / n_rows >= fraction:
        count -= 1
    while count / n_rows < fraction:
        count += 1
    return min(count, _INT32_MAX)


def _check_binary(values, what):
    """Raises ValueError unless every value is 0, 1, False or True."""
    if values.dtype == bool:
        return
    if values.dtype.kind not in "iufb":
        try:
            values = values.astype(float)
        except (TypeError, ValueError):
            raise ValueError(f"{what} must hold booleans or 0/1") from None
    bad = (values != 0) & (values != 1)
    if bad.any():
        raise ValueError(
            f"{what} must hold booleans or 0/1, not {values[bad].flat[0]!r}"
        )


def _sparse_rows(matrix, what, binary):
    """A SciPy sparse matrix's rows as compressed rows of column numbers;
    explicit zeros are no entries. The caller's matrix is not changed."""
    csr = matrix.tocsr()
    data = csr.data
    if binary:
        _check_binary(data, what)
    offsets = np.asarray(csr.indptr, dtype=np.int64)
    values = np.asarray(csr.indices, dtype=np.int32)
    present = data != 0
    if not present.all():
        rows = np.repeat(np.arange(csr.shape[0]), np.diff(offsets))[present]
        offsets = np.zeros(csr.shape[0] + 1, dtype=np.int64)
        np.cumsum(np.bincount(rows, minlength=csr.shape[0]), out=offsets[1:])
        values = values[present]
    return offsets, values


def _dense_rows(array, what):
    from . import _core

    if array.ndim != 2:
        raise ValueError(f"{what} must have 2 dimensions, not {array.ndim}")
    _check_binary(array, what)
    cells = array.astype(np.uint8, copy=False) if array.dtype != bool else array.view(np.uint8)
    if not cells.flags.c_contiguous and cells.T.flags.c_contiguous:
        return _core.dense_rows(cells.T, True)
    return _core.dense_rows(cells, False)


def _column_arrays(frame):
    """The frame's columns as arrays, without the Series a frame caches."""
    columns = getattr(frame, "_iter_column_arrays", None)
    if columns is not None:
        return list(columns())
    return [frame.iloc[:, c].array for c in range(frame.shape[1])]


def _sparse_frame_rows(frame):
    """A frame of sparse 0/1 columns as compressed rows of column numbers,
    from the columns' own index arrays."""
    arrays = _column_arrays(frame)
    for array in arrays:
        fill = array.fill_value
        if not (fill == 0 or fill is False):
            raise ValueError(f"a sparse DataFrame must be filled with 0 or False, not {fill!r}")
    from . import _core

    rows = np.concatenate([a.sp_index.indices for a in arrays]).astype(np.int32, copy=False)
    present = np.concatenate([a.sp_values for a in arrays])
    lengths = np.array([a.sp_index.npoints for a in arrays], dtype=np.int64)
    _check_binary(present, "a DataFrame")
    columns = np.repeat(np.arange(len(arrays), dtype=np.int32), lengths)
    if present.dtype != bool or not present.all():
        keep = present != 0
        rows, columns = rows[keep], columns[keep]
    del present
    return _core.pairs_to_rows(rows, columns, frame.shape[0])


def _dataframe_rows(frame):
    pandas = sys.modules["pandas"]
    labels = np.empty(frame.shape[1], dtype=object)
    labels[:] = list(frame.columns)
    if frame.shape[1] > 0 and all(
        isinstance(dtype, pandas.SparseDtype) for dtype in frame.dtypes
    ):
        offsets, values = _sparse_frame_rows(frame)
    else:
        if any(dtype == object for dtype in frame.dtypes):
            raise ValueError("a DataFrame must hold booleans or 0/1")
        offsets, values = _dense_rows(frame.to_numpy(), "a DataFrame")
    return offsets, values, labels


def transactions(data):
    """Transactions as (offsets, values, labels, n_rows) for the engine."""
    from . import _core

    if _is_dataframe(data):
        offsets, values, labels = _dataframe_rows(data)
    elif _is_sparse(data):
        offsets, values = _sparse_rows(data, "a sparse matrix", True)
        labels = None
    elif isinstance(data, np.ndarray) and data.ndim == 2:
        offsets, values = _dense_rows(data, "a 2-d array")
        labels = None
    elif _is_networkx(data) or isinstance(data, (numbers.Number, dict)):
        raise TypeError(
            "data must be a path, an iterable of transactions, a pandas "
            f"DataFrame or a SciPy sparse matrix, not {type(data).__name__}"
        )
    else:
        offsets, values, label_list = _core.encode_transactions(data)
        labels = None
        if label_list is not None:
            labels = np.empty(len(label_list), dtype=object)
            labels[:] = label_list
    return offsets, values, labels, len(offsets) - 1


def _clean_adjacency(u, v, n):
    """Edges (u[i], v[i]) between vertices 0 .. n-1 as the rows of a
    symmetric adjacency: both directions, self loops and repeats dropped,
    neighbours ascending."""
    u = np.asarray(u, dtype=np.int64)
    v = np.asarray(v, dtype=np.int64)
    keep = u != v
    u, v = u[keep], v[keep]
    keys = np.unique(np.concatenate([u * n + v, v * n + u]))
    rows = keys // max(n, 1)
    offsets = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(np.bincount(rows, minlength=n), out=offsets[1:])
    return offsets, (keys % max(n, 1)).astype(np.int32)


def _label_array(items):
    labels = np.empty(len(items), dtype=object)
    labels[:] = list(items)
    return labels


def _networkx_graph(graph, bipartite):
    nodes = list(graph.nodes)
    attributes = graph.nodes
    if bipartite is None:
        bipartite = bool(nodes) and all("bipartite" in attributes[n] for n in nodes)
    if bipartite:
        sides = {}
        for n in nodes:
            side = attributes[n].get("bipartite")
            if side not in (0, 1):
                raise ValueError(
                    f"node {n!r} has no bipartite attribute of 0 or 1: {side!r}"
                )
            sides[n] = side
        left = [n for n in nodes if sides[n] == 0]
        right = [n for n in nodes if sides[n] == 1]
        order = left + right
    else:
        left, order = None, nodes
    index = {n: i for i, n in enumerate(order)}
    edges = np.array(
        [(index[a], index[b]) for a, b in graph.edges()], dtype=np.int64
    ).reshape(-1, 2)
    if bipartite:
        within = (edges[:, 0] < len(left)) == (edges[:, 1] < len(left))
        if within.any():
            a, b = edges[within][0]
            raise ValueError(
                f"edge ({order[a]!r}, {order[b]!r}) joins two nodes of one side"
            )
    offsets, values = _clean_adjacency(edges[:, 0], edges[:, 1], len(order))
    return offsets, values, _label_array(order), (len(left) if bipartite else -1)


def _sparse_graph(matrix, bipartite):
    coo = matrix.tocoo()
    present = coo.data != 0
    rows = np.asarray(coo.row, dtype=np.int64)[present]
    cols = np.asarray(coo.col, dtype=np.int64)[present]
    n_rows, n_cols = coo.shape
    if bipartite is None:
        bipartite = n_rows != n_cols
    if bipartite:
        labels = np.concatenate([np.arange(n_rows), np.arange(n_cols)])
        offsets, values = _clean_adjacency(rows, cols + n_rows, n_rows + n_cols)
        return offsets, values, labels, n_rows
    if n_rows != n_cols:
        raise ValueError(f"an adjacency matrix must be square, not {n_rows}x{n_cols}")
    offsets, values = _clean_adjacency(rows, cols, n_rows)
    return offsets, values, None, -1


def _edge_array(edges, bipartite):
    if edges.ndim != 2 or edges.shape[1] != 2:
        raise ValueError(f"an edge array must have shape (m, 2), not {edges.shape}")
    if bipartite:
        left, left_codes = np.unique(edges[:, 0], return_inverse=True)
        right, right_codes = np.unique(edges[:, 1], return_inverse=True)
        labels = np.concatenate([left, right])
        if labels.dtype != object:
            labels = labels.astype(object) if edges.dtype == object else labels
        n = len(left) + len(right)
        offsets, values = _clean_adjacency(left_codes, right_codes + len(left), n)
        return offsets, values, labels, len(left)
    vertices, codes = np.unique(edges.reshape(-1), return_inverse=True)
    codes = codes.reshape(-1, 2)
    offsets, values = _clean_adjacency(codes[:, 0], codes[:, 1], len(vertices))
    return offsets, values, vertices, -1


def graph_rows(graph, bipartite):
    """A graph as (offsets, values, labels, left_count) of its cleaned
    adjacency; left_count is -1 unless it is two-mode."""
    if bipartite is not None and not isinstance(bipartite, bool):
        raise TypeError("bipartite must be True, False or None")
    if _is_networkx(graph):
        return _networkx_graph(graph, bipartite)
    if _is_sparse(graph):
        return _sparse_graph(graph, bipartite)
    if isinstance(graph, np.ndarray) or (
        isinstance(graph, (list, tuple)) and graph
    ):
        edges = np.asarray(graph)
        if edges.dtype.kind not in "iuUSO" and edges.size:
            raise TypeError(f"an edge array must hold vertex labels, not {edges.dtype}")
        if edges.size == 0:
            edges = edges.reshape(0, 2).astype(np.int64)
        return _edge_array(edges, bool(bipartite))
    raise TypeError(
        "graph must be a path, a networkx graph, a SciPy sparse matrix or an "
        f"edge array of shape (m, 2), not {type(graph).__name__}"
    )
