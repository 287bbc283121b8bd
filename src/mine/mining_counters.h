// The counts a miner keeps as it mines: one record, summed over the
// workers and processes of a run, and handed whole to the run's
// statistics (the public header names it dazizer::Counters).
#ifndef DAZIZER_MINE_MINING_COUNTERS_H_
#define DAZIZER_MINE_MINING_COUNTERS_H_

#include <algorithm>
#include <cstdint>

struct MiningCounters {
  int64_t num_closed = 0;       // closed patterns counted
  int64_t num_bipartites = 0;   // patterns reported (both thresholds met)
  int32_t max_pattern_len = 0;  // longest pattern counted in `num_closed`
  int64_t num_mine_calls = 0;   // trees mined, the initial one included
  int64_t num_closure_checks = 0;
  int64_t num_closure_nodes = 0;  // nodes whose closure list was built
  double closure_seconds = 0;     // time in closure checks
};

// Adds what `from` counted to `into`; the longest pattern is the longer.
inline void AddCounters(MiningCounters& into, const MiningCounters& from) {
  into.num_closed += from.num_closed;
  into.num_bipartites += from.num_bipartites;
  into.max_pattern_len = std::max(into.max_pattern_len, from.max_pattern_len);
  into.num_mine_calls += from.num_mine_calls;
  into.num_closure_checks += from.num_closure_checks;
  into.num_closure_nodes += from.num_closure_nodes;
  into.closure_seconds += from.closure_seconds;
}

// Takes off what was counted by `before` (an earlier state of the same
// counters); the longest pattern stays.
inline void SubtractCounters(MiningCounters& from,
                             const MiningCounters& before) {
  from.num_closed -= before.num_closed;
  from.num_bipartites -= before.num_bipartites;
  from.num_mine_calls -= before.num_mine_calls;
  from.num_closure_checks -= before.num_closure_checks;
  from.num_closure_nodes -= before.num_closure_nodes;
  from.closure_seconds -= before.closure_seconds;
}

#endif  // DAZIZER_MINE_MINING_COUNTERS_H_
