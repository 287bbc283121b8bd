// From an edge list to the adjacency rows dazizer reads in graph mode:
// every edge at both ends, repeats and self loops dropped, each row sorted
// ascending, one row per vertex 0..n-1.
//
// Ids are kept as they are while the largest is below twice the number of
// distinct ids (then at most half the rows are empty ones); otherwise, or
// when renumbering is asked for, the distinct ids become 0..n-1 in
// ascending order, so that memory follows the number of ids, not their
// size. A bipartite edge list joins a left id to a right id of a separate
// id space: the left ids become 0..L-1 and the right ids L..L+R-1, each
// side in ascending order, always.
//
// Memory: the edges (8 bytes each) and, at the peak, 8 more bytes an edge
// and 12 bytes a vertex.
#ifndef DAZIZER_ADJ_ADJACENCY_BUILD_H_
#define DAZIZER_ADJ_ADJACENCY_BUILD_H_

#include <cstdint>

#include "adj/edge_list_reader.h"

struct BuildOptions {
  bool bipartite = false;
  bool renumber = false;  // renumber even when the ids are dense enough
};

struct Adjacency {
  int64_t num_vertices = 0;
  // Row v is neighbours[offsets[v] .. offsets[v + 1] - 1]; offsets has
  // num_vertices + 1 entries (none when there are no vertices).
  int64_t* offsets = nullptr;
  int32_t* neighbours = nullptr;
  // The original id of each vertex when renumbered, else none.
  int32_t* original_ids = nullptr;
  // Bipartite: vertices below it are the left side, the others the right.
  int64_t num_left = 0;

  int64_t edges_read = 0;
  int64_t self_loops = 0;  // dropped (never in a bipartite list)
  int64_t duplicates = 0;  // repeats dropped, the other direction included
  int64_t edges_written = 0;
};

enum class BuildError : uint8_t {
  kNone,
  kOutOfMemory,
  kTooManyVertices,  // more vertices than 32-bit ids number
};

// Builds the rows of `edges`, which it reorders and rewrites; on an error
// `out` holds nothing.
BuildError BuildAdjacency(EdgeList* edges, BuildOptions options,
                          Adjacency* out);

void FreeAdjacency(Adjacency* adjacency);

#endif  // DAZIZER_ADJ_ADJACENCY_BUILD_H_
