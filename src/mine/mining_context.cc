// A miner is set up in the steps of a run (pattern, report buffers, closure
// arrays, recursion arrays, branch storage), so that what the ledger books
// and when is the same whether one miner or several work on a tree.
#include "mine/mining_context.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Unbooked scratch beside the booked arrays: none when memory has run out.
template <typename T>
T* Scratch(MemoryLedger& ledger, int64_t count) {
  return static_cast<T*>(
      TryAlloc(ledger, static_cast<size_t>(count) * sizeof(T)));
}

}  // namespace

bool StartMiner(MiningContext& miner, MemoryLedger& ledger,
                const Thresholds& limits, const PatternSink& sink,
                int32_t max_row_len) {
  miner.ledger = &ledger;
  miner.limits = limits;
  miner.sink = sink;
  miner.prefix = ReserveArray<ItemId>(ledger, max_row_len, kBytesPerInt);
  miner.prefix_capacity = miner.prefix == nullptr ? 0 : max_row_len;
  miner.path_record.max_depth = max_row_len;
  miner.prefix_len = 0;
  return miner.prefix != nullptr;
}

bool ReservePatternBuffers(MiningContext& miner, int32_t largest_support) {
  MemoryLedger& ledger = *miner.ledger;
  const int32_t row_room = miner.prefix_capacity;
  miner.path_ranks = ReserveArray<Rank>(ledger, row_room, kBytesPerInt);
  miner.tid_buffer = ReserveArray<Tid>(ledger, largest_support, kBytesPerInt);
  miner.tid_buffer_size = miner.tid_buffer == nullptr ? 0 : largest_support;
  miner.closing_ranks = Scratch<Rank>(ledger, row_room);
  return miner.path_ranks != nullptr && miner.tid_buffer != nullptr &&
         miner.closing_ranks != nullptr;
}

bool ReserveClosureArrays(MiningContext& miner, int32_t num_ranks) {
  MemoryLedger& ledger = *miner.ledger;
  miner.num_ranks = num_ranks;
  miner.zeroed_sums = ReserveArray<Support>(ledger, num_ranks, kBytesPerInt);
  miner.closure_sums = ReserveArray<Support>(ledger, num_ranks, kBytesPerInt);
  if (miner.zeroed_sums == nullptr || miner.closure_sums == nullptr) {
    return false;
  }
  std::fill(miner.zeroed_sums, miner.zeroed_sums + num_ranks, 0);
  std::fill(miner.closure_sums, miner.closure_sums + num_ranks, 0);
  return CreateClosureStore(miner.closures, ledger);
}

bool ReserveRecursionArrays(MiningContext& miner) {
  MemoryLedger& ledger = *miner.ledger;
  const int32_t n = miner.num_ranks;
  miner.sort_flags = ReserveArray<uint8_t>(ledger, n, kBytesPerFlag);
  miner.prefix_counts = ReserveArray<int32_t>(ledger, n, kBytesPerInt);
  miner.candidates = ReserveArray<Candidate>(ledger, n, kBytesPerCandidate);
  miner.rank_map = Scratch<int32_t>(ledger, n);
  miner.rank_list = Scratch<Rank>(ledger, n);
  // A slot per rank holds a node pointer.
  const size_t slot_bytes =
      static_cast<size_t>(n) * sizeof(FPNode*);  // NOLINT(*sizeof-expression)
  miner.top_slots = static_cast<FPNode**>(TryAlloc(ledger, slot_bytes));
  if (miner.sort_flags == nullptr || miner.prefix_counts == nullptr ||
      miner.candidates == nullptr || miner.rank_map == nullptr ||
      miner.rank_list == nullptr || miner.top_slots == nullptr) {
    return false;
  }
  std::fill(miner.top_slots, miner.top_slots + n, nullptr);
  std::fill(miner.sort_flags, miner.sort_flags + n, 0);
  std::fill(miner.prefix_counts, miner.prefix_counts + n, 0);
  std::fill(miner.rank_map, miner.rank_map + n, -1);
  return CreateHeaderPool(miner.headers, ledger, n);
}

bool ReserveBranchStorage(MiningContext& miner, const NodePool& initial,
                          const HeaderEntry* top_header,
                          const uint8_t* absorbed) {
  MemoryLedger& ledger = *miner.ledger;
  const int32_t n = miner.num_ranks;
  if (!CreateNodePoolAfter(miner.nodes, ledger, initial)) {
    return false;
  }
  miner.tid_capacity = miner.tid_buffer_size;
  miner.tid_nodes = Scratch<TidNode>(ledger, miner.tid_capacity);
  miner.branch_tids = Scratch<Tid>(ledger, miner.tid_capacity);
  miner.top_view = Scratch<HeaderEntry>(ledger, n);
  if (miner.tid_nodes == nullptr || miner.branch_tids == nullptr ||
      miner.top_view == nullptr) {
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
  const int32_t n = miner.num_ranks;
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
  ReleaseArray(ledger, miner.candidates, n, kBytesPerCandidate);
  ReleaseArray(ledger, miner.prefix_counts, n, kBytesPerInt);
  ReleaseArray(ledger, miner.sort_flags, n, kBytesPerFlag);
  ReleaseArray(ledger, miner.closure_sums, n, kBytesPerInt);
  ReleaseArray(ledger, miner.zeroed_sums, n, kBytesPerInt);
  ReleaseArray(ledger, miner.tid_buffer, miner.tid_buffer_size, kBytesPerInt);
  ReleaseArray(ledger, miner.path_ranks, miner.prefix_capacity, kBytesPerInt);
  ReleaseArray(ledger, miner.prefix, miner.prefix_capacity, kBytesPerInt);
  std::free(miner.closing_ranks);
  FreePathRecord(miner.path_record);
  std::free(miner.candidate_keys);
  miner.candidate_keys = nullptr;
  FreeGroupScratch(miner.group_scratch);
  std::free(miner.rank_map);
  std::free(miner.rank_list);
  std::free(miner.top_slots);
  std::free(miner.tid_nodes);
  std::free(miner.top_view);
  std::free(miner.branch_nodes);
  std::free(static_cast<void*>(miner.branch_rows));
  std::free(miner.branch_laid_out);
  std::free(miner.branch_listed);
  std::free(miner.branch_order);
  std::free(miner.branch_tids);
  std::free(miner.branch_row_ranks);
  miner.closing_ranks = nullptr;
  miner.rank_map = nullptr;
  miner.rank_list = nullptr;
  miner.top_slots = nullptr;
  miner.tid_nodes = nullptr;
  miner.top_view = nullptr;
  miner.branch_nodes = nullptr;
  miner.branch_rows = nullptr;
  miner.branch_laid_out = nullptr;
  miner.branch_listed = nullptr;
  miner.branch_order = nullptr;
  miner.branch_tids = nullptr;
  miner.branch_row_ranks = nullptr;
  miner.branch_row_capacity = 0;
  return balanced;
}
