// Each edge is brought to (smaller, larger) vertex, the edges sorted and
// repeats dropped, and the rows filled in that order: row v receives its
// smaller neighbours from the edges (x, v), which all sort before the
// edges (v, y) that give it the larger ones, so every row comes out sorted
// without a sort of its own.
#include "adj/adjacency_build.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// dazizer counts the ids of a file in 32 bits: its largest vertex id is
// 2147483646.
constexpr int64_t kMaxVertices = std::numeric_limits<int32_t>::max();

template <typename T>
T* AllocArray(int64_t count) {
  // A zero count still gives a block, so that none means out of memory.
  const size_t entries = count > 0 ? static_cast<size_t>(count) : 1;
  if (entries > std::numeric_limits<size_t>::max() / sizeof(T)) {
    return nullptr;
  }
  return static_cast<T*>(std::malloc(entries * sizeof(T)));
}

// Sorts `count` ids and moves the distinct ones to the front; returns how
// many there are.
int64_t SortDistinct(int32_t* ids, int64_t count) {
  if (count <= 0) {
    return 0;
  }
  std::sort(ids, ids + count);
  return std::unique(ids, ids + count) - ids;
}

// The index of `id` in the sorted distinct `ids`, which hold it.
int32_t IndexOf(const int32_t* ids, int64_t count, int32_t id) {
  return static_cast<int32_t>(std::lower_bound(ids, ids + count, id) - ids);
}

// A one-mode list: the ids of both ends in one space, renumbered when
// asked or when they are too sparse for rows indexed by id. Self loops are
// dropped here (their ids stay vertices, with no edge of their own).
BuildError NumberOneMode(EdgeList* list, bool renumber, Adjacency* out) {
  const int64_t m = list->count;
  const int64_t ends = 2 * m;
  int32_t* ids = AllocArray<int32_t>(ends);
  if (ids == nullptr) {
    return BuildError::kOutOfMemory;
  }
  for (int64_t i = 0; i < ends; ++i) {
    const Edge& edge = list->edges[i / 2];
    ids[i] = i % 2 == 0 ? edge.first : edge.second;
  }
  const int64_t n = SortDistinct(ids, ends);
  const int64_t largest = n > 0 ? ids[n - 1] : -1;
  renumber = renumber || largest >= 2 * n || largest >= kMaxVertices;
  if (renumber) {
    if (n > kMaxVertices) {
      std::free(ids);
      return BuildError::kTooManyVertices;
    }
    for (int64_t i = 0; i < m; ++i) {
      Edge& edge = list->edges[i];
      edge = Edge{IndexOf(ids, n, edge.first), IndexOf(ids, n, edge.second)};
    }
    auto* shrunk = static_cast<int32_t*>(std::realloc(
        ids, static_cast<size_t>(n > 0 ? n : 1) * sizeof(int32_t)));
    out->original_ids = shrunk != nullptr ? shrunk : ids;
    out->num_vertices = n;
  } else {
    std::free(ids);
    out->num_vertices = largest + 1;
  }
  int64_t kept = 0;
  for (int64_t i = 0; i < m; ++i) {
    const Edge edge = list->edges[i];
    if (edge.first != edge.second) {
      list->edges[kept++] = Edge{std::min(edge.first, edge.second),
                                 std::max(edge.first, edge.second)};
    }
  }
  out->self_loops = m - kept;
  list->count = kept;
  return BuildError::kNone;
}

// A two-mode list: left ids 0..L-1, right ids L..L+R-1.
BuildError NumberTwoMode(EdgeList* list, Adjacency* out) {
  const int64_t m = list->count;
  int32_t* left = AllocArray<int32_t>(m);
  int32_t* right = AllocArray<int32_t>(m);
  if (left == nullptr || right == nullptr) {
    std::free(left);
    std::free(right);
    return BuildError::kOutOfMemory;
  }
  for (int64_t i = 0; i < m; ++i) {
    left[i] = list->edges[i].first;
    right[i] = list->edges[i].second;
  }
  const int64_t num_left = SortDistinct(left, m);
  const int64_t num_right = SortDistinct(right, m);
  // The original ids by new id: the left side's, then the right side's.
  int32_t* ids = num_left + num_right > kMaxVertices
                     ? nullptr
                     : AllocArray<int32_t>(num_left + num_right);
  if (ids != nullptr) {
    std::memcpy(ids, left, static_cast<size_t>(num_left) * sizeof(int32_t));
    std::memcpy(ids + num_left, right,
                static_cast<size_t>(num_right) * sizeof(int32_t));
    for (int64_t i = 0; i < m; ++i) {
      Edge& edge = list->edges[i];
      edge = Edge{IndexOf(left, num_left, edge.first),
                  static_cast<int32_t>(num_left +
                                       IndexOf(right, num_right, edge.second))};
    }
  }
  std::free(left);
  std::free(right);
  if (ids == nullptr) {
    return num_left + num_right > kMaxVertices ? BuildError::kTooManyVertices
                                               : BuildError::kOutOfMemory;
  }
  out->original_ids = ids;
  out->num_vertices = num_left + num_right;
  out->num_left = num_left;
  return BuildError::kNone;
}

// The rows of the sorted, distinct edges (smaller end first).
BuildError FillRows(const EdgeList& list, Adjacency* out) {
  const int64_t n = out->num_vertices;
  out->offsets = static_cast<int64_t*>(
      std::calloc(static_cast<size_t>(n) + 1, sizeof(int64_t)));
  out->neighbours = AllocArray<int32_t>(2 * list.count);
  if (out->offsets == nullptr || out->neighbours == nullptr) {
    return BuildError::kOutOfMemory;
  }
  int64_t* offsets = out->offsets;
  for (int64_t i = 0; i < list.count; ++i) {
    ++offsets[list.edges[i].first + 1];
    ++offsets[list.edges[i].second + 1];
  }
  for (int64_t v = 0; v < n; ++v) {
    offsets[v + 1] += offsets[v];
  }
  // offsets[v] runs from the start of row v to its end, the start of v + 1.
  for (int64_t i = 0; i < list.count; ++i) {
    const Edge edge = list.edges[i];
    out->neighbours[offsets[edge.first]++] = edge.second;
    out->neighbours[offsets[edge.second]++] = edge.first;
  }
  for (int64_t v = n; v > 0; --v) {
    offsets[v] = offsets[v - 1];
  }
  offsets[0] = 0;
  return BuildError::kNone;
}

}  // namespace

BuildError BuildAdjacency(EdgeList* edges, BuildOptions options,
                          Adjacency* out) {
  *out = Adjacency{};
  out->edges_read = edges->count;
  BuildError error = options.bipartite
                         ? NumberTwoMode(edges, out)
                         : NumberOneMode(edges, options.renumber, out);
  if (error == BuildError::kNone) {
    Edge* const begin = edges->edges;
    Edge* const end = begin + edges->count;
    std::sort(begin, end, [](const Edge& a, const Edge& b) {
      return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    const int64_t distinct =
        std::unique(begin, end,
                    [](const Edge& a, const Edge& b) {
                      return a.first == b.first && a.second == b.second;
                    }) -
        begin;
    out->duplicates = edges->count - distinct;
    out->edges_written = distinct;
    edges->count = distinct;
    error = FillRows(*edges, out);
  }
  if (error != BuildError::kNone) {
    FreeAdjacency(out);
  }
  return error;
}

void FreeAdjacency(Adjacency* adjacency) {
  std::free(adjacency->offsets);
  std::free(adjacency->neighbours);
  std::free(adjacency->original_ids);
  *adjacency = Adjacency{};
}
