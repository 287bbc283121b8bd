// The counting pass of transaction data: the long rows holding each id,
// the far ids counted in a hash map and given dense indexes at the end.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/memory_ledger.h"
#include "input/count_array.h"
#include "input/count_passes.h"
#include "input/count_ranges.h"
#include "input/far_ids.h"
#include "input/transaction_reader.h"

namespace {

// Adds the counts of the far ids below `length` to the array and keeps the
// others; the largest id moved in goes to *largest. False when memory has
// run out.
bool MoveIntoCounts(IdMap& far, MemoryLedger& ledger, int32_t* counts,
                    int64_t length, int32_t* largest) {
  IdMap kept;
  for (int64_t i = 0; i < far.capacity; ++i) {
    const IdSlot slot = far.slots[i];
    if (slot.key == 0) {
      continue;
    }
    const auto id = static_cast<int32_t>(slot.key - 1);
    if (id < length) {
      counts[id] += static_cast<int32_t>(slot.value);
      *largest = std::max(*largest, id);
      continue;
    }
    uint32_t* count = AddId(kept, ledger, id);
    if (count == nullptr) {
      FreeIdMap(kept);
      return false;
    }
    *count = slot.value;
  }
  FreeIdMap(far);
  far = kept;
  return true;
}

}  // namespace

bool IndexFarIds(IdMap& far, MemoryLedger& ledger, int32_t*& counts,
                 int64_t& length, FarIds* indexed) {
  auto* sorted = static_cast<ItemId*>(
      TryAlloc(ledger, static_cast<size_t>(far.size) * sizeof(ItemId)));
  if (sorted == nullptr) {
    return false;
  }
  int64_t n = 0;
  for (int64_t i = 0; i < far.capacity; ++i) {
    if (far.slots[i].key != 0) {
      sorted[n++] = static_cast<ItemId>(far.slots[i].key - 1);
    }
  }
  std::sort(sorted, sorted + n);
  const int64_t base = length;
  int32_t* grown = ReserveArray<int32_t>(ledger, base + n, kBytesPerInt);
  if (grown == nullptr) {
    std::free(sorted);
    return false;
  }
  std::memcpy(grown, counts, static_cast<size_t>(base) * sizeof(int32_t));
  for (int64_t i = 0; i < n; ++i) {
    uint32_t* slot = FindId(far, sorted[i]);
    grown[base + i] = static_cast<int32_t>(*slot);
    *slot = static_cast<uint32_t>(i);
  }
  ReleaseArray(ledger, counts, length, kBytesPerInt);
  counts = grown;
  length = base + n;
  *indexed = FarIds{base, sorted, n, far};
  far = IdMap{};
  return true;
}

int64_t CountItems(TransactionReader& reader, MemoryLedger& ledger,
                   int32_t nmin_size, CountFigures* figures,
                   int32_t** counts_out) {
  InstallFarIds(reader, FarIds{});  // the pass counts the ids of the file
  FreeByteRanges(reader.ranges);
  int64_t ranges_length = 0;
  if (CountItemsInRanges(reader, ledger, nmin_size, figures, counts_out,
                         &ranges_length)) {
    return ranges_length;
  }
  int32_t* counts = CreateCounts(ledger);
  int64_t length = counts == nullptr ? 0 : kInitialCountLength;
  if (counts == nullptr) {
    FailCountPass(reader, 0);
  }
  IdMap far;  // id -> count, for the ids beyond the array
  int32_t num_rows = 0;
  int32_t max_row_len = 0;
  int32_t max_item = 0;  // of the array
  while (const IntRow* row = ReadRow(reader)) {
    max_row_len = std::max(max_row_len, row->count);
    if (IsLong(*row, nmin_size)) {
      for (int32_t i = 0; i < row->count; ++i) {
        const int32_t item = row->items[i];
        // Every id counted in the array so far is below `length`, so only a
        // new largest id can need a longer array, and far ids always pass.
        if (item > max_item) [[unlikely]] {
          if (item >= length) {
            if (item >= kMaxCountLength ||
                !DenseCovers(item, reader.values_read)) {
              uint32_t* count = AddId(far, ledger, item);
              if (count == nullptr) {
                FailCountPass(reader, num_rows);
                break;
              }
              ++*count;
              continue;
            }
            if (!GrowCounts(ledger, counts, length, item) ||
                (far.size > 0 &&
                 !MoveIntoCounts(far, ledger, counts, length, &max_item))) {
              FailCountPass(reader, num_rows);
              break;
            }
          }
          max_item = std::max(max_item, item);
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
  if (far.size > 0 && reader.error == ReadError::kNone) {
    FarIds indexed;
    if (IndexFarIds(far, ledger, counts, length, &indexed)) {
      figures->num_items = static_cast<int32_t>(length);
      InstallFarIds(reader, indexed);
    } else {
      FailCountPass(reader, num_rows);
    }
  }
  FreeIdMap(far);
  *counts_out = counts;
  return length;
}
