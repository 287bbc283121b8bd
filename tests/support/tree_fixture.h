// A run state with the pools and work arrays of a mining stage, for tests
// that build trees by hand. Everything is given back when it goes away.
#ifndef DAZIZER_TESTS_SUPPORT_TREE_FIXTURE_H_
#define DAZIZER_TESTS_SUPPORT_TREE_FIXTURE_H_

#include <vector>

#include "run/memory_ledger.h"
#include "run/run_state.h"
#include "tree/closure_store.h"
#include "tree/header_pool.h"
#include "tree/node_pool.h"
#include "tree/tree_build.h"

struct TreeFixture {
  // A header of `ranks` entries (item r + 100, support 0) and room for
  // `rows` tids.
  TreeFixture(int ranks, int rows) : header(ranks) {
    run.num_rows = rows;
    run.num_frequent = ranks;
    run.header_size = ranks;
    run.max_row_len = ranks + 1;
    run.nmin_size = 1;
    run.nmin_sup = 1;
    run.row_ranks = ReserveArray<Rank>(run.ledger, ranks + 1, kBytesPerInt);
    run.rank_flags = ReserveArray<uint8_t>(run.ledger, ranks, kBytesPerFlag);
    std::fill(run.rank_flags, run.rank_flags + ranks, 0);
    run.below_counts = ReserveArray<Support>(run.ledger, ranks, kBytesPerInt);
    std::fill(run.below_counts, run.below_counts + ranks, 0);
    run.closure_sums = ReserveArray<Support>(run.ledger, ranks, kBytesPerInt);
    run.tid_nodes = ReserveArray<TidNode>(run.ledger, rows, kBytesPerTidNode);
    for (int t = 0; t < rows; ++t) {
      run.tid_nodes[t] = TidNode{t, kNoTid};
    }
    CreateClosureStore(run);
    CreateHeaderPool(run, ranks);
    CreateNodePool(run);
    for (int r = 0; r < ranks; ++r) {
      header[r] = HeaderEntry{r + 100, 0, nullptr, kNoTid, kNoTid, 0, 1};
    }
  }
  ~TreeFixture() {
    int ranks = static_cast<int>(header.size());
    DestroyNodePool(run);
    DestroyHeaderPool(run);
    DestroyClosureStore(run);
    ReleaseArray(run.ledger, run.tid_nodes, run.num_rows, kBytesPerTidNode);
    ReleaseArray(run.ledger, run.closure_sums, ranks, kBytesPerInt);
    ReleaseArray(run.ledger, run.below_counts, ranks, kBytesPerInt);
    ReleaseArray(run.ledger, run.rank_flags, ranks, kBytesPerFlag);
    ReleaseArray(run.ledger, run.row_ranks, ranks + 1, kBytesPerInt);
  }

  // Inserts one row of ranks (any order) with its tid at the last rank.
  void AddRow(std::vector<int> ranks, int tid) {
    std::copy(ranks.begin(), ranks.end(), run.row_ranks);
    SortRowRanks(run, static_cast<int>(ranks.size()));
    std::vector<int> sorted(run.row_ranks, run.row_ranks + ranks.size());
    for (int r : sorted) {
      ++header[r].support;
    }
    int n = static_cast<int>(sorted.size());
    InsertPath(run, root, header.data(), sorted.data(), n, n - 1, 1, tid, tid);
  }

  RunState run;
  std::vector<HeaderEntry> header;
  FPNode* root = nullptr;
};

#endif  // DAZIZER_TESTS_SUPPORT_TREE_FIXTURE_H_
