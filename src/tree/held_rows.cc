/*
 * Keeps rows of ranks end to end in one array, with three parallel arrays of per-row entries
 * beside it. Rows are either appended one at a time, the arrays growing as needed, or given their
 * room in one step, after which the row count already covers entries still to be written. All four
 * arrays come from realloc and are freed together. A call that fails leaves the rows held so far
 * readable.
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
    // Capacity goes 0, 1024, 3072 and so on. It is raised only once all three arrays have grown:
    // if a later one fails, the earlier ones are merely longer than recorded.
    if (!Resize(rows.starts, grown) || !Resize(rows.lengths, grown) ||
        !Resize(rows.tids, grown)) {
      return false;
    }
    rows.row_capacity = grown;
  }
  if (rows.num_ranks + count > rows.rank_capacity) {
    // A row longer than the doubled room gets exactly what it needs.
    const int64_t grown =
        std::max(rows.num_ranks + count, 2 * rows.rank_capacity + 4096);
    if (!Resize(rows.ranks, grown)) {
      return false;
    }
    rows.rank_capacity = grown;
  }
  PlaceHeldRow(rows, rows.num_rows, rows.num_ranks, ranks, count, tid);
  rows.num_ranks += count;
  ++rows.num_rows;
  return true;
}

bool ReserveHeldRows(HeldRows& rows, int64_t rank_room, int32_t row_room) {
  // At least one entry each, so that an empty room is still an array.
  HeldRows reserved;
  if (!Resize(reserved.ranks, std::max<int64_t>(rank_room, 1)) ||
      !ReserveRowEntries(reserved, row_room)) {
    ReleaseHeldRows(reserved);
    return false;
  }
  // The old arrays go only now that the new ones exist; their rows are not carried over.
  ReleaseHeldRows(rows);
  rows = reserved;
  rows.rank_capacity = rank_room;
  return true;
}

bool ReserveRowEntries(HeldRows& rows, int32_t num_rows) {
  HeldRows reserved;
  const int32_t room = std::max<int32_t>(num_rows, 1);
  if (!Resize(reserved.starts, room) || !Resize(reserved.lengths, room) ||
      !Resize(reserved.tids, room)) {
    ReleaseHeldRows(reserved);
    return false;
  }
  std::free(static_cast<void*>(rows.starts));
  std::free(static_cast<void*>(rows.lengths));
  std::free(static_cast<void*>(rows.tids));
  rows.starts = reserved.starts;
  rows.lengths = reserved.lengths;
  rows.tids = reserved.tids;
  // Ranks and their count stay untouched, but the old entries are lost.
  rows.num_rows = num_rows;
  rows.row_capacity = num_rows;
  return true;
}

// Starts are copied unshifted and no ranks move, so they must suit the ranks of `to`, whose room
// is not checked.
void CopyRowEntries(HeldRows& to, int32_t to_row, const HeldRows& from,
                    int32_t from_row, int32_t count) {
  std::copy(from.starts + from_row, from.starts + from_row + count,
            to.starts + to_row);
  std::copy(from.lengths + from_row, from.lengths + from_row + count,
            to.lengths + to_row);
  std::copy(from.tids + from_row, from.tids + from_row + count,
            to.tids + to_row);
}

void ReleaseHeldRows(HeldRows& rows) {
  std::free(static_cast<void*>(rows.ranks));
  std::free(static_cast<void*>(rows.starts));
  std::free(static_cast<void*>(rows.lengths));
  std::free(static_cast<void*>(rows.tids));
  rows = HeldRows{};
}
