"""closed_itemsets against the oracle on every input kind, against the
command line's pattern files, across thread counts and in canonical order."""
import random

import numpy as np
import pandas as pd
import pytest
import scipy.sparse as sp

import dazizer
import oracle
from conftest import run_command_line


def random_rows(seed, labels):
    """A few rows over the given item labels, some empty, some repeated."""
    rng = random.Random(seed)
    density = rng.choice([0.2, 0.5, 0.8])
    rows = []
    for _ in range(rng.randint(0, 11)):
        rows.append([x for x in labels if rng.random() < density])
    return rows


def patterns(result):
    """{(items, count, tids)} of a result mined with tids."""
    return {(p.items, p.count, frozenset(p.tids.tolist())) for p in result}


def as_pattern_file(result):
    """The result as the command line writes its pattern file."""
    lines = []
    for i in range(len(result)):
        items = result.items[result.offsets[i]:result.offsets[i + 1]]
        tids = result.tids[result.tid_offsets[i]:result.tid_offsets[i + 1]]
        lines.append(" ".join(map(str, [len(items), *items.tolist()])) + " \n")
        lines.append(" ".join(map(str, [len(tids), *tids.tolist()])) + " \n")
    return "".join(lines).encode()


def one_hot(rows, labels):
    return np.array([[x in r for x in labels] for r in rows], dtype=bool).reshape(
        len(rows), len(labels))


# Each kind turns rows over `labels` into the caller's data, and says what
# the result calls an item: the label, or its column number.
KINDS = {
    "lists": (lambda rows, labels, tmp: [list(r) + r[:1] for r in rows], True),
    "tuples and sets": (
        lambda rows, labels, tmp: tuple(tuple(r) if i % 2 else set(r)
                                        for i, r in enumerate(rows)), True),
    "generator": (lambda rows, labels, tmp: (iter(r) for r in rows), True),
    "dense DataFrame": (
        lambda rows, labels, tmp: pd.DataFrame(one_hot(rows, labels), columns=labels),
        True),
    "0/1 DataFrame": (
        lambda rows, labels, tmp: pd.DataFrame(
            one_hot(rows, labels).astype(np.int64), columns=labels), True),
    "sparse DataFrame": (
        lambda rows, labels, tmp: pd.DataFrame(one_hot(rows, labels), columns=labels)
        .astype(pd.SparseDtype(bool, False)), True),
    "csr": (lambda rows, labels, tmp: sp.csr_matrix(one_hot(rows, labels)), False),
    "csc of 0/1 with a stored zero": (
        lambda rows, labels, tmp: _with_stored_zero(sp.csc_matrix(
            one_hot(rows, labels).astype(np.float64))), False),
    "coo array": (lambda rows, labels, tmp: sp.coo_array(one_hot(rows, labels)), False),
    "numpy": (lambda rows, labels, tmp: one_hot(rows, labels), False),
    "path": (lambda rows, labels, tmp: _write_rows(rows, tmp), True),
}


def _with_stored_zero(matrix):
    """The matrix with an explicit 0 stored at (0, 0), which is no entry."""
    if matrix.shape[0] == 0 or matrix.shape[1] == 0:
        return matrix
    coo = matrix.tocoo()
    return sp.csc_matrix((np.append(coo.data, 0.0),
                          (np.append(coo.row, 0), np.append(coo.col, 0))),
                         shape=matrix.shape)


def _write_rows(rows, tmp):
    path = tmp / "rows.dat"
    path.write_text("".join(" ".join(map(str, r)) + "\n" for r in rows))
    return str(path)


LABELS = {
    "ints": [0, 3, 7, 12, 2**31 - 2, 40, 5],
    "strings": ["milk", "bread", "eggs", "beer", "tea", "jam"],
    "mixed": [1, "a", ("t", 2), -4, 2**40, None],
}


# A data file holds integers only.
@pytest.mark.parametrize("kind, label_kind", [
    (k, l) for k in KINDS for l in LABELS if k != "path" or l == "ints"])
def test_every_input_kind_gives_the_oracle_patterns(kind, label_kind, tmp_path):
    make, keeps_labels = KINDS[kind]
    labels = LABELS[label_kind]
    for seed in range(12):
        rows = random_rows(seed, labels)
        names = labels if keeps_labels else list(range(len(labels)))
        coded = [[names[labels.index(x)] for x in r] for r in rows]
        for min_count, min_size in ((1, 1), (2, 1), (2, 2), (3, 1)):
            got = dazizer.closed_itemsets(make(rows, labels, tmp_path), min_count,
                                          min_size, tids=True, threads=1 + seed % 3)
            expected = oracle.closed_itemsets(coded, min_count, min_size)
            assert patterns(got) == expected, (seed, min_count, min_size)
            assert got.n_rows == len(rows)


