// What every miner of a run reads and none changes: the top-level header,
// the initial tree and the figures they were built from. It is complete,
// and read-only, once the initial tree is built.
#ifndef DAZIZER_MINE_MINING_INPUT_H_
#define DAZIZER_MINE_MINING_INPUT_H_

#include <cstdint>

#include "base/types.h"
#include "dazizer/progress.h"
#include "mine/mining_context.h"
#include "tree/node_pool.h"
#include "tree/tree_records.h"

struct MiningInput {
  Thresholds limits;
  const ItemId* base_items = nullptr;  // the items of every row
  int32_t base_len = 0;
  int32_t max_row_len = 0;          // longest row + 1: room for any pattern
  Support largest_support = 0;      // of the frequent items: room for any tids
  const Rank* item_rank = nullptr;  // item id -> top-level rank, -1 for none
  const NodePool* initial_pool = nullptr;  // the initial tree's nodes

  int32_t num_frequent = 0;  // entries of the top-level header
  int32_t min_rank = 0;      // lower ranks cannot reach `nmin_size` items
  const HeaderEntry* top_header = nullptr;  // rank order: support descending
  // The initial tree's tid links: each header entry's segment holds the
  // rows of its rank alone, never relinked after the build.
  const TidNode* tid_nodes = nullptr;
  // The rows of the tree in the order of the branches: the rows through a
  // node of the initial tree are row_order[tid_head .. tid_tail]. Rank q
  // has first_node[q + 1] - first_node[q] nodes.
  const Tid* row_order = nullptr;
  const int32_t* first_node = nullptr;
  const FPNode* const* rank_nodes = nullptr;  // rank q's from first_node[q]
  // The ranks of the row at place k of the row order start at
  // row_ranks[row_starts[k]], ascending and ended by kListEnd; none when
  // memory ran short, and branches then walk the parents.
  const Rank* row_ranks = nullptr;
  const int64_t* row_starts = nullptr;
  int64_t num_row_ranks = 0;  // ints of `row_ranks`
  // Per top-level rank: 1 when a higher rank has exactly the same rows, so
  // that the rank's branch is absorbed into that one's and not mined.
  const uint8_t* absorbed = nullptr;
  // Where the run counts its branches and patterns; none: nowhere.
  dazizer::Progress* progress = nullptr;
};

#endif  // DAZIZER_MINE_MINING_INPUT_H_
