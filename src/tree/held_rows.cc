#include "tree/held_rows.h"

#include <algorithm>
#include <cstdlib>

#include "base/huge_pages.h"

namespace {

// On failure the array stays as it was.
template <typename T>
bool Resize(T*& array, int64_t count) {
  void* resized = std::realloc(static_cast<void*>(array),
                               static_cast<size_t>(count) * sizeof(T));
  if (resized == nullptr) {
    return false;
  }
  array = static_cast<T*>(resized);
  // The layout reads the rows in an order of its own.
  AdviseHugePages(resized, static_cast<size_t>(count) * sizeof(T));
  return true;
}

}  // namespace

bool HoldRow(HeldRows& rows, const Rank* ranks, int32_t count, Tid tid) {
  if (rows.num_rows == rows.row_capacity) {
    if (rows.row_capacity == INT32_MAX) {
      return false;
    }
    const auto grown = static_cast<int32_t>(
        std::min<int64_t>(INT32_MAX, 2 * int64_t{rows.row_capacity} + 1024));
    if (!Resize(rows.starts, grown) || !Resize(rows.tids, grown)) {
      return false;
    }
    rows.row_capacity = grown;
  }
  if (rows.num_ranks + count > rows.rank_capacity) {
    const int64_t grown =
        std::max(rows.num_ranks + count, 2 * rows.rank_capacity + 4096);
    if (!Resize(rows.ranks, grown)) {
      return false;
    }
    rows.rank_capacity = grown;
  }
  std::copy(ranks, ranks + count, rows.ranks + rows.num_ranks);
  rows.starts[rows.num_rows] = rows.num_ranks;
  rows.tids[rows.num_rows] = tid;
  rows.num_ranks += count;
  ++rows.num_rows;
  return true;
}

bool ReserveHeldRows(HeldRows& rows, int64_t num_ranks, int32_t num_rows) {
  // At least one entry each, so that an empty part is still an array.
  HeldRows reserved;
  if (!Resize(reserved.ranks, std::max<int64_t>(num_ranks, 1)) ||
      !Resize(reserved.starts, std::max<int32_t>(num_rows, 1)) ||
      !Resize(reserved.tids, std::max<int32_t>(num_rows, 1))) {
    ReleaseHeldRows(reserved);
    return false;
  }
  ReleaseHeldRows(rows);
  rows = reserved;
  rows.num_ranks = num_ranks;
  rows.rank_capacity = num_ranks;
  rows.num_rows = num_rows;
  rows.row_capacity = num_rows;
  return true;
}

void PlaceHeldRows(HeldRows& rows, const HeldRows& part, int32_t row_offset,
                   int64_t rank_offset) {
  std::copy(part.ranks, part.ranks + part.num_ranks, rows.ranks + rank_offset);
  for (int32_t i = 0; i < part.num_rows; ++i) {
    rows.starts[row_offset + i] = part.starts[i] + rank_offset;
  }
  std::copy(part.tids, part.tids + part.num_rows, rows.tids + row_offset);
}

void ReleaseHeldRows(HeldRows& rows) {
  std::free(static_cast<void*>(rows.ranks));
  std::free(static_cast<void*>(rows.starts));
  std::free(static_cast<void*>(rows.tids));
  rows = HeldRows{};
}
