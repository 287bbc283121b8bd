// Every closed pattern passes through ReportPattern, which counts it and,
// when it meets both thresholds, hands it to the miner's sink.
#ifndef DAZIZER_MINE_PATTERN_REPORT_H_
#define DAZIZER_MINE_PATTERN_REPORT_H_

#include "mine/mining_context.h"

// Counts the pattern in `prefix` in `num_closed` and `max_pattern_len`;
// when it has `nmin_size` items and `nmin_sup` rows, also in
// `num_bipartites`, and gives it to the sink. tids may be none: all rows.
// Once the miner has failed, and in a piece before its own rank, nothing is
// counted or given.
void ReportPattern(MiningContext& miner, Support support, const Tid* tids);

#endif  // DAZIZER_MINE_PATTERN_REPORT_H_
