#include "run/mining_stage.h"

#include <algorithm>

#include "input/transaction_reader.h"
#include "mine/pattern_recursion.h"
#include "run/memory_ledger.h"
#include "run/run_drivers.h"
#include "tree/closure_store.h"
#include "tree/header_pool.h"
#include "tree/node_pool.h"
#include "tree/tree_build.h"

namespace {

// Support descending, then item id descending: a total order.
bool HeaderEntryGoesFirst(const HeaderEntry& a, const HeaderEntry& b) {
  if (a.support != b.support) {
    return a.support > b.support;
  }
  return a.item > b.item;
}

// The frequent ids in ascending order, then sorted into ranks.
void FillTopHeader(RunState& run, HeaderEntry* header,
                   const Classification& classes) {
  run.num_frequent = 0;
  for (ItemId id = 0; id < run.num_items; ++id) {
    Support support = classes.counts[id];
    if (support >= run.nmin_sup && support < run.num_rows) {
      header[run.num_frequent++] =
          HeaderEntry{id, support, nullptr, kNoTid, kNoTid, 0, 1};
    }
  }
  // Graph mode keeps vertex order when every support is the same.
  bool sort = run.data_type == 0 ||
              classes.largest_support > classes.smallest_support;
  if (sort) {
    std::sort(header, header + run.num_frequent, HeaderEntryGoesFirst);
  }
}

}  // namespace

void RunMiningStage(RunState& run, Classification& classes) {
  const int32_t n = run.num_frequent;
  MemoryLedger& ledger = run.ledger;
  run.below_counts = ReserveArray<Support>(ledger, n, kBytesPerInt);
  std::fill(run.below_counts, run.below_counts + n, 0);
  run.closure_sums = ReserveArray<Support>(ledger, n, kBytesPerInt);
  CreateClosureStore(run);
  // The header pool is still empty, so this is a block of its own.
  HeaderEntry* header = TakeHeader(run, n);

  FillTopHeader(run, header, classes);
  run.top_header = header;
  ReleaseArray(ledger, classes.counts, classes.counts_len, kBytesPerInt);

  run.item_rank = ReserveArray<Rank>(ledger, run.num_items, kBytesPerInt);
  std::fill(run.item_rank, run.item_rank + run.num_items, -1);
  for (Rank r = 0; r < n; ++r) {
    run.item_rank[header[r].item] = r;
  }
  run.rank_flags = ReserveArray<uint8_t>(ledger, n, kBytesPerFlag);
  std::fill(run.rank_flags, run.rank_flags + n, 0);
  CreateHeaderPool(run, n);
  CreateNodePool(run);
  run.tid_nodes = ReserveArray<TidNode>(ledger, run.num_rows, kBytesPerTidNode);
  run.header_size = n;

  BuildInitialTree(run, header, run.item_rank);
  ExitOnReadError(run);
  run.tree_bytes_built = NodePoolBytes(run);
  if (run.data_type == 0) {
    CloseReader(run.reader);
    run.reader = nullptr;
  }
  run.sub_counts = ReserveArray<int32_t>(ledger, n, kBytesPerInt);
  std::fill(run.sub_counts, run.sub_counts + n, -1);
  run.candidates = ReserveArray<Candidate>(ledger, n, kBytesPerCandidate);

  int32_t min_rank = std::max(0, run.nmin_size - run.base_len - 1);
  if (run.data_type == 0) {
    EnumerateClosed(run, header, n, 0, min_rank);
  } else {
    EnumerateBicliques(run, header, n, 0, min_rank);
  }
  run.tree_bytes_final = NodePoolBytes(run);

  ReleaseArray(ledger, run.sub_counts, n, kBytesPerInt);
  ReleaseArray(ledger, run.candidates, n, kBytesPerCandidate);
  ReleaseArray(ledger, run.tid_nodes, run.num_rows, kBytesPerTidNode);
  ReleaseArray(ledger, run.item_rank, run.num_items, kBytesPerInt);
  ReleaseHeader(run, header, n);
  run.top_header = nullptr;
  ReleaseArray(ledger, run.rank_flags, n, kBytesPerFlag);
  DestroyHeaderPool(run);
  DestroyNodePool(run);
  run.closure_bytes = DestroyClosureStore(run);
  ReleaseArray(ledger, run.below_counts, n, kBytesPerInt);
  ReleaseArray(ledger, run.closure_sums, n, kBytesPerInt);
}
