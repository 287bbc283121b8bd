// The second pass over the data file: the rows, mapped to top-level ranks
// and sorted, become the paths of the initial tree.
#ifndef DAZIZER_RUN_INITIAL_TREE_H_
#define DAZIZER_RUN_INITIAL_TREE_H_

#include <cstdint>

#include "input/transaction_reader.h"
#include "tree/tree_build.h"

struct InitialTreeRows {
  int32_t num_rows;       // rows the counting pass saw
  int32_t num_items;      // entries of `item_rank`
  int32_t max_row_len;    // longest row + 1, as the counting pass saw it
  int32_t nmin_size;      // rows shorter than this are left out
  int32_t needed;         // ranks a row needs: nmin_size less the base items
  const Rank* item_rank;  // item id -> rank, -1 for none
};

// Builds the tree of `header` into `target`: every row's tid node in
// `target.tid_nodes` (indexed by tid) joins the segment of the node its
// path ends at, or of its rank's entry when it maps to one rank. Returns
// the root. The reader's error, or the pool's `failed`, tells of a failure.
FPNode* BuildInitialTree(TransactionReader& reader, const InitialTreeRows& rows,
                         const TreeTarget& target, const PathScratch& scratch,
                         HeaderEntry* header, int32_t header_size);

#endif  // DAZIZER_RUN_INITIAL_TREE_H_
