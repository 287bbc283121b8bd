"""The patterns of a run, in compact numpy arrays: for each pattern a
slice of one values array (offsets + values, as SciPy's CSR), not one
Python object per pattern."""
from collections import namedtuple

import numpy as np

Itemset = namedtuple("Itemset", "items count support tids")
Biclique = namedtuple("Biclique", "left right")


def _segments(offsets, values):
    """The slices of values, one per pattern, as views."""
    return np.split(values, offsets[1:-1]) if len(offsets) > 1 else []


def _label_ranks(labels, values):
    """Integer keys that sort as the items they stand for: the labels' own
    order when they compare, else their type names and reprs."""
    if labels is None:
        return values.astype(np.int64)
    try:
        order = np.argsort(labels, kind="stable")
    except TypeError:
        keys = [(type(x).__name__, repr(x)) for x in labels]
        order = np.array(sorted(range(len(keys)), key=keys.__getitem__), dtype=np.int64)
    ranks = np.empty(len(labels), dtype=np.int64)
    ranks[order] = np.arange(len(labels))
    return ranks[values]


def _sorted_within(offsets, keys):
    """Each pattern's keys ascending, and the permutation of the values
    that sorts them."""
    pattern = np.repeat(np.arange(len(offsets) - 1), np.diff(offsets))
    order = np.lexsort((keys, pattern))
    return keys[order], order


def _canonical_order(columns):
    """The order of patterns by their key columns, first the most
    significant; each column is (offsets, sorted keys) or a plain array."""
    n = None
    for column in columns:
        n = len(column[0]) - 1 if isinstance(column, tuple) else len(column)
        break
    order = np.arange(n)
    for column in reversed(columns):
        if isinstance(column, tuple):
            offsets, keys = column
            lengths = np.diff(offsets)
            longest = int(lengths.max()) if n else 0
            for j in range(longest - 1, -1, -1):
                at = offsets[:-1] + j
                key = np.where(lengths > j, keys[np.minimum(at, len(keys) - 1)], -1)
                order = order[np.argsort(key[order], kind="stable")]
        else:
            order = order[np.argsort(column[order], kind="stable")]
    return order


def _take_segments(offsets, values, order):
    lengths = np.diff(offsets)[order]
    new_offsets = np.zeros(len(order) + 1, dtype=np.int64)
    np.cumsum(lengths, out=new_offsets[1:])
    starts = offsets[:-1][order]
    index = np.repeat(starts - new_offsets[:-1], lengths) + np.arange(new_offsets[-1])
    return new_offsets, values[index]


class ClosedItemsets:
    """Closed frequent itemsets with their counts and, when asked, the rows
    (0-based) of the transactions holding them.

    Pattern i has the items ``items[offsets[i]:offsets[i + 1]]`` (values of
    the caller's items, or codes into ``labels``) and ``counts[i]`` rows,
    listed in ``tids[tid_offsets[i]:tid_offsets[i + 1]]`` when mined with
    ``tids=True``. ``len``, indexing and iteration give ``Itemset`` tuples
    (items: frozenset, count, support, tids); ``to_pandas()`` a DataFrame.
    """

    def __init__(self, offsets, items, counts, labels, n_rows, tid_offsets=None,
                 tids=None, stats=None, summary_line=None):
        self.offsets = offsets
        self.items = items
        self.counts = counts
        self.labels = labels
        self.n_rows = n_rows
        self.tid_offsets = tid_offsets
        self.tids = tids
        self.stats = stats or {}
        self.summary_line = summary_line

    def __len__(self):
        return len(self.counts)

    def __repr__(self):
        return f"<dazizer.ClosedItemsets: {len(self)} itemsets of {self.n_rows} rows>"

    def _names(self, values):
        return values.tolist() if self.labels is None else self.labels[values].tolist()

    def __getitem__(self, i):
        i = range(len(self))[i]
        items = frozenset(self._names(self.items[self.offsets[i]:self.offsets[i + 1]]))
        count = int(self.counts[i])
        support = count / self.n_rows if self.n_rows else 0.0
        tids = None
        if self.tids is not None:
            tids = self.tids[self.tid_offsets[i]:self.tid_offsets[i + 1]]
        return Itemset(items, count, support, tids)

    def __iter__(self):
        for i in range(len(self)):
            yield self[i]

    @property
    def support(self):
        """Each pattern's fraction of the rows."""
        return self.counts / self.n_rows if self.n_rows else np.zeros(len(self))

    def itemsets(self):
        """A list of frozensets of the caller's items, one per pattern."""
        names = self._names(self.items)
        o = self.offsets.tolist()
        return [frozenset(names[o[i]:o[i + 1]]) for i in range(len(self))]

    def to_pandas(self):
        """A DataFrame with columns support (fraction of the rows), count,
        itemsets (frozensets) and, when mined with tids, tids (arrays of
        0-based rows)."""
        import pandas

        columns = {
            "support": self.support,
            "count": self.counts,
            "itemsets": self.itemsets(),
        }
        if self.tids is not None:
            columns["tids"] = _segments(self.tid_offsets, self.tids)
        return pandas.DataFrame(columns)

    def sorted(self):
        """The same patterns in a canonical order, whatever the run: count
        descending, then size, then the items in their own order; the items
        of each pattern ascending, and so the tids."""
        keys, within = _sorted_within(self.offsets, _label_ranks(self.labels, self.items))
        order = _canonical_order(
            [-self.counts.astype(np.int64), np.diff(self.offsets), (self.offsets, keys)]
        )
        offsets, items = _take_segments(self.offsets, self.items[within], order)
        tid_offsets = tids = None
        if self.tids is not None:
            tid_sorted, _ = _sorted_within(self.tid_offsets, self.tids.astype(np.int64))
            tid_offsets, tids = _take_segments(
                self.tid_offsets, tid_sorted.astype(np.int32), order
            )
        return ClosedItemsets(offsets, items, self.counts[order], self.labels,
                              self.n_rows, tid_offsets, tids, self.stats,
                              self.summary_line)


