/*
 * Appends rows end to end in one growing rank array, with each row's start and tid in parallel
 * arrays. Starts are offsets, not pointers, so they stay valid when realloc moves the ranks. The
 * counters advance only after all growth has succeeded, so a failed HoldRow leaves the rows
 * already held intact.
 */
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
    // Row capacity runs 0, 1024, 3072. If only starts grows, row_capacity keeps the old value,
    // which both arrays still satisfy.
    if (!Resize(rows.starts, grown) || !Resize(rows.tids, grown)) {
      return false;
    }
    rows.row_capacity = grown;
  }
  if (rows.num_ranks + count > rows.rank_capacity) {
    // The first growth gives 4096 ranks, or the row's own length if that is more.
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

void ReleaseHeldRows(HeldRows& rows) {
  std::free(static_cast<void*>(rows.ranks));
  std::free(static_cast<void*>(rows.starts));
  std::free(static_cast<void*>(rows.tids));
  rows = HeldRows{};
}
