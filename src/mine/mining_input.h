// What every miner of a run reads and none changes: the top-level header,
// the rows laid out for its branches and the figures they were made from.
// It is complete, and read-only, once the rows are laid out.
#ifndef DAZIZER_MINE_MINING_INPUT_H_
#define DAZIZER_MINE_MINING_INPUT_H_

#include <atomic>
#include <cstdint>

#include "base/types.h"
#include "mine/branch_layout.h"
#include "mine/mining_context.h"
#include "mine/mining_progress.h"
#include "tree/node_pool.h"
#include "tree/tree_records.h"

struct MiningInput {
  Thresholds limits;
  const ItemId* base_items = nullptr;  // the items of every row
  int32_t base_len = 0;
  int32_t max_row_len = 0;          // longest row + 1: room for any pattern
  Support largest_support = 0;      // of the frequent items: room for any tids
  const Rank* item_rank = nullptr;  // item id -> top-level rank, -1 for none
  // The pages the initial tree would have taken, which the miners' pools
  // continue (the summary's figures); no page of it is ever made.
  const NodePool* initial_pool = nullptr;

  int32_t num_frequent = 0;  // entries of the top-level header
  int32_t min_rank = 0;      // lower ranks cannot reach `nmin_size` items
  const HeaderEntry* top_header = nullptr;  // rank order: support descending
  // The tid links of the rows of one rank alone: each header entry's
  // segment, never relinked after the read.
  const TidNode* tid_nodes = nullptr;
  // The rows of two or more ranks, and the nodes of each rank.
  const BranchLayout* layout = nullptr;
  bool collects_tids = false;  // the patterns' tids are ever collected
  // Per top-level rank: 1 when a higher rank has exactly the same rows, so
  // that the rank's branch is absorbed into that one's and not mined.
  const uint8_t* absorbed = nullptr;
  // Where the run counts its branches and patterns; none: nowhere.
  MiningProgress* progress = nullptr;
  // The caller's stop flag, which every miner reads; none: no flag.
  const std::atomic<bool>* stop = nullptr;
};

#endif  // DAZIZER_MINE_MINING_INPUT_H_
