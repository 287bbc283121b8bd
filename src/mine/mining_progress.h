// How far a run has got, counted by its miners for a caller that shows it
// from a thread of its own while the run goes on: the run only adds to
// these counters, and reading them costs it nothing. The public header
// dazizer/progress.h gives it to callers as dazizer::Progress.
#ifndef DAZIZER_MINE_MINING_PROGRESS_H_
#define DAZIZER_MINE_MINING_PROGRESS_H_

#include <atomic>
#include <cstdint>

struct MiningProgress {
  // Top-level branches of the run's tree, and those mined so far; the
  // total is set when mining starts, 0 before.
  std::atomic<int64_t> branches_total{0};
  std::atomic<int64_t> branches_done{0};
  // Patterns reported so far, as of the last branch that ended.
  std::atomic<int64_t> patterns{0};
};

#endif  // DAZIZER_MINE_MINING_PROGRESS_H_
