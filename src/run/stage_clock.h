// Wall time of a run's stages (dazizer::StageSeconds): a fine monotonic
// clock, as a stage of a small file takes well under the millisecond of
// base/clock.h. Read a handful of times a run, never on a hot path.
#ifndef DAZIZER_RUN_STAGE_CLOCK_H_
#define DAZIZER_RUN_STAGE_CLOCK_H_

#include <chrono>

using StageTime = std::chrono::steady_clock::time_point;

inline StageTime StageNow() { return std::chrono::steady_clock::now(); }

inline double StageSecondsBetween(StageTime from, StageTime to) {
  return std::chrono::duration<double>(to - from).count();
}

#endif  // DAZIZER_RUN_STAGE_CLOCK_H_
