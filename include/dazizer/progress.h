// How far a run has got, for a caller that shows it from a thread of its
// own while the run goes on: the run only adds to these counters, and
// reading them costs it nothing.
#ifndef DAZIZER_PROGRESS_H_
#define DAZIZER_PROGRESS_H_

#include <atomic>
#include <cstdint>

namespace dazizer {

struct Progress {
  // Top-level branches of the run's tree, and those mined so far; the
  // total is set when mining starts, 0 before.
  std::atomic<int64_t> branches_total{0};
  std::atomic<int64_t> branches_done{0};
  // Patterns reported so far, as of the last branch that ended.
  std::atomic<int64_t> patterns{0};
};

}  // namespace dazizer

#endif  // DAZIZER_PROGRESS_H_
