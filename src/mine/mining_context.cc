// A miner is set up in the steps of a run (pattern, report buffers, closure
// arrays, recursion arrays, branch storage), so that what the ledger books
// and when is the same whether one miner or several work on a tree.
#include "mine/mining_context.h"

#include <algorithm>
#include <cstdlib>
#include <type_traits>

namespace {

// The steps of a run in which a miner's arrays are reserved; kGrown ones
// are grown by the branches that need them, and only given back here.
enum class Phase : uint8_t {
  kPattern,
  kReport,
  kClosure,
  kRecursion,
  kBranch,
  kGrown,
};

// Every array of a miner, once, in the order of reservation: `visit(phase,
// array, length, bytes_each)`, with the bytes booked per entry, 0 for
// unbooked scratch beside the booked arrays. The one list that reserving
// and giving back read, so that a new array is named in one place. The
// lengths are read from the miner when visited.
template <typename Visit>
void VisitArrays(MiningContext& miner, Visit visit) {
  const int32_t n = miner.num_ranks;
  const int32_t row_room = miner.prefix_capacity;
  visit(Phase::kPattern, miner.prefix, row_room, kBytesPerInt);
  visit(Phase::kReport, miner.path_ranks, row_room, kBytesPerInt);
  visit(Phase::kReport, miner.tid_buffer, miner.tid_buffer_size, kBytesPerInt);
  visit(Phase::kReport, miner.closing_ranks, row_room, 0);
  visit(Phase::kClosure, miner.zeroed_sums, n, kBytesPerInt);
  visit(Phase::kClosure, miner.closure_sums, n, kBytesPerInt);
  visit(Phase::kRecursion, miner.sort_flags, n, kBytesPerFlag);
  visit(Phase::kRecursion, miner.prefix_counts, n, kBytesPerInt);
  visit(Phase::kRecursion, miner.candidates, n, kBytesPerCandidate);
  visit(Phase::kRecursion, miner.rank_map, n, 0);
  visit(Phase::kRecursion, miner.rank_list, n, 0);
  visit(Phase::kRecursion, miner.top_slots, n, 0);
  visit(Phase::kBranch, miner.tid_nodes, miner.tid_capacity, 0);
  visit(Phase::kBranch, miner.branch_tids, miner.tid_capacity, 0);
  visit(Phase::kBranch, miner.top_view, n, 0);
  visit(Phase::kGrown, miner.candidate_keys, 0, 0);
  visit(Phase::kGrown, miner.branch_nodes, 0, 0);
  visit(Phase::kGrown, miner.branch_rows, 0, 0);
  visit(Phase::kGrown, miner.branch_laid_out, 0, 0);
  visit(Phase::kGrown, miner.branch_listed, 0, 0);
  visit(Phase::kGrown, miner.branch_order, 0, 0);
  visit(Phase::kGrown, miner.branch_row_ranks, 0, 0);
}

// Reserves the arrays of `phase`, each tried even when one before failed;
// false when any could not be had.
bool ReserveArrays(MiningContext& miner, Phase phase) {
  MemoryLedger& ledger = *miner.ledger;
  bool all = true;
  VisitArrays(miner, [&ledger, &all, phase](Phase of, auto*& array,
                                            int64_t length, double bytes_each) {
    if (of != phase) {
      return;
    }
    using Entry = std::remove_reference_t<decltype(*array)>;
    // As ReserveArray, which books it, for the unbooked scratch too; the
    // slots hold node pointers.
    const size_t bytes = static_cast<size_t>(length) *
                         sizeof(Entry);  // NOLINT(*sizeof-expression)
    array = static_cast<Entry*>(TryAlloc(ledger, bytes));
    if (array != nullptr && bytes_each > 0) {
      AccountReserve(ledger, static_cast<double>(length) * bytes_each);
    }
    all = all && array != nullptr;
  });
  return all;
}

}  // namespace

bool StartMiner(MiningContext& miner, MemoryLedger& ledger,
                const Thresholds& limits, const PatternSink& sink,
                int32_t max_row_len) {
  miner.ledger = &ledger;
  miner.limits = limits;
  miner.sink = sink;
  miner.prefix_capacity = max_row_len;
  const bool reserved = ReserveArrays(miner, Phase::kPattern);
  miner.prefix_capacity = reserved ? max_row_len : 0;
  miner.path_record.max_depth = max_row_len;
  miner.prefix_len = 0;
  return reserved;
}

bool ReservePatternBuffers(MiningContext& miner, int32_t largest_support) {
  miner.tid_buffer_size = largest_support;
  const bool reserved = ReserveArrays(miner, Phase::kReport);
  if (miner.tid_buffer == nullptr) {
    miner.tid_buffer_size = 0;
  }
  return reserved;
}

bool ReserveClosureArrays(MiningContext& miner, int32_t num_ranks) {
  miner.num_ranks = num_ranks;
  if (!ReserveArrays(miner, Phase::kClosure)) {
    return false;
  }
  std::fill(miner.zeroed_sums, miner.zeroed_sums + num_ranks, 0);
  std::fill(miner.closure_sums, miner.closure_sums + num_ranks, 0);
  return CreateClosureStore(miner.closures, *miner.ledger);
}

bool ReserveRecursionArrays(MiningContext& miner) {
  const int32_t n = miner.num_ranks;
  if (!ReserveArrays(miner, Phase::kRecursion)) {
    return false;
  }
  std::fill(miner.top_slots, miner.top_slots + n, nullptr);
  std::fill(miner.sort_flags, miner.sort_flags + n, 0);
  std::fill(miner.prefix_counts, miner.prefix_counts + n, 0);
  std::fill(miner.rank_map, miner.rank_map + n, -1);
  return CreateHeaderPool(miner.headers, *miner.ledger, n);
}

bool ReserveBranchStorage(MiningContext& miner, const NodePool& initial,
                          const HeaderEntry* top_header,
                          const uint8_t* absorbed) {
  const int32_t n = miner.num_ranks;
  if (!CreateNodePoolAfter(miner.nodes, *miner.ledger, initial)) {
    return false;
  }
  miner.tid_capacity = miner.tid_buffer_size;
  if (!ReserveArrays(miner, Phase::kBranch)) {
    return false;
  }
  for (Rank r = 0; r < n; ++r) {
    HeaderEntry& view = miner.top_view[r];
    view = top_header[r];
    view.active = absorbed[r] != 0 ? 0 : 1;
    view.closure_done = 0;
  }
  return true;
}

bool ReleaseMiner(MiningContext& miner, int64_t* closure_bytes,
                  int32_t* node_pages) {
  *closure_bytes = 0;
  *node_pages = 0;
  if (miner.ledger == nullptr) {
    return true;  // never started
  }
  MemoryLedger& ledger = *miner.ledger;
  bool balanced = true;
  if (miner.nodes.first_page != nullptr) {
    *node_pages = NodePoolPages(miner.nodes);
    balanced = DestroyNodePool(miner.nodes);
  }
  if (miner.closures.ledger != nullptr) {
    *closure_bytes = DestroyClosureStore(miner.closures);
  }
  if (miner.headers.ledger != nullptr) {
    DestroyHeaderPool(miner.headers);
  }
  VisitArrays(miner, [&ledger](Phase /*phase*/, auto*& array, int64_t length,
                               double bytes_each) {
    if (bytes_each > 0) {
      ReleaseArray(ledger, array, length, bytes_each);
    } else {
      std::free(static_cast<void*>(array));
    }
    array = nullptr;
  });
  FreePathRecord(miner.path_record);
  FreeGroupScratch(miner.group_scratch);
  miner.branch_row_capacity = 0;
  return balanced;
}
