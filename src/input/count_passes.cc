// The counting passes keep one counter per id, from 0 to the largest id
// seen, in an accounted array that starts at 1000 entries and at least
// doubles when an id does not fit, so it is reallocated a logarithmic number
// of times. The array reaches an id only as the dense rule allows
// (far_ids.h): the transaction pass counts the ids beyond in a hash map and
// gives them dense indexes after the largest array entry, and the graph pass
// keeps what concerns them in a list until the row count tells whether they
// are vertices at all. A reader error ends a pass early; the error stays in
// the reader for the driver to report.
#include "input/count_passes.h"

#include <algorithm>
#include <cstring>

#include "base/grow_buffer.h"
#include "input/count_array.h"

int32_t* CreateCounts(MemoryLedger& ledger) {
  auto* counts =
      ReserveArray<int32_t>(ledger, kInitialCountLength, kBytesPerInt);
  if (counts != nullptr) {
    std::memset(counts, 0, kInitialCountLength * sizeof(int32_t));
  }
  return counts;
}

bool GrowCounts(MemoryLedger& ledger, int32_t*& counts, int64_t& length,
                int64_t index) {
  const int64_t grown_length =
      GrownCapacity(length, index + 1, 0, kMaxCountLength);
  auto* grown = ReserveArray<int32_t>(ledger, grown_length, kBytesPerInt);
  if (grown == nullptr) {
    return false;
  }
  std::memcpy(grown, counts, static_cast<size_t>(length) * sizeof(int32_t));
  std::memset(grown + length, 0,
              static_cast<size_t>(grown_length - length) * sizeof(int32_t));
  ReleaseArray(ledger, counts, length, kBytesPerInt);
  counts = grown;
  length = grown_length;
  return true;
}

int32_t ScanItemRows(TransactionReader& reader, ItemId item, Tid* tids,
                     int32_t capacity) {
  int32_t found = 0;
  Tid tid = 0;
  for (const IntRow* row; (row = ReadRow(reader)) != nullptr; ++tid) {
    // Rows are sets, so the item occurs at most once.
    const int32_t* begin = row->items;
    const int32_t* end = begin + row->count;
    if (std::find(begin, end, item) != end) {
      if (found < capacity) {
        tids[found] = tid;
      }
      ++found;
    }
  }
  return found;
}

int32_t ReadVertexRow(TransactionReader& reader, ItemId vertex, int32_t* values,
                      int32_t capacity) {
  Tid tid = 0;
  for (const IntRow* row; (row = ReadRow(reader)) != nullptr; ++tid) {
    if (tid == vertex && row->count > 0) {
      const int32_t copied = std::min(row->count, std::max(capacity, 0));
      if (copied > 0) {
        std::memcpy(values, row->items,
                    static_cast<size_t>(copied) * sizeof(int32_t));
      }
      return row->count;
    }
  }
  return 0;
}
