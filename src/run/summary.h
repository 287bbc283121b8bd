// The end of every completed run: the two count lines and the memory
// balance on standard output, and one line of statistics appended to
// "dazizer.sum.txt" in the working directory.
#ifndef DAZIZER_RUN_SUMMARY_H_
#define DAZIZER_RUN_SUMMARY_H_

#include <cstdio>

#include "run/run_state.h"

// Writes the statistics line, line end included, to `file`.
void WriteSummaryLine(const RunState& run, FILE* file);

void PrintSummary(const RunState& run);

#endif  // DAZIZER_RUN_SUMMARY_H_
