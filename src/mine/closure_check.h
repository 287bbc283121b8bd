// Closure checks: does a rank below the current entry (less frequent)
// occur in every row of the entry? Then no pattern of the entry's branch is
// closed. The answer is kept per node as a closure list, the ranks below
// the node found in every row through it, so later checks of the level
// read a node's list instead of walking its subtree again.
#ifndef DAZIZER_MINE_CLOSURE_CHECK_H_
#define DAZIZER_MINE_CLOSURE_CHECK_H_

#include <cstdint>

#include "run/run_state.h"

// Builds the closure lists of the nodes of `rank` whose rows all continue
// below them, sums them per rank into `closure_sums`, and returns the
// number of ranks below `rank` whose sum reaches `target`. Needs
// `below_counts` all zero, and leaves it so; uses `row_ranks` as scratch.
int32_t CheckClosure(RunState& run, HeaderEntry* header, Rank rank,
                     Support target, int32_t num_mined, int32_t header_len);

// For the pattern extended by `rank`: the number of ranks below the entry
// of `first` that lie in the closure list of every node under `rank`;
// 0 when one such node has no list.
int32_t CheckPairClosure(RunState& run, const FPNode* first, Support target,
                         Rank rank, int32_t header_len);

#endif  // DAZIZER_MINE_CLOSURE_CHECK_H_