class Bicliques:
    """Maximal bicliques: pattern i joins every vertex of
    ``left_vertices[left_offsets[i]:left_offsets[i + 1]]`` to every one of
    the right side's slice (codes into ``labels``, or vertex numbers when
    ``labels`` is None).

    ``bipartite``: the graph was two-mode, and ``left`` holds vertices of
    its left side (rows of a biadjacency matrix, networkx's bipartite=0,
    the first column of an edge array), ``right`` of its right side.
    Otherwise ``left`` is a biclique's smaller side (of equal sides, the
    one the engine names first) and ``right`` the other. ``sides`` says so.
    """

    def __init__(self, left_offsets, left_vertices, right_offsets,
                 right_vertices, labels, bipartite, stats=None,
                 summary_line=None):
        self.left_offsets = left_offsets
        self.left_vertices = left_vertices
        self.right_offsets = right_offsets
        self.right_vertices = right_vertices
        self.labels = labels
        self.bipartite = bipartite
        self.stats = stats or {}
        self.summary_line = summary_line

    @property
    def sides(self):
        if self.bipartite:
            return ("left side", "right side")
        return ("smaller side", "larger side")

    def __len__(self):
        return len(self.left_offsets) - 1

    def __repr__(self):
        kind = "bipartite" if self.bipartite else "general"
        return f"<dazizer.Bicliques: {len(self)} maximal bicliques of a {kind} graph>"

    def _names(self, values):
        return values.tolist() if self.labels is None else self.labels[values].tolist()

    def __getitem__(self, i):
        i = range(len(self))[i]
        left = self.left_vertices[self.left_offsets[i]:self.left_offsets[i + 1]]
        right = self.right_vertices[self.right_offsets[i]:self.right_offsets[i + 1]]
        return Biclique(frozenset(self._names(left)), frozenset(self._names(right)))

    def __iter__(self):
        for i in range(len(self)):
            yield self[i]

    def _side(self, offsets, values):
        names = self._names(values)
        o = offsets.tolist()
        return [frozenset(names[o[i]:o[i + 1]]) for i in range(len(self))]

    def to_pandas(self):
        """A DataFrame with columns left and right: frozensets of the
        caller's vertex labels (see ``sides``)."""
        import pandas

        return pandas.DataFrame({
            "left": self._side(self.left_offsets, self.left_vertices),
            "right": self._side(self.right_offsets, self.right_vertices),
        })

    def sorted(self):
        """The same bicliques in a canonical order: by the sizes of left and
        right, then their vertices in their own order, each side ascending;
        of a general graph's equal sides, the one that sorts first is left."""
        left_keys, left_within = _sorted_within(
            self.left_offsets, _label_ranks(self.labels, self.left_vertices))
        right_keys, right_within = _sorted_within(
            self.right_offsets, _label_ranks(self.labels, self.right_vertices))
        left_offsets, left = self.left_offsets, self.left_vertices[left_within]
        right_offsets, right = self.right_offsets, self.right_vertices[right_within]
        if not self.bipartite:
            # Equal sides: the one whose sorted keys come first goes left.
            lo, ro = left_offsets.tolist(), right_offsets.tolist()
            swap = np.zeros(len(self), dtype=bool)
            for i in np.flatnonzero(np.diff(left_offsets) == np.diff(right_offsets)):
                swap[i] = (right_keys[ro[i]:ro[i + 1]].tolist()
                           < left_keys[lo[i]:lo[i + 1]].tolist())
            if swap.any():
                ls = [left[lo[i]:lo[i + 1]] for i in range(len(self))]
                rs = [right[ro[i]:ro[i + 1]] for i in range(len(self))]
                lk = [left_keys[lo[i]:lo[i + 1]] for i in range(len(self))]
                rk = [right_keys[ro[i]:ro[i + 1]] for i in range(len(self))]
                for i in np.flatnonzero(swap):
                    ls[i], rs[i] = rs[i], ls[i]
                    lk[i], rk[i] = rk[i], lk[i]
                left_offsets, left = _join(ls, left.dtype)
                right_offsets, right = _join(rs, right.dtype)
                left_keys = np.concatenate(lk) if lk else left_keys
                right_keys = np.concatenate(rk) if rk else right_keys
        order = _canonical_order([
            np.diff(left_offsets), np.diff(right_offsets),
            (left_offsets, left_keys), (right_offsets, right_keys),
        ])
        lo2, lv = _take_segments(left_offsets, left, order)
        ro2, rv = _take_segments(right_offsets, right, order)
        return Bicliques(lo2, lv, ro2, rv, self.labels, self.bipartite,
                         self.stats, self.summary_line)


def _join(parts, dtype):
    offsets = np.zeros(len(parts) + 1, dtype=np.int64)
    np.cumsum([len(p) for p in parts], out=offsets[1:])
    values = np.concatenate(parts).astype(dtype) if parts else np.zeros(0, dtype)
    return offsets, values
