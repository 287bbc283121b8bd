// The progress of a long run on a terminal: once the run has lasted a
// second, one line on standard error, rewritten a few times a second,
// shows the share of the top-level branches mined, the patterns reported
// and the time so far; it is cleared when the run ends. A thread of its own
// reads the run's counters, so the run itself never looks at a clock for it.
#ifndef DAZIZER_RUN_PROGRESS_LINE_H_
#define DAZIZER_RUN_PROGRESS_LINE_H_

#include "dazizer/progress.h"

struct ProgressLine;

// None when standard error is not a terminal, or no thread could be
// started: then nothing is shown.
ProgressLine* StartProgressLine(const dazizer::Progress* progress);
// Stops the thread, clears the line and frees it; takes none.
void StopProgressLine(ProgressLine* line);

#endif  // DAZIZER_RUN_PROGRESS_LINE_H_
