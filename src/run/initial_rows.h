// The second pass over the data file: the rows, mapped to top-level ranks
// and sorted, are held for the layout of the branches.
#ifndef DAZIZER_RUN_INITIAL_ROWS_H_
#define DAZIZER_RUN_INITIAL_ROWS_H_

#include <cstdint>

#include "input/transaction_reader.h"
#include "tree/held_rows.h"
#include "tree/tree_build.h"

// What the counting pass saw of the rows, and what a row needs to be kept.
struct CountedRows {
  int32_t num_rows;       // rows the counting pass saw
  int32_t num_items;      // entries of `item_rank`
  int32_t max_row_len;    // longest row + 1, as the counting pass saw it
  int32_t nmin_size;      // rows shorter than this are left out
  int32_t needed;         // ranks a row needs: nmin_size less the base items
  const Rank* item_rank;  // item id -> rank, -1 for none
};

// Reads every row of `reader` as its ascending ranks: a row of one rank
// joins, by its tid node in `tid_nodes` (indexed by tid), the segment of
// its rank's entry in `header`; a row of more is kept in `held`, in tid
// order. False when memory for `held` has run out; the reader's error tells
// of a failure to read.
bool ReadInitialRows(TransactionReader& reader, const CountedRows& counted,
                     const PathScratch& scratch, HeaderEntry* header,
                     int32_t header_size, TidNode* tid_nodes, HeldRows* held);

#endif  // DAZIZER_RUN_INITIAL_ROWS_H_
