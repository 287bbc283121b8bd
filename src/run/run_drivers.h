// The two run drivers carry one mining job from the open files to the
// released storage: count, classify the ids, report the base pattern, then
// stop early, report the single frequent item, or run the mining stage.
#ifndef DAZIZER_RUN_RUN_DRIVERS_H_
#define DAZIZER_RUN_RUN_DRIVERS_H_

#include "run/run_state.h"

void RunTransactionMode(RunState& run);
void RunGraphMode(RunState& run);

// Ends the process with status -1 and a message naming the data file when
// the last pass stopped on a malformed number or a failing stream.
void ExitOnReadError(const RunState& run);

#endif  // DAZIZER_RUN_RUN_DRIVERS_H_
