// Benchmark any change here: closure checks dominate dense runs
// (bench/run_bench.sh on chess and mushroom).
#include "mine/closure_check.h"

#include <algorithm>

#include "run/clock.h"
#include "tree/closure_store.h"

namespace {

// Counts every rank of the subtree below `node`, descending only through
// nodes where no rows end.
void AddSubtreeCounts(Support* below_counts, const FPNode* node) {
  for (const FPNode* child = node->child; child != nullptr;
       child = child->sibling) {
    below_counts[child->item] += child->count;
    if (child->pass_count == child->count) {
      AddSubtreeCounts(below_counts, child);
    }
  }
}

// As AddSubtreeCounts, but a child whose rank's closure lists are final
// contributes its list instead of its subtree. Where rows end at a child,
// no rank below it can be in all rows, so its subtree is not visited.
void AddSubtreeCountsWithClosures(Support* below_counts, const FPNode* node,
                                  const HeaderEntry* header,
                                  int32_t num_mined) {
  for (const FPNode* child = node->child; child != nullptr;
       child = child->sibling) {
    below_counts[child->item] += child->count;
    if (child->pass_count != child->count) {
      continue;
    }
    if (child->item >= num_mined) {
      AddSubtreeCounts(below_counts, child);
    } else if (header[child->item].closure_done == 0) {
      AddSubtreeCountsWithClosures(below_counts, child, header, num_mined);
    } else if (child->closure != nullptr) {
      const int32_t* list = child->closure;
      for (int32_t c = 1; c <= list[0]; ++c) {
        below_counts[list[c]] += child->count;
      }
    }
  }
}

int32_t CountRanksReaching(const Support* sums, Rank from, int32_t to,
                           Support target) {
  int32_t reached = 0;
  for (Rank r = from; r < to; ++r) {
    reached += sums[r] == target;
  }
  return reached;
}

}  // namespace

int32_t CheckClosure(RunState& run, HeaderEntry* header, Rank rank,
                     Support target, int32_t num_mined, int32_t header_len) {
  TimeStamp start = Now();
  ++run.num_closure_checks;
  header[rank].closure_done = 1;
  Support* closure_sums = run.closure_sums;
  Support* below_counts = run.below_counts;
  std::fill(closure_sums, closure_sums + header_len, 0);
  for (FPNode* node = header[rank].nodes; node != nullptr;
       node = node->next_same) {
    if (node->pass_count != node->count) {
      continue;
    }
    std::fill(below_counts, below_counts + header_len, 0);
    ++run.num_closure_nodes;
    AddSubtreeCountsWithClosures(below_counts, node, header, num_mined);
    int32_t listed = 0;
    for (Rank r = rank + 1; r < header_len; ++r) {
      if (below_counts[r] == node->count) {
        closure_sums[r] += node->count;
        ++listed;
      }
    }
    if (listed == 0) {
      continue;
    }
    int32_t* list = AllocClosureList(run, listed);
    list[0] = listed;
    int32_t out = 1;
    for (Rank r = rank + 1; out <= listed; ++r) {
      if (below_counts[r] == node->count) {
        list[out++] = r;
      }
    }
    node->closure = list;
  }
  int32_t reached =
      CountRanksReaching(closure_sums, rank + 1, header_len, target);
  run.closure_seconds += ElapsedSeconds(start, Now());
  return reached;
}

int32_t CheckPairClosure(RunState& run, const FPNode* first, Support target,
                         Rank rank, int32_t header_len) {
  Support* closure_sums = run.closure_sums;
  std::fill(closure_sums, closure_sums + header_len, 0);
  for (const FPNode* node = first; node != nullptr; node = node->next_same) {
    const FPNode* up = node->parent;
    while (up != nullptr && up->item != rank) {
      up = up->parent;
    }
    if (up == nullptr) {
      continue;
    }
    if (node->closure == nullptr) {
      return 0;
    }
    const int32_t* list = node->closure;
    for (int32_t c = 1; c <= list[0]; ++c) {
      closure_sums[list[c]] += node->count;
    }
  }
  return CountRanksReaching(closure_sums, first->item + 1, header_len, target);
}
