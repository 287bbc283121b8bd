// The counting passes on the reader's workers, one byte range of the file
// each at a time (input/byte_ranges.h), merged into exactly what the pass
// over the file as one gives: figures, counts, far ids, and the first
// error in file order with its row. Design: doc/design/reading.md.
#ifndef DAZIZER_INPUT_COUNT_RANGES_H_
#define DAZIZER_INPUT_COUNT_RANGES_H_

#include <cstdint>

#include "base/memory_ledger.h"
#include "input/count_passes.h"
#include "input/transaction_reader.h"

// CountItems on ranges, when the reader's file can be read so: true when
// it ran (its outcome is CountItems', *length the count array's, and the
// ranges with their rows stay in `reader.ranges`); false when the file is
// to be read as one, or could not even be cut (the reader's error tells).
bool CountItemsInRanges(TransactionReader& reader, MemoryLedger& ledger,
                        int32_t nmin_size, CountFigures* figures,
                        int32_t** counts, int64_t* length);

#endif  // DAZIZER_INPUT_COUNT_RANGES_H_
