// The count array of the counting passes: one counter per id, from 0 to
// the largest id seen, accounted in the ledger, grown as ids need it (see
// input/count_passes.cc).
#ifndef DAZIZER_INPUT_COUNT_ARRAY_H_
#define DAZIZER_INPUT_COUNT_ARRAY_H_

#include <cstdint>

#include "base/memory_ledger.h"
#include "input/transaction_reader.h"

inline constexpr int64_t kInitialCountLength = 1000;
// Ids are int32, and an array's length is an int32 count too: ids up to
// 2^31 - 2 may be array indexes, and the largest, 2^31 - 1, is always a far
// id (see far_ids.h), so that no count of items overflows.
inline constexpr int64_t kMaxCountLength = (int64_t{1} << 31) - 1;

// kInitialCountLength zeroed counters; none when memory has run out.
int32_t* CreateCounts(MemoryLedger& ledger);

// A worker's count array, made on its first range, its ledger given the
// run's countdown of allocations (tests make memory run out there); false
// when memory has run out.
inline bool EnsureCounts(MemoryLedger& ledger, int64_t fail_countdown,
                         int32_t*& counts, int64_t& length) {
  if (counts != nullptr) {
    return true;
  }
  ledger.fail_countdown = fail_countdown;
  counts = CreateCounts(ledger);
  if (counts == nullptr) {
    return false;
  }
  length = kInitialCountLength;
  return true;
}

// Makes `index` fit; false when memory has run out. The new array is
// accounted before the old one is released, so the ledger's peak holds
// both.
bool GrowCounts(MemoryLedger& ledger, int32_t*& counts, int64_t& length,
                int64_t index);

// Stops the pass as the reader stops it on its own errors.
inline void FailCountPass(TransactionReader& reader, int32_t row) {
  reader.error = ReadError::kOutOfMemory;
  reader.error_row = row;
}

// A row that counts towards the supports: at least `nmin_size` values.
inline bool IsLong(const IntRow& row, int32_t nmin_size) {
  return row.count > 0 && row.count >= nmin_size;
}

// The far ids of `far` (id -> count) get the indexes from `length` on, in
// ascending order; the count array grows by their number and takes their
// counts, and *indexed then gives each id its place. False when memory has
// run out.
bool IndexFarIds(IdMap& far, MemoryLedger& ledger, int32_t*& counts,
                 int64_t& length, FarIds* indexed);

#endif  // DAZIZER_INPUT_COUNT_ARRAY_H_
