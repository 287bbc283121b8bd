// The recursive miner. Each call mines one tree through its header and
// calls itself for the conditional tree of every entry that passes its
// closure check and keeps two or more extension candidates. Transaction
// data gives every closed itemset; graph data every maximal biclique with
// its item side no larger than its tid side.
#ifndef DAZIZER_MINE_PATTERN_RECURSION_H_
#define DAZIZER_MINE_PATTERN_RECURSION_H_

#include <cstdint>

#include "mine/mining_context.h"

// Mines the entry of `rank` of the miner's view of the top-level header,
// all `num_frequent` ranks of which are mined: the view's entry holds the
// miner's copies of the rank's nodes, whose segments hold every row through
// them. Does nothing for an inactive entry.
void MineTopEntry(MiningContext& miner, HeaderEntry* top_view, Rank rank,
                  int32_t num_frequent);

#endif  // DAZIZER_MINE_PATTERN_RECURSION_H_
