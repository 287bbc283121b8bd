// The passes over the data file made before any tree is built: a counting
// pass per data type, and the row scans used when only one item is
// frequent. Long rows have at least `nmin_size` values, short rows fewer but
// at least one, empty rows none.
#ifndef DAZIZER_INPUT_COUNT_PASSES_H_
#define DAZIZER_INPUT_COUNT_PASSES_H_

#include <cstdint>

#include "base/memory_ledger.h"
#include "base/types.h"
#include "input/transaction_reader.h"

// What a counting pass learns of the file.
struct CountFigures {
  // Largest id of a long row + 1 (graphs: rows); with far ids, the largest
  // dense index + 1.
  int32_t num_items = 0;
  int32_t num_rows = 0;     // rows of the data file, empty ones included
  int32_t max_row_len = 0;  // longest row + 1
};

// Both counting passes fill *figures, store the count array (indexed by
// id, accounted 4 bytes per entry, the caller releases it; none when memory
// ran out at once) in *counts and return its length, which is at least
// `num_items`. They stop on the reader's errors, and on memory running out
// with the reader's error set to kOutOfMemory, for the caller to report.
//
// Transaction data: counts[v] is the number of long rows holding v. When
// some ids were beyond the dense rule, the array is indexed by dense index
// instead (far_ids.h): the pass installs the FarIds in the reader, whose
// later passes return dense indexes.
int64_t CountItems(TransactionReader& reader, MemoryLedger& ledger,
                   int32_t nmin_size, CountFigures* figures, int32_t** counts);
// A graph outside the adjacency format: the supports of the graph pass
// hold only when every edge is listed at both its vertices.
struct AdjacencyFault {
  enum class Kind : uint8_t {
    kNone,
    kNeighbourWithoutRow,  // `vertex` lists `neighbour` >= the row count
    kUnbalancedVertex,     // `vertex`'s row length differs from `listed_by`
    kSelfLoop,             // `vertex` lists itself
    kNeighbourNotListing,  // `vertex` lists `neighbour`, which does not list it
    kListedByNonNeighbour,  // `neighbour` lists `vertex`, which does not list
                            // it
  };
  Kind kind;
  ItemId vertex;
  ItemId neighbour;
  int32_t row_length;
  int32_t listed_by;
};

// Graph data: counts[v] is the length of v's row, if long, less the short
// rows that list v; 0 or less when v's row is short or empty. *fault tells
// whether the adjacency was sound: every edge listed at both its ends, no
// vertex listing itself; when it was not, the smallest vertex at fault is
// named, for the first of these faults in the order of the kinds.
int64_t CountVertexSupports(TransactionReader& reader, MemoryLedger& ledger,
                            int32_t nmin_size, CountFigures* figures,
                            int32_t** counts, AdjacencyFault* fault);

// Writes the numbers of the rows holding `item`, ascending, to tids (at most
// `capacity` of them) and returns how many rows hold it. Reads every row.
int32_t ScanItemRows(TransactionReader& reader, ItemId item, Tid* tids,
                     int32_t capacity);

// Copies the row of `vertex` (at most `capacity` values) to values and
// returns the row's length; 0 when that row is empty or missing. Stops
// reading after that row.
int32_t ReadVertexRow(TransactionReader& reader, ItemId vertex, int32_t* values,
                      int32_t capacity);

#endif  // DAZIZER_INPUT_COUNT_PASSES_H_