def test_string_items_come_back_as_given():
    baskets = [["milk", "bread"], ["milk", "eggs"], ["bread", "milk", "tea"]]
    frame = dazizer.closed_itemsets(baskets, 2 / 3, tids=True).to_pandas()
    assert list(frame.columns) == ["support", "count", "itemsets", "tids"]
    rows = {r.itemsets: (r.count, r.support, sorted(r.tids.tolist()))
            for r in frame.itertuples(index=False)}
    assert rows == {frozenset({"milk"}): (3, 1.0, [0, 1, 2]),
                    frozenset({"milk", "bread"}): (2, 2 / 3, [0, 2])}
    assert "tids" not in dazizer.closed_itemsets(baskets, 2).to_pandas()


@pytest.mark.parametrize("min_support, count", [
    (1.0, 9), (0.5, 5), (0.45, 5), (0.44, 4), (1 / 9, 1), (1e-9, 1), (2, 2),
    (np.int64(3), 3), (np.float32(0.5), 5)])
def test_a_fraction_of_the_rows_is_the_least_count_reaching_it(min_support, count,
                                                               root):
    path = root / "examples/baskets.dat"
    from_file = dazizer.closed_itemsets(path, min_support)
    lists = [list(map(int, line.split())) for line in open(path)]
    from_lists = dazizer.closed_itemsets(lists, min_support)
    assert from_file.stats["nmin_sup"] == from_lists.stats["nmin_sup"] == count
    assert (from_lists.counts >= count).all() and len(from_lists) == len(from_file)
    if isinstance(min_support, float):
        assert (from_lists.support >= min_support).all()


def test_the_example_files_give_the_command_line_pattern_files(root, tmp_path):
    expected = (root / "examples/expected/baskets.patterns.txt").read_bytes()
    path = root / "examples/baskets.dat"
    assert as_pattern_file(dazizer.closed_itemsets(path, 2, 2, tids=True)) == expected
    # The same rows as lists of ints and as a matrix of the same columns
    # mine in the same order.
    lists = [list(map(int, line.split())) for line in open(path)]
    assert as_pattern_file(dazizer.closed_itemsets(lists, 2, 2, tids=True)) == expected
    width = max(max(r) for r in lists) + 1
    matrix = sp.csr_matrix(one_hot(lists, list(range(width))))
    assert as_pattern_file(dazizer.closed_itemsets(matrix, 2, 2, tids=True)) == expected


@pytest.mark.parametrize("name, sup, size", [
    ("mushroom.dat", 500, 1), ("retail.dat", 20, 2), ("chess.dat", 2200, 3),
    ("T10I4D100K.dat", 40, 1)])
def test_real_files_give_the_command_line_pattern_files(name, sup, size, data_dir,
                                                        command_line, tmp_path):
    path = data_dir / "fimi" / name
    expected = run_command_line(command_line, path, 0, sup, size,
                                tmp_path / "patterns.txt", threads=4)
    got = dazizer.closed_itemsets(path, sup, size, tids=True, threads=0)
    assert as_pattern_file(got) == expected


def test_every_thread_count_gives_the_same_arrays():
    rng = random.Random(11)
    items = [f"item{i}" for i in range(40)]
    lists = [[x for x in items if rng.random() < 0.3] for _ in range(1500)]
    runs = [dazizer.closed_itemsets(lists, 12, tids=True, threads=t)
            for t in (1, 2, 3, 8, 0)]
    first = runs[0]
    assert len(first) > 1000
    for other in runs[1:]:
        for name in ("offsets", "items", "counts", "tid_offsets", "tids", "labels"):
            assert np.array_equal(getattr(first, name), getattr(other, name)), name


def test_sorted_order_is_the_same_whatever_the_input_order():
    rng = random.Random(7)
    rows = [[x for x in "abcdefgh" if rng.random() < 0.5] for _ in range(40)]
    shuffled = [list(reversed(r)) for r in reversed(rows)]
    a = dazizer.closed_itemsets(rows, 3, tids=True, sort=True)
    b = dazizer.closed_itemsets(shuffled, 3, tids=True).sorted()
    assert [p.items for p in a] == [p.items for p in b]
    assert [p.count for p in a] == [p.count for p in b]
    keys = [(-p.count, len(p.items), sorted(p.items)) for p in a]
    assert keys == sorted(keys)
    # The tids of each pattern ascend, and name the same rows either way.
    n = len(rows) - 1
    for p, q in zip(a, b):
        assert p.tids.tolist() == sorted(p.tids.tolist())
        assert sorted(n - t for t in q.tids.tolist()) == p.tids.tolist()


def test_indexing_iteration_and_empty_inputs():
    result = dazizer.closed_itemsets([[1, 2], [1, 2], [2]], 1)
    assert len(result) == 2 and result[-1] == result[1]
    assert list(result)[0] == result[0]
    with pytest.raises(IndexError):
        result[2]
    for empty in ([], [[], []], pd.DataFrame(), sp.csr_matrix((0, 4))):
        got = dazizer.closed_itemsets(empty, 1)
        assert len(got) == 0
        assert list(got.to_pandas().columns) == ["support", "count", "itemsets"]
