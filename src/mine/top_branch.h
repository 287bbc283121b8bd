// The top-level branches, one per rank. The laid-out rows and the header
// are shared and never changed: a miner mines a branch through copies of
// the rank's nodes, whose segments it fills with every row through them in
// the order the one-branch-after-another mining would have pushed them up,
// so that any miner can mine any branch, in any order, and report what one
// miner mining all of them in turn reports.
#ifndef DAZIZER_MINE_TOP_BRANCH_H_
#define DAZIZER_MINE_TOP_BRANCH_H_

#include <cstdint>

#include "mine/branch_layout.h"
#include "mine/mining_context.h"
#include "mine/mining_input.h"

// What decides whether mining a top-level entry turns a more frequent one
// inactive: the items of every row, the thresholds and the lowest rank
// mined.
struct AbsorbRules {
  int32_t base_len = 0;
  Support nmin_sup = 0;
  Rank min_rank = 0;
  bool graph = false;
};

// Marks in `absorbed` the ranks of `top_header` whose branches the mining
// of a higher rank turns inactive, exactly as one miner mining the branches
// in turn would: the ranks with the rows of a higher rank's single node, or
// with exactly the rows of a higher rank of several nodes. Their branches
// are never mined, and no branch needs another's flags.
void FindAbsorbedRanks(const HeaderEntry* top_header, int32_t num_frequent,
                       const BranchLayout& layout, const AbsorbRules& rules,
                       uint8_t* absorbed);

// As FindAbsorbedRanks, on the ranks [low, high) alone, with `absorbed`
// zero there beforehand. A rank marks only ranks of its own support, so
// ranges that hold whole runs of equal support can be read at the same
// time and give the marks of the whole.
void FindAbsorbedRanksIn(const HeaderEntry* top_header,
                         const BranchLayout& layout, const AbsorbRules& rules,
                         Rank low, Rank high, uint8_t* absorbed);

// Sets up a further miner for `input`, with storage of its own booked in
// `ledger` and patterns going to `sink`. False when memory has run out;
// release it with ReleaseMiner either way.
bool StartBranchMiner(MiningContext& miner, MemoryLedger& ledger,
                      const MiningInput& input, const PatternSink& sink);

// Mines the branch of the top-level `rank`.
void MineTopBranch(MiningContext& miner, const MiningInput& input, Rank rank);

// Counts one more top-level branch mined, and `patterns` more reported, in
// the input's progress, if any.
void CountBranchDone(const MiningInput& input, int64_t patterns);

// Mines every top-level branch in turn, from the least frequent rank up,
// and counts the top level as one mine call.
void MineTopLevel(MiningContext& miner, const MiningInput& input);

#endif  // DAZIZER_MINE_TOP_BRANCH_H_
