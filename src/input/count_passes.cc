// The counting passes keep one counter per id, from 0 to the largest id
// seen, in an accounted array that starts at 1000 entries and at least
// doubles when an id does not fit, so it is reallocated a logarithmic number
// of times. A reader error ends a pass early; the error stays in the reader
// for the driver to report.
#include "input/count_passes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/memory_ledger.h"
#include "input/transaction_reader.h"

namespace {

constexpr int64_t kInitialCountLength = 1000;
// Ids are int32, so 2^31 entries index every one of them.
constexpr int64_t kMaxCountLength = int64_t{1} << 31;

int32_t* CreateCounts(MemoryLedger& ledger) {
  auto* counts =
      ReserveArray<int32_t>(ledger, kInitialCountLength, kBytesPerInt);
  if (counts != nullptr) {
    std::memset(counts, 0, kInitialCountLength * sizeof(int32_t));
  }
  return counts;
}

// Makes `index` fit; false when memory has run out. The new array is
// accounted before the old one is released, so the ledger's peak holds
// both.
bool GrowCounts(MemoryLedger& ledger, int32_t*& counts, int64_t& length,
                int64_t index) {
  int64_t grown_length =
      std::min(std::max(2 * length, index + 1), kMaxCountLength);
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

// Stops the pass as the reader stops it on its own errors.
void FailOutOfMemory(TransactionReader& reader, int32_t row) {
  reader.error = ReadError::kOutOfMemory;
  reader.error_row = row;
}

inline bool IsLong(const IntRow& row, int32_t nmin_size) {
  return row.count > 0 && row.count >= nmin_size;
}

}  // namespace

int64_t CountItems(TransactionReader& reader, MemoryLedger& ledger,
                   int32_t nmin_size, CountFigures* figures,
                   int32_t** counts_out) {
  int32_t* counts = CreateCounts(ledger);
  int64_t length = counts == nullptr ? 0 : kInitialCountLength;
  if (counts == nullptr) {
    FailOutOfMemory(reader, 0);
  }
  int32_t num_rows = 0;
  int32_t max_row_len = 0;
  int32_t max_item = 0;
  while (const IntRow* row = ReadRow(reader)) {
    max_row_len = std::max(max_row_len, row->count);
    if (IsLong(*row, nmin_size)) {
      for (int32_t i = 0; i < row->count; ++i) {
        const int32_t item = row->items[i];
        // Every id counted so far is below `length`, so only a new largest
        // id can need a longer array.
        if (item > max_item) [[unlikely]] {
          if (item == std::numeric_limits<int32_t>::max()) {
            // The number of items, largest id + 1, would not fit an int32.
            reader.error = ReadError::kNumberTooLarge;
            reader.error_row = num_rows;
            break;
          }
          if (item >= length && !GrowCounts(ledger, counts, length, item)) {
            FailOutOfMemory(reader, num_rows);
            break;
          }
          max_item = item;
        }
        ++counts[item];
      }
      if (reader.error != ReadError::kNone) [[unlikely]] {
        break;  // the row is not counted, as for errors of the reader
      }
    }
    ++num_rows;
  }
  figures->num_rows = num_rows;
  figures->max_row_len = max_row_len + 1;
  figures->num_items = max_item + 1;
  *counts_out = counts;
  return length;
}

namespace {

// Per vertex, the rows that list it less the length of its own row: all
// zero exactly when each vertex is listed by as many rows as it lists.
// It is checking scratch of the pass, outside the ledger.
struct ListingBalance {
  int32_t* balance = nullptr;
  int64_t length = 0;
  ItemId largest_neighbour = -1;
  Tid largest_neighbour_row = 0;

  // False when memory has run out.
  bool Fit(int64_t index) {
    if (index < length) {
      return true;
    }
    int64_t grown_length =
        std::min(std::max(2 * length, std::max(index + 1, kInitialCountLength)),
                 kMaxCountLength);
    auto* grown = static_cast<int32_t*>(
        std::calloc(static_cast<size_t>(grown_length), sizeof(int32_t)));
    if (grown == nullptr) {
      return false;
    }
    if (length > 0) {
      std::memcpy(grown, balance,
                  static_cast<size_t>(length) * sizeof(int32_t));
    }
    std::free(balance);
    balance = grown;
    length = grown_length;
    return true;
  }

