// Rows of a database kept in memory for one tree build: each row's ranks,
// ascending, with its tid. The storage is scratch of the build beside the
// booked storage; it grows by doubling and is released once the tree is
// built.
#ifndef DAZIZER_TREE_HELD_ROWS_H_
#define DAZIZER_TREE_HELD_ROWS_H_

#include <algorithm>
#include <cstdint>

#include "base/types.h"

struct HeldRows {
  // The rows' ranks, one row after another, or (as the reading on several
  // workers leaves them) with gaps between rows.
  Rank* ranks = nullptr;
  int64_t num_ranks = 0;  // held, gaps left out
  int64_t rank_capacity = 0;
  int64_t* starts = nullptr;  // row i's ranks start at starts[i]
  int32_t* lengths = nullptr;
  Tid* tids = nullptr;
  int32_t num_rows = 0;
  int32_t row_capacity = 0;
};

// Keeps a copy of the `count` ranks of row `tid`; false when memory has run
// out (the rows kept so far stay).
bool HoldRow(HeldRows& rows, const Rank* ranks, int32_t count, Tid tid);

inline int32_t HeldRowLength(const HeldRows& rows, int32_t row) {
  return rows.lengths[row];
}

// Room for `rank_room` ranks and `row_room` rows, to be set by PlaceHeldRow
// at places of the caller's; nothing is held yet. The room is only
// reserved: pages never written take no memory. False when memory has run
// out (the rows stay as they were).
bool ReserveHeldRows(HeldRows& rows, int64_t rank_room, int32_t row_room);

// Copies the `count` ranks of row `tid` into `rows` as its row `row`, its
// ranks from place `at` on.
inline void PlaceHeldRow(HeldRows& rows, int32_t row, int64_t at,
                         const Rank* ranks, int32_t count, Tid tid) {
  std::copy(ranks, ranks + count, rows.ranks + at);
  rows.starts[row] = at;
  rows.lengths[row] = count;
  rows.tids[row] = tid;
}

// Room for the starts, lengths and tids of `num_rows` rows alone; false
// when memory has run out (the rows stay as they were).
bool ReserveRowEntries(HeldRows& rows, int32_t num_rows);

// Copies the entries of `from`'s rows [from_row, from_row + count) to
// `to`'s rows from `to_row` on; the ranks stay where they are.
void CopyRowEntries(HeldRows& to, int32_t to_row, const HeldRows& from,
                    int32_t from_row, int32_t count);

void ReleaseHeldRows(HeldRows& rows);

#endif  // DAZIZER_TREE_HELD_ROWS_H_
