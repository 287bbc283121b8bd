// One engine for both miners. For each entry, from the least frequent up,
// the pattern is extended by the entry's item and every item found in all
// of its rows (absorbed); a closure check decides whether a less frequent
// item lies in all of them too, in which case the branch holds no closed
// pattern. Graph mode adds a handful of tests (marked kGraph) that keep the
// item side of a biclique no larger than its tid side.
//
// Benchmark any change here (bench/run_bench.sh).
#include "mine/pattern_recursion.h"

#include <algorithm>

#include "mine/closure_check.h"
#include "mine/pattern_writer.h"
#include "mine/tid_collectors.h"
#include "tree/closure_store.h"
#include "tree/header_pool.h"
#include "tree/tree_build.h"

namespace {

template <bool kGraph>
void Enumerate(RunState& run, HeaderEntry* header, int32_t num_mined,
               int32_t num_closure, int32_t min_rank);

inline void PushItem(RunState& run, ItemId item) {
  run.prefix[run.prefix_len++] = item;
}

inline void ReportHeaderTids(RunState& run, const HeaderEntry& entry) {
  Support found =
      CollectHeaderTids(run, entry.support, entry, run.tid_buffer);
  ReportPattern(run, found, run.tid_buffer);
}

// The entry's rows are all in one node N (and maybe its own segment).
template <bool kGraph>
void MineSingleNode(RunState& run, HeaderEntry* header, Rank rank,
                    int32_t num_mined, int32_t header_len) {
  HeaderEntry& entry = header[rank];
  const FPNode* node = entry.nodes;
  // Rows holding the entry's item alone make its own pattern closed.
  if (node->count < entry.support && run.prefix_len >= run.nmin_size) {
    ReportHeaderTids(run, entry);
  }
  if (node->count < run.nmin_sup) {
    return;
  }
  // Every ancestor lies in all of N's rows.
  int32_t absorbed = 0;
  for (const FPNode* up = node->parent; up != nullptr; up = up->parent) {
    HeaderEntry& above = header[up->item];
    PushItem(run, above.item);
    if (above.support == node->count) {
      above.active = 0;
    }
    ++absorbed;
  }
  if (run.prefix_len >= run.nmin_size &&
      (!kGraph || run.prefix_len <= node->count)) {
    int32_t closing = CheckClosure(run, header, rank, node->count, num_mined,
                                   header_len);
    // With no ancestor and rows of its own, the pattern is the one above.
    if (closing == 0 && (absorbed > 0 || node->count == entry.support)) {
      Support found =
          CollectNodeTids(run, node->count, entry.nodes, run.tid_buffer);
      ReportPattern(run, found, run.tid_buffer);
    }
  }
  run.prefix_len -= absorbed;
}

// Candidates of equal support keep ascending rank, so every platform gives
// the same conditional headers and the same output.
inline bool CandidateGoesFirst(const Candidate& a, const Candidate& b) {
  if (a.support != b.support) {
    return a.support > b.support;
  }
  return a.index < b.index;
}

// Builds the conditional tree of the entry for its `num_candidates`
// extension candidates and `num_closure` closure entries, mines it, and
// gives back everything the deeper levels took.
template <bool kGraph>
void MineConditionalTree(RunState& run, HeaderEntry& entry,
                         int32_t num_candidates, int32_t num_closure) {
  const int32_t size = num_candidates + num_closure;
  HeaderEntry* new_header = TakeHeader(run, size);
  for (int32_t l = 0; l < size; ++l) {
    const Candidate& candidate = run.candidates[l];
    new_header[l] = HeaderEntry{candidate.item, candidate.support, nullptr,
                                kNoTid, kNoTid, 0, 1};
  }
  PoolMark mark = SavePoolMark(run);
  run.header_size = size;
  BuildConditionalTree(run, entry.nodes, new_header, run.sub_counts);
  for (int32_t l = 0; l < size; ++l) {
    run.sub_counts[run.candidates[l].index] = -1;  // all -1 again
  }
  Enumerate<kGraph>(run, new_header, num_candidates, num_closure,
                    std::max(0, run.nmin_size - run.prefix_len - 1));
  RewindToPoolMark(run, mark);
  ReleaseHeader(run, new_header, size);
}

// Ranks above or below an entry are swept one by one while they number at
// most this; beyond it the entry reads only the ranks on its paths or in
// its closure lists. Sweeping every rank for every entry makes a wide top
// level quadratic (youtube at 1 1 has 120,000 ranks), while on narrow
// headers the sweep is the cheaper (chess, 75 ranks, runs 3% fewer
// instructions with it).
constexpr int32_t kSweepLimit = 256;

inline bool IsClosureEntry(bool graph, const RunState& run,
                           const HeaderEntry& below, Support sum) {
  return sum >= run.nmin_sup && (!graph || sum > run.prefix_len) &&
         below.active == 1;
}

// Closure entries of the conditional header: less frequent items in
// enough of the entry's rows that may still show a deeper pattern not to be
// closed, ascending in rank, stored after the candidates and mapped in
// `sub_counts`; returns how many. Only ranks in the closure lists of the
// entry's nodes have sums.
template <bool kGraph>
int32_t TakeClosureEntries(RunState& run, const HeaderEntry* header,
                           Rank rank, int32_t header_len,
                           int32_t num_candidates) {
  Candidate* entries = run.candidates + num_candidates;
  const Support* closure_sums = run.closure_sums;
  int32_t taken = 0;
  if (header_len - rank <= kSweepLimit) {
    for (Rank r = rank + 1; r < header_len; ++r) {
      if (IsClosureEntry(kGraph, run, header[r], closure_sums[r])) {
        run.sub_counts[r] = num_candidates + taken;
        entries[taken++] = Candidate{header[r].item, r, 0};
      }
    }
    return taken;
  }
  uint8_t* seen = run.rank_flags;  // no tree is being built: all zero
  const HeaderEntry& entry = header[rank];
  for (const FPNode* node = entry.nodes; node != nullptr;
       node = node->next_same) {
    const int32_t* list = node->closure;
    for (int32_t c = 1; list != nullptr && c <= list[0]; ++c) {
      Rank r = list[c];
      if (seen[r] != 0) {
        continue;
      }
      seen[r] = 1;
      if (IsClosureEntry(kGraph, run, header[r], closure_sums[r])) {
        entries[taken++] = Candidate{header[r].item, r, 0};
      }
    }
  }
  for (const FPNode* node = entry.nodes; node != nullptr;
       node = node->next_same) {
    const int32_t* list = node->closure;
    for (int32_t c = 1; list != nullptr && c <= list[0]; ++c) {
      seen[list[c]] = 0;
    }
  }
  std::sort(entries, entries + taken,
            [](const Candidate& a, const Candidate& b) {
              return a.index < b.index;
            });
  for (int32_t l = 0; l < taken; ++l) {
    run.sub_counts[entries[l].index] = num_candidates + l;
  }
  return taken;
}

// The entry of `rank`, with its absorbed items in the prefix and its
// `num_candidates` extension candidates in `candidates`: closure check,
// report, and extension by one candidate or by a conditional tree.
template <bool kGraph>
void MineBranch(RunState& run, HeaderEntry* header, Rank rank,
                int32_t num_mined, int32_t num_closure,
                int32_t num_candidates) {
  HeaderEntry& entry = header[rank];
  const int32_t header_len = num_mined + num_closure;
  if (run.prefix_len + num_candidates < run.nmin_size) {
    return;
  }
  if (kGraph && run.prefix_len > entry.support) {
    return;
  }
  if (num_closure <= 0 && rank == num_mined - 1) {
    entry.closure_done = 1;  // nothing lies below the entry
  } else if (CheckClosure(run, header, rank, entry.support, num_mined,
                          header_len) != 0) {
    return;  // a less frequent item is in every row: nothing here is closed
  }
  if (run.prefix_len >= run.nmin_size) {
    ReportHeaderTids(run, entry);
  }
  if (kGraph && run.prefix_len >= entry.support) {
    return;  // the item side has caught up with the tid side
  }

  int32_t* sub_counts = run.sub_counts;
  Candidate* candidates = run.candidates;
  if (num_candidates > 1) {
    std::sort(candidates, candidates + num_candidates, CandidateGoesFirst);
    for (int32_t l = 0; l < num_candidates; ++l) {
      sub_counts[candidates[l].index] = l;
    }
  }
  if (num_candidates == 1) {
    const Candidate pair = candidates[0];
    PushItem(run, pair.item);
    if ((!kGraph || run.prefix_len <= pair.support) &&
        CheckPairClosure(run, entry.nodes, pair.support, pair.index,
                         header_len) == 0) {
      Support found = CollectPairTids(run, pair.index, pair.support,
                                      entry.nodes, run.tid_buffer);
      ReportPattern(run, found, run.tid_buffer);
    }
    --run.prefix_len;
  } else if (num_candidates >= 2) {
    int32_t closure_entries = TakeClosureEntries<kGraph>(
        run, header, rank, header_len, num_candidates);
    MineConditionalTree<kGraph>(run, entry, num_candidates, closure_entries);
  }
}

// The entry's rows lie in several nodes.
template <bool kGraph>
void MineSeveralNodes(RunState& run, HeaderEntry* header, Rank rank,
                      int32_t num_mined, int32_t num_closure) {
  HeaderEntry& entry = header[rank];
  // `sub_counts` is all -1 between entries. Few ranks above the entry are
  // zeroed and swept; many are not: then only the ranks on the entry's paths
  // are counted and visited, listed in `below_counts` (all zero outside
  // closure checks, and cleared again below) and sorted, as the scan must
  // go in ascending rank order.
  int32_t* sub_counts = run.sub_counts;
  Rank* counted = run.below_counts;
  int32_t num_counted = 0;
  const bool sweep = rank <= kSweepLimit;
  if (sweep) {
    std::fill(sub_counts, sub_counts + rank, 0);
    CountPrefixPaths(header, rank, sub_counts, nullptr);
  } else {
    num_counted = CountPrefixPaths(header, rank, sub_counts, counted);
    SortRanks(run.rank_flags, counted, num_counted, rank);
  }

  // Items in every row of the entry are absorbed; frequent ones become
  // extension candidates. `sub_counts` is reset on the way, ready to serve
  // as the rank map.
  int32_t absorbed = 0;
  int32_t num_candidates = 0;
  const int32_t visits = sweep ? rank : num_counted;
  for (int32_t c = 0; c < visits; ++c) {
    const Rank r = sweep ? c : counted[c];
    Support count = sub_counts[r];
    if (count == entry.support) {
      PushItem(run, header[r].item);
      ++absorbed;
      if (header[r].support == entry.support) {
        header[r].active = 0;
      }
    } else if (count >= run.nmin_sup && (!kGraph || count > run.prefix_len)) {
      run.candidates[num_candidates++] = Candidate{header[r].item, r, count};
    }
    sub_counts[r] = -1;
  }
  std::fill(counted, counted + num_counted, 0);
  MineBranch<kGraph>(run, header, rank, num_mined, num_closure,
                     num_candidates);
  run.prefix_len -= absorbed;
}

template <bool kGraph>
void Enumerate(RunState& run, HeaderEntry* header, int32_t num_mined,
               int32_t num_closure, int32_t min_rank) {
  ++run.num_mine_calls;
  const int32_t header_len = num_mined + num_closure;
  for (Rank rank = num_mined - 1; rank >= min_rank; --rank) {
    HeaderEntry& entry = header[rank];
    if (entry.active != 0) {
      if (kGraph && run.prefix_len == run.base_len) {
        run.branch_rank = rank;  // only at the top level
      }
      PushItem(run, entry.item);
      if (entry.nodes == nullptr) {
        if (run.prefix_len >= run.nmin_size &&
            (!kGraph || run.prefix_len <= entry.support)) {
          ReportHeaderTids(run, entry);
        }
      } else if (kGraph && run.prefix_len > entry.support) {
        // The item side would outgrow the tid side.
      } else if (entry.nodes->next_same == nullptr) {
        MineSingleNode<kGraph>(run, header, rank, num_mined, header_len);
      } else {
        MineSeveralNodes<kGraph>(run, header, rank, num_mined, num_closure);
      }
      --run.prefix_len;
    }
    // So that each node of the next rank holds the tids of all its rows.
    if (rank > 0 && entry.nodes != nullptr) {
      PushTidsToParents(run, entry.nodes);
    }
  }
}

}  // namespace

void EnumerateClosed(RunState& run, HeaderEntry* header, int32_t num_mined,
                     int32_t num_closure, int32_t min_rank) {
  Enumerate<false>(run, header, num_mined, num_closure, min_rank);
}

void EnumerateBicliques(RunState& run, HeaderEntry* header, int32_t num_mined,
                        int32_t num_closure, int32_t min_rank) {
  Enumerate<true>(run, header, num_mined, num_closure, min_rank);
}