  // False when memory has run out.
  bool AddRow(Tid row_number, const IntRow& row) {
    if (!Fit(row_number)) {
      return false;
    }
    balance[row_number] -= row.count;
    for (int32_t i = 0; i < row.count; ++i) {
      const ItemId neighbour = row.items[i];
      if (neighbour > largest_neighbour) [[unlikely]] {
        largest_neighbour = neighbour;
        largest_neighbour_row = row_number;
        if (!Fit(neighbour)) {
          return false;
        }
      }
      ++balance[neighbour];
    }
    return true;
  }
};

// The length of row `vertex`, read in a whole pass so the reader is back
// at the first row. Only a faulty graph needs it.
int32_t RowLengthOf(TransactionReader& reader, ItemId vertex) {
  int32_t length = 0;
  Tid tid = 0;
  for (const IntRow* row; (row = ReadRow(reader)) != nullptr; ++tid) {
    if (tid == vertex) {
      length = row->count;
    }
  }
  return length;
}

AdjacencyFault FindFault(TransactionReader& reader,
                         const ListingBalance& listing, int32_t num_rows) {
  AdjacencyFault fault{AdjacencyFault::Kind::kNone, 0, 0, 0, 0};
  if (listing.largest_neighbour >= num_rows) {
    fault.kind = AdjacencyFault::Kind::kNeighbourWithoutRow;
    fault.vertex = listing.largest_neighbour_row;
    fault.neighbour = listing.largest_neighbour;
    return fault;
  }
  const int64_t end = std::min<int64_t>(listing.length, num_rows);
  for (ItemId vertex = 0; vertex < end; ++vertex) {
    if (listing.balance[vertex] != 0) {
      fault.kind = AdjacencyFault::Kind::kUnbalancedVertex;
      fault.vertex = vertex;
      fault.row_length = RowLengthOf(reader, vertex);
      fault.listed_by = fault.row_length + listing.balance[vertex];
      return fault;
    }
  }
  return fault;
}

}  // namespace

int64_t CountVertexSupports(TransactionReader& reader, MemoryLedger& ledger,
                            int32_t nmin_size, CountFigures* figures,
                            int32_t** counts_out, AdjacencyFault* fault) {
  int32_t* counts = CreateCounts(ledger);
  int64_t length = counts == nullptr ? 0 : kInitialCountLength;
  if (counts == nullptr) {
    FailOutOfMemory(reader, 0);
  }
  ListingBalance listing;
  int32_t num_rows = 0;
  int32_t max_row_len = 0;
  for (const IntRow* row; (row = ReadRow(reader)) != nullptr; ++num_rows) {
    if (row->count == 0) {
      continue;
    }
    if (!listing.AddRow(num_rows, *row)) {
      FailOutOfMemory(reader, num_rows);
      break;
    }
    max_row_len = std::max(max_row_len, row->count);
    if (IsLong(*row, nmin_size)) {
      if (num_rows >= length && !GrowCounts(ledger, counts, length, num_rows))
          [[unlikely]] {
        FailOutOfMemory(reader, num_rows);
        break;
      }
      counts[num_rows] += row->count;
    } else {
      // A short row's vertex can never be frequent, and neither can it
      // support its neighbours: take it off each of them.
      bool grown = true;
      for (int32_t i = 0; i < row->count && grown; ++i) {
        const int32_t vertex = row->items[i];
        if (vertex >= length) [[unlikely]] {
          grown = GrowCounts(ledger, counts, length, vertex);
          if (!grown) {
            break;
          }
        }
        --counts[vertex];
      }
      if (!grown) {
        FailOutOfMemory(reader, num_rows);
        break;
      }
    }
  }
  // Every vertex is an id, counted or not: the array covers them all.
  if (reader.error == ReadError::kNone && num_rows > length &&
      !GrowCounts(ledger, counts, length, num_rows - 1)) {
    FailOutOfMemory(reader, num_rows);
  }
  figures->num_rows = num_rows;
  figures->num_items = num_rows;
  figures->max_row_len = max_row_len + 1;
  *fault = AdjacencyFault{AdjacencyFault::Kind::kNone, 0, 0, 0, 0};
  if (reader.error == ReadError::kNone) {
    *fault = FindFault(reader, listing, num_rows);
  }
  std::free(listing.balance);
  *counts_out = counts;
  return length;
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
