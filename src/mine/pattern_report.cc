/*
 * Counts a closed pattern, then offers it to the sink if it meets both thresholds; a sink that
 * returns false fails the miner, and the early return then turns away later reports.
 */
#include "mine/pattern_report.h"

void ReportPattern(MiningContext& miner, Support support, const Tid* tids) {
  if (miner.failed || miner.pieces.quiet) {
    return;
  }
  MiningCounters& counters = miner.counters;
  ++counters.num_closed;
  if (miner.prefix_len > counters.max_pattern_len) {
    counters.max_pattern_len = miner.prefix_len;
  }
  if (miner.prefix_len >= miner.limits.nmin_size &&
      support >= miner.limits.nmin_sup) {
    ++counters.num_bipartites;
    const PatternSink& sink = miner.sink;
    if (sink.take != nullptr &&
        !sink.take(sink.state, miner.prefix, miner.prefix_len, tids, support)) {
      FailMiner(miner, MinerFailure::kSink);
    }
  }
}
