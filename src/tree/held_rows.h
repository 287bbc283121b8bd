// Rows of a database kept in memory for one tree build: each row's ranks,
// ascending, with its tid. The storage is scratch of the build beside the
// booked storage; it grows by doubling and is released once the tree is
// built.
#ifndef DAZIZER_TREE_HELD_ROWS_H_
#define DAZIZER_TREE_HELD_ROWS_H_

#include <cstdint>

#include "base/types.h"

struct HeldRows {
  Rank* ranks = nullptr;  // the rows' ranks, one row after another
  int64_t num_ranks = 0;
  int64_t rank_capacity = 0;
  int64_t* starts = nullptr;  // row i's ranks start at starts[i]
  Tid* tids = nullptr;
  int32_t num_rows = 0;
  int32_t row_capacity = 0;
};

// Keeps a copy of the `count` ranks of row `tid`; false when memory has run
// out (the rows kept so far stay).
bool HoldRow(HeldRows& rows, const Rank* ranks, int32_t count, Tid tid);

inline int32_t HeldRowLength(const HeldRows& rows, int32_t row) {
  const int64_t end =
      row + 1 < rows.num_rows ? rows.starts[row + 1] : rows.num_ranks;
  return static_cast<int32_t>(end - rows.starts[row]);
}

// Room for exactly `num_ranks` ranks of `num_rows` rows, to be filled by
// PlaceHeldRows; false when memory has run out (nothing is kept then).
bool ReserveHeldRows(HeldRows& rows, int64_t num_ranks, int32_t num_rows);
// Copies `part` into `rows` from its row `row_offset` and rank
// `rank_offset` on; parts placed at disjoint offsets may be copied at once.
void PlaceHeldRows(HeldRows& rows, const HeldRows& part, int32_t row_offset,
                   int64_t rank_offset);

void ReleaseHeldRows(HeldRows& rows);

#endif  // DAZIZER_TREE_HELD_ROWS_H_
