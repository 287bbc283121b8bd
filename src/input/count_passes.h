// The passes over the data file made before any tree is built: a counting
// pass per data type, and the row scans used when only one item is
// frequent. Long rows have at least `nmin_size` values, short rows fewer but
// at least one, empty rows none.
#ifndef DAZIZER_INPUT_COUNT_PASSES_H_
#define DAZIZER_INPUT_COUNT_PASSES_H_

#include <cstdint>

#include "run/run_state.h"

// Both counting passes set `num_rows`, `num_items` and `max_row_len`, store
// the count array (indexed by id, accounted 4 bytes per entry, the caller
// releases it) in *counts and return its length, which is at least
// `num_items`.
//
// Transaction data: counts[v] is the number of long rows holding v.
int64_t CountItems(RunState& run, int32_t** counts);
// A graph outside the adjacency format: the supports of the graph pass
// hold only when every edge is listed at both its vertices.
struct AdjacencyFault {
  enum class Kind : uint8_t {
    kNone,
    kNeighbourWithoutRow,  // `vertex` lists `neighbour` >= the row count
    kUnbalancedVertex,     // `vertex`'s row length differs from `listed_by`
  };
  Kind kind;
  ItemId vertex;
  ItemId neighbour;
  int32_t row_length;
  int32_t listed_by;
};

// Graph data: counts[v] is the length of v's row, if long, less the short
// rows that list v; 0 or less when v's row is short or empty. *fault tells
// whether the adjacency was sound; when it was not, the smallest vertex at
// fault is named.
int64_t CountVertexSupports(RunState& run, int32_t** counts,
                            AdjacencyFault* fault);

// Writes the numbers of the rows holding `item`, ascending, to tids (at most
// `capacity` of them) and returns how many rows hold it. Reads every row.
int32_t ScanItemRows(RunState& run, ItemId item, Tid* tids, int32_t capacity);

// Copies the row of `vertex` (at most `capacity` values) to values and
// returns the row's length; 0 when that row is empty or missing. Stops
// reading after that row.
int32_t ReadVertexRow(RunState& run, ItemId vertex, int32_t* values,
                      int32_t capacity);

#endif  // DAZIZER_INPUT_COUNT_PASSES_H_
