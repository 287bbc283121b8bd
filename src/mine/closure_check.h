// Closure checks: does a rank after the current entry (higher rank, less
// frequent) occur in every row of the entry? Then no pattern of the entry's
// branch is closed. The answer is kept per node as a closure list, the ranks
// below the node found in every row through it, so later checks of the level
// read a node's list instead of walking its subtree again.
//
// The closure-list invariant: a node's `closure` is none or the ascending
// ranks that lie in every row through the node and rank after it; it is
// final once the header entry of the node's rank has `closure_done` set,
// and only then may another check read it instead of the subtree.
// Rewinding the pools abandons the lists of the abandoned trees.
#ifndef DAZIZER_MINE_CLOSURE_CHECK_H_
#define DAZIZER_MINE_CLOSURE_CHECK_H_

#include <cstdint>

#include "mine/mining_context.h"

// Builds the closure lists of the nodes of `rank` whose rows all continue
// to a child, and tells whether some rank after `rank` lies in all the
// entry's rows, `target` of them. Needs SubtreeSums all zero, and leaves
// it so. `*num_listed` receives how many ranks the lists of the rank's
// nodes hold together. When a list cannot be stored the miner fails and
// the answer is not to be used.
bool CheckClosure(MiningContext& miner, HeaderEntry* header, Rank rank,
                  Support target, int32_t num_mined, int64_t* num_listed);

// For the pattern extended by `rank`: whether some rank after the entry of
// `first` lies in the closure list of every node under `rank` (their
// counts reach `target`); false when one such node has no list. With
// `rows`, the list is one array of nodes, the k-th one's path read from
// rows[k] (see VisitRanksAbove) instead of its parents. Needs
// `closure_sums` all zero, and leaves them so.
bool CheckPairClosure(MiningContext& miner, const FPNode* first,
                      const Rank* const* rows, Support target, Rank rank,
                      int32_t header_len);

#endif  // DAZIZER_MINE_CLOSURE_CHECK_H_
