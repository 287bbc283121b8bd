// How far a run has got, for a caller that shows it from a thread of its
// own while the run goes on: the run only adds to these counters, and
// reading them costs it nothing.
#ifndef DAZIZER_PROGRESS_H_
#define DAZIZER_PROGRESS_H_

#include "mine/mining_progress.h"

namespace dazizer {

// The engine's own counters (mine/mining_progress.h): the branches of the
// run's tree, those mined so far, and the patterns reported.
using Progress = ::MiningProgress;

}  // namespace dazizer

#endif  // DAZIZER_PROGRESS_H_
