// Mining the branches of one initial tree with several workers. Each
// worker has a miner of its own (the first is the run's own); the
// top-level branches are handed out in the order one miner mines them, and
// once all have started, a branch still being mined hands the ranks of its
// first conditional tree that it has not reached to idle workers, as
// pieces. The pattern file receives every piece's patterns in the
// one-miner order, and the counters sum to those of one miner.
#ifndef DAZIZER_PARALLEL_PARALLEL_MINING_H_
#define DAZIZER_PARALLEL_PARALLEL_MINING_H_

#include <cstdint>
#include <string>

#include "dazizer/progress.h"
#include "mine/mining_context.h"
#include "mine/mining_input.h"
#include "output/pattern_writer.h"

struct ParallelPlan {
  int32_t workers = 2;
  // The pattern file, every byte before the mining stage already handed to
  // its stream; none: patterns are only counted.
  PatternWriter* writer = nullptr;
  std::string spill_dir;   // where pieces waiting their turn may spill
  bool any_order = false;  // the file is the null device
  dazizer::Progress* progress = nullptr;  // where the run counts its branches
  int64_t held_bound = 0;  // bytes of waiting pieces kept in memory
  // Tests: ranks are handed on whenever some are left, not only to idle
  // workers, so that every run takes the paths of cut branches.
  bool split_eagerly = false;
};

// What the further workers add to the run's figures.
struct ParallelFigures {
  double ledger_peak = 0;     // sum of the further workers' ledger peaks
  double ledger_current = 0;  // left booked by them: 0 when sound
  int64_t closure_bytes = 0;
  int32_t closure_page_slots = 0;
  int32_t node_pages = 0;  // node pages beyond the initial tree's
  bool pages_balanced = true;
};

// Mines every top-level branch of `input`; `main` is the first worker, and
// gets every worker's counters and the first failure. Its sink is set
// aside while the workers write.
void MineInParallel(MiningContext& main, const MiningInput& input,
                    const ParallelPlan& plan, ParallelFigures* figures);

#endif  // DAZIZER_PARALLEL_PARALLEL_MINING_H_
