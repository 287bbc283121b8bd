// The counting passes on the reader's workers, one byte range of the file
// each at a time (input/byte_ranges.h), merged into exactly what the pass
// over the file as one gives: figures, counts, far ids, and the first
// error in file order with its row. Design: doc/design/reading.md.
#ifndef DAZIZER_INPUT_COUNT_RANGES_H_
#define DAZIZER_INPUT_COUNT_RANGES_H_

#include <cstdint>

#include "base/memory_ledger.h"
#include "input/count_passes.h"
#include "input/graph_listing.h"
#include "input/transaction_reader.h"

// CountItems on ranges, when the reader's file can be read so: true when
// it ran, or the file could not even be cut (the reader's error tells):
// its outcome is then CountItems', *length the count array's, and the
// ranges with their rows stay in `reader.ranges`. False when the file is to
// be read as one.
bool CountItemsInRanges(TransactionReader& reader, MemoryLedger& ledger,
                        int32_t nmin_size, CountFigures* figures,
                        int32_t** counts, int64_t* length);

// What the graph pass books before it looks for faults.
struct GraphBooks {
  int32_t* counts = nullptr;  // accounted, `length` entries
  int64_t length = 0;
  ListingBalance listing;
  FarListings far;
  int32_t num_rows = 0;
  int32_t max_row_len = 0;  // longest row
};

// The graph pass's booking on ranges, as CountItemsInRanges: true when it
// ran, or the file could not be cut or its rows counted (the reader's
// error tells), false when the file is to be read as one.
bool CountGraphInRanges(TransactionReader& reader, MemoryLedger& ledger,
                        int32_t nmin_size, GraphBooks* books);

#endif  // DAZIZER_INPUT_COUNT_RANGES_H_
