"""Brute-force oracles that share no code with the engine: every closed
itemset of a few rows, and every maximal biclique of a few vertices."""
from itertools import combinations


def closed_itemsets(rows, min_count, min_size):
    """{(items, count, tids)}: each closure of a set of rows (the items
    they all hold) with the rows holding it."""
    rows = [frozenset(r) for r in rows]
    found = set()
    for k in range(1, len(rows) + 1):
        for chosen in combinations(range(len(rows)), k):
            items = frozenset.intersection(*(rows[t] for t in chosen))
            if len(items) < min_size:
                continue
            tids = frozenset(t for t, r in enumerate(rows) if items <= r)
            if len(tids) >= min_count:
                found.add((items, len(tids), tids))
    return found


def _adjacency(n, edges):
    adj = [set() for _ in range(n)]
    for a, b in edges:
        if a != b:
            adj[a].add(b)
            adj[b].add(a)
    return adj


def _closed_pairs(candidates, adj):
    """(A, B) with B the common neighbours of A and A those of B, for A
    among the nonempty subsets of `candidates`."""
    for k in range(1, len(candidates) + 1):
        for side in combinations(candidates, k):
            other = set.intersection(*(adj[v] for v in side))
            if not other:
                continue
            back = set.intersection(*(adj[v] for v in other))
            if back == set(side):
                yield frozenset(side), frozenset(other)


def maximal_bicliques(n, edges, min_left, min_right):
    """{frozenset({A, B})} of the undirected simple graph of `edges` on
    vertices 0..n-1: each biclique once, sides unordered, kept when they
    can be named so that each meets its threshold."""
    adj = _adjacency(n, edges)
    low, high = sorted((min_left, min_right))
    found = set()
    for a, b in _closed_pairs(list(range(n)), adj):
        small, large = sorted((len(a), len(b)))
        if small >= low and large >= high:
            found.add(frozenset((a, b)))
    return found


def bipartite_bicliques(n_left, n_right, edges, min_left, min_right):
    """{(A, B)}: A of the left vertices 0..n_left-1, B of the right ones
    0..n_right-1, each meeting its own threshold."""
    adj = _adjacency(n_left + n_right, [(a, n_left + b) for a, b in edges])
    found = set()
    for a, b in _closed_pairs(list(range(n_left)), adj):
        if len(a) >= min_left and len(b) >= min_right:
            found.add((a, frozenset(v - n_left for v in b)))
    return found
