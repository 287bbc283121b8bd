"""maximal_bicliques against the oracle on every graph kind, one-mode and
two-mode, with labels kept, and against the command line's pattern files."""
import random

import networkx as nx
import numpy as np
import pytest
import scipy.sparse as sp

import dazizer
import oracle
from conftest import run_command_line


def random_edges(seed, n):
    """Edges among 0..n-1 with both directions, repeats and self loops."""
    rng = random.Random(seed)
    density = rng.choice([0.3, 0.5, 0.8])
    edges = [(a, b) for a in range(n) for b in range(n) if a < b and rng.random() < density]
    extra = [(b, a) for a, b in edges if rng.random() < 0.3]
    loops = [(a, a) for a in range(n) if rng.random() < 0.2]
    edges = edges + extra + loops + edges[:2]
    rng.shuffle(edges)
    return edges


def as_sets(result):
    return {frozenset((b.left, b.right)) for b in result}


LABELS = ["ann", "bob", ("c", 3), 17, "eve", frozenset({1}), 2.5, "gus", "hal"]

GRAPH_KINDS = {
    "networkx labels": lambda n, edges: _nx(nx.Graph, n, edges, LABELS),
    "networkx multidigraph": lambda n, edges: _nx(nx.MultiDiGraph, n, edges, range(n)),
    "sparse adjacency": lambda n, edges: sp.coo_matrix(
        (np.ones(len(edges)), ([a for a, _ in edges] or [], [b for _, b in edges] or [])),
        shape=(n, n)).tocsr(),
    "edge array": lambda n, edges: np.array(edges, dtype=np.int64).reshape(-1, 2) * 1000,
    "string edge array": lambda n, edges: np.array(
        [(f"v{a}", f"v{b}") for a, b in edges], dtype=object).reshape(-1, 2),
}

# What each kind calls vertex v.
NAMES = {
    "networkx labels": lambda v: LABELS[v],
    "networkx multidigraph": lambda v: v,
    "sparse adjacency": lambda v: v,
    "edge array": lambda v: v * 1000,
    "string edge array": lambda v: f"v{v}",
}


def _nx(kind, n, edges, labels):
    labels = list(labels)
    graph = kind()
    graph.add_nodes_from(labels[:n])
    graph.add_edges_from((labels[a], labels[b]) for a, b in edges)
    return graph


def named(found, name):
    return {frozenset(frozenset(map(name, side)) for side in pair) for pair in found}


@pytest.mark.parametrize("kind", GRAPH_KINDS)
def test_every_graph_kind_gives_the_oracle_bicliques(kind):
    for seed in range(15):
        n = 3 + seed % 7
        edges = random_edges(seed, n)
        for min_left, min_right in ((1, 1), (2, 1), (1, 3), (2, 2)):
            got = dazizer.maximal_bicliques(GRAPH_KINDS[kind](n, edges), min_left,
                                            min_right, threads=1 + seed % 4)
            expected = oracle.maximal_bicliques(n, edges, min_left, min_right)
            assert as_sets(got) == named(expected, NAMES[kind]), (seed, min_left,
                                                                  min_right)
            assert not got.bipartite
            assert all(len(b.left) <= len(b.right) for b in got)


def random_bipartite(seed):
    rng = random.Random(seed)
    n_left, n_right = rng.randint(1, 6), rng.randint(1, 6)
    density = rng.choice([0.3, 0.6, 0.9])
    edges = [(a, b) for a in range(n_left) for b in range(n_right) if rng.random() < density]
    return n_left, n_right, edges + edges[:1]


def _biadjacency(n_left, n_right, edges):
    rows = [a for a, _ in edges]
    cols = [b for _, b in edges]
    return sp.csr_matrix((np.full(len(edges), 2.0), (rows, cols)), shape=(n_left, n_right))


def _bipartite_nx(n_left, n_right, edges):
    graph = nx.Graph()
    graph.add_nodes_from((f"user{a}" for a in range(n_left)), bipartite=0)
    graph.add_nodes_from((("item", b) for b in range(n_right)), bipartite=1)
    graph.add_edges_from((f"user{a}", ("item", b)) for a, b in edges)
    return graph


BIPARTITE_KINDS = {
    "biadjacency": (lambda nl, nr, e: _biadjacency(nl, nr, e), lambda a: a, lambda b: b),
    "networkx": (_bipartite_nx, lambda a: f"user{a}", lambda b: ("item", b)),
    "edge array": (lambda nl, nr, e: (np.array(e, dtype=np.int64).reshape(-1, 2)
                                      + [10, 0]), lambda a: a + 10, lambda b: b),
}


