// The mining stage runs when two or more ids are frequent: it builds the
// top-level header and tree, runs the recursive miner once and gives back
// every piece of storage it reserved.
#ifndef DAZIZER_RUN_MINING_STAGE_H_
#define DAZIZER_RUN_MINING_STAGE_H_

#include <cstdint>

#include "run/run_state.h"

// What the driver's classification hands to the mining stage.
struct Classification {
  int32_t* counts;          // support per id; 0 for base and dropped ids
  int64_t counts_len;       // entries of `counts`
  Support largest_support;  // of the frequent ids
  Support smallest_support;
};

// Releases `counts`; in transaction mode it also closes the reader once the
// top-level tree is built.
void RunMiningStage(RunState& run, Classification& classes);

#endif  // DAZIZER_RUN_MINING_STAGE_H_
