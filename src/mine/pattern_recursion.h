// The recursive miners. Each call mines one tree through its header and
// calls itself for the conditional tree of every entry that passes its
// closure check and keeps two or more extension candidates.
#ifndef DAZIZER_MINE_PATTERN_RECURSION_H_
#define DAZIZER_MINE_PATTERN_RECURSION_H_

#include <cstdint>

#include "run/run_state.h"

// Ranks 0 .. num_mined - 1 of `header` are mined, in descending support;
// the `num_closure` ranks after them are closure entries, only looked at by
// the closure checks. Ranks below `min_rank` cannot reach `nmin_size` items
// and are not mined.
//
// Transaction data: every closed itemset of the tree's database.
void EnumerateClosed(RunState& run, HeaderEntry* header, int32_t num_mined,
                     int32_t num_closure, int32_t min_rank);
// Graph data: every maximal biclique, item side no larger than tid side.
void EnumerateBicliques(RunState& run, HeaderEntry* header, int32_t num_mined,
                        int32_t num_closure, int32_t min_rank);

#endif  // DAZIZER_MINE_PATTERN_RECURSION_H_
