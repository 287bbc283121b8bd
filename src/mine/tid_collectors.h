// The tid collectors gather a pattern's tids from tree segments into an
// output array for `ReportPattern`, applying the size and support
// thresholds and, for graphs, the rule that reports a square biclique only
// from the branch of its highest-ranked vertex. They never write more than
// `tid_buffer_size` tids; a tree that holds more yields the inconsistency
// notice instead.
#ifndef DAZIZER_MINE_TID_COLLECTORS_H_
#define DAZIZER_MINE_TID_COLLECTORS_H_

#include <cstdint>

#include "mine/mining_context.h"

// The segments of every node of the list from `first`.
int32_t CollectNodeTids(MiningContext& miner, Support support,
                        const FPNode* first, Tid* out);
// The segments of the nodes of the list that have `rank` among their
// ancestors; with `rows`, the k-th node's path is read from rows[k] (see
// VisitRanksAbove) instead of its parents.
int32_t CollectPairTids(MiningContext& miner, Rank rank, Support support,
                        const FPNode* first, const Rank* const* rows, Tid* out);
// The entry's own segment, then the segments of its nodes.
int32_t CollectHeaderTids(MiningContext& miner, Support support,
                          const HeaderEntry& entry, Tid* out);

#endif  // DAZIZER_MINE_TID_COLLECTORS_H_
