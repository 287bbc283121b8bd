// The initial tree laid out for its branches: each rank's nodes listed in
// node-link order, and the rows in the order the branches take them.
#ifndef DAZIZER_MINE_BRANCH_LAYOUT_H_
#define DAZIZER_MINE_BRANCH_LAYOUT_H_

#include <cstdint>

#include "base/memory_ledger.h"
#include "base/types.h"
#include "tree/node_pool.h"
#include "tree/tree_records.h"

// The rows of the initial tree laid out for its branches (see MiningInput).
struct BranchLayout {
  Tid* row_order = nullptr;       // room for every row of the data file
  int32_t* first_node = nullptr;  // per rank, and one past the last
  // Every node, rank by rank in node-link order: a branch reads its nodes
  // through independent loads rather than down the node-link chain.
  const FPNode** rank_nodes = nullptr;
  // The ranks of each laid-out row, so that a branch reads a node's path
  // in a row instead of chasing parents: row_ranks + row_starts[k] is the
  // row at place k of the row order, ascending and ended by kListEnd. The
  // rows ending at one node share their ranks. None when memory ran short.
  Rank* row_ranks = nullptr;
  int64_t* row_starts = nullptr;
  int64_t num_row_ranks = 0;
};

// Lists the rows of the tree from `root` so that the rows through each
// node, in the order its branch takes them, lie next to each other, and
// makes each node's segment (`tid_head` .. `tid_tail`) that stretch of the
// row order. `pool` holds exactly the tree's nodes. Without `with_rows` (no tid
// is ever collected) no tid is placed, and branches get empty segments. `links`
// holds the rows ending at each node as its segment. False when memory has run
// out; free the layout either way.
bool LayOutBranches(FPNode* root, HeaderEntry* header, int32_t num_ranks,
                    const NodePool& pool, const TidNode* links,
                    int32_t num_rows, bool with_rows, MemoryLedger& ledger,
                    BranchLayout* layout);
void FreeBranchLayout(BranchLayout* layout);

#endif  // DAZIZER_MINE_BRANCH_LAYOUT_H_