@pytest.mark.parametrize("kind", BIPARTITE_KINDS)
def test_two_mode_graphs_keep_their_sides(kind):
    make, left_name, right_name = BIPARTITE_KINDS[kind]
    for seed in range(20):
        n_left, n_right, edges = random_bipartite(seed)
        for min_left, min_right in ((1, 1), (2, 1), (1, 3), (3, 2)):
            graph = make(n_left, n_right, edges)
            # A square biadjacency matrix needs to be told it is one.
            got = dazizer.maximal_bicliques(graph, min_left, min_right,
                                            bipartite=True, threads=seed % 3)
            expected = oracle.bipartite_bicliques(n_left, n_right, edges, min_left,
                                                  min_right)
            assert got.bipartite and got.sides == ("left side", "right side")
            assert {(b.left, b.right) for b in got} == {
                (frozenset(map(left_name, a)), frozenset(map(right_name, b)))
                for a, b in expected}, (seed, min_left, min_right)


def test_node_labels_round_trip_through_pandas():
    graph = nx.Graph([("ann", "bob"), ("ann", "cy"), ("dee", "bob"), ("dee", "cy")])
    frame = dazizer.maximal_bicliques(graph, 2, 2).to_pandas()
    assert list(frame.columns) == ["left", "right"]
    assert {frozenset((r.left, r.right)) for r in frame.itertuples()} == {
        frozenset({frozenset({"ann", "dee"}), frozenset({"bob", "cy"})})}
    # networkx's own bipartite attribute is taken without being asked.
    for node in graph:
        graph.nodes[node]["bipartite"] = 0 if node in ("ann", "dee") else 1
    got = dazizer.maximal_bicliques(graph, 2, 1)
    assert got.bipartite and got[0] == ({"ann", "dee"}, {"bob", "cy"})


@pytest.mark.parametrize("name, sup, size", [
    ("karate.adj", 1, 1), ("lesmis.adj", 2, 2), ("football.adj", 2, 2),
    ("marvel.adj", 20, 5), ("youtube.adj", 50, 5)])
def test_shipped_graphs_give_the_command_line_pattern_files(name, sup, size, data_dir,
                                                            command_line, tmp_path):
    path = data_dir / "graphs" / name
    expected = run_command_line(command_line, path, 1, sup, size,
                                tmp_path / "patterns.txt", threads=3)
    from_file = dazizer.maximal_bicliques(path, sup, size)
    assert _pattern_file(from_file) == expected
    # The same graph as a networkx graph of vertices 0..n-1, in order.
    rows = [list(map(int, line.split())) for line in open(path)]
    graph = nx.Graph()
    graph.add_nodes_from(range(len(rows)))
    graph.add_edges_from((v, w) for v, row in enumerate(rows) for w in row)
    assert _pattern_file(dazizer.maximal_bicliques(graph, sup, size,
                                                   threads=0)) == expected


def test_the_example_graph_gives_its_pattern_file(root):
    expected = (root / "examples/expected/square.patterns.txt").read_bytes()
    assert _pattern_file(dazizer.maximal_bicliques(root / "examples/square.adj", 2,
                                                   2)) == expected


def test_sorted_bicliques_are_canonical():
    edges = random_edges(3, 9)
    graph = _nx(nx.Graph, 9, edges, LABELS)
    reordered = nx.Graph()
    reordered.add_nodes_from(reversed(list(graph)))
    reordered.add_edges_from(reversed(list(graph.edges())))
    a = dazizer.maximal_bicliques(graph, sort=True)
    b = dazizer.maximal_bicliques(reordered).sorted()
    assert len(a) > 3 and list(a) == list(b)
    sizes = [(len(x.left), len(x.right)) for x in a]
    assert sizes == sorted(sizes)


def _pattern_file(result):
    lines = []
    for i in range(len(result)):
        left = result.left_vertices[result.left_offsets[i]:result.left_offsets[i + 1]]
        right = result.right_vertices[result.right_offsets[i]:result.right_offsets[i + 1]]
        for side in (left, right):
            lines.append(" ".join(map(str, [len(side), *side.tolist()])) + " \n")
    return "".join(lines).encode()


def test_every_thread_count_gives_the_same_bicliques():
    graph = nx.gnp_random_graph(90, 0.2, seed=4)
    runs = [dazizer.maximal_bicliques(graph, 2, 2, threads=t) for t in (1, 2, 5, 0)]
    assert len(runs[0]) > 1000
    for other in runs[1:]:
        for name in ("left_offsets", "left_vertices", "right_offsets", "right_vertices"):
            assert np.array_equal(getattr(runs[0], name), getattr(other, name)), name
