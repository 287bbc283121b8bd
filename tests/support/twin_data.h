// Inputs rich in twins for the end-to-end tests: items that occur in exactly
// the same rows, and vertices with exactly the same neighbours. The miner
// leaves a twin's top-level branch to the twin of higher rank and absorbs
// twins with equal support together; these inputs make that the common case
// (classes of two and of many, twins among the items of every row, twins on
// both sides of a bipartite graph) rather than a rare one.
#ifndef DAZIZER_TESTS_SUPPORT_TWIN_DATA_H_
#define DAZIZER_TESTS_SUPPORT_TWIN_DATA_H_

#include <cstdint>

#include "support/oracle.h"

// `rows` with new items, each a twin of an item already there: it joins
// every row that holds its original, once, at a random place in the row.
// Adds twins until `max_items` distinct items are used (ids beyond the
// largest one); a class holds two items or up to six.
Rows AddTwinItems(const Rows& rows, int max_items, std::uint64_t seed);

// `graph` (simple and symmetric) with new vertices, each a twin of a vertex
// that has neighbours: joined to exactly its neighbours, so the two rows
// are equal, and the graph stays simple and symmetric (a bipartite one
// stays bipartite). Adds twins until there are `max_vertices`.
Rows AddTwinVertices(const Rows& graph, int max_vertices, std::uint64_t seed);

#endif  // DAZIZER_TESTS_SUPPORT_TWIN_DATA_H_
