// A miner with the pools and work arrays of a mining stage, for tests that
// build trees by hand. Everything is given back when it goes away.
#ifndef DAZIZER_TESTS_SUPPORT_TREE_FIXTURE_H_
#define DAZIZER_TESTS_SUPPORT_TREE_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/memory_ledger.h"
#include "mine/mining_context.h"
#include "output/pattern_sink.h"
#include "tree/node_pool.h"
#include "tree/tree_build.h"

struct TreeFixture {
  // A header of `ranks` entries (item r + 100, support 0), rows of up to
  // `ranks` values and room for `rows` tids, whose links start as
  // {t, kNoTid}. The thresholds are 1 and 1, and patterns are only counted.
  TreeFixture(int ranks, int rows) : header(ranks) {
    const bool reserved = StartMiner(miner, ledger, Thresholds{1, 1, false},
                                     CountingSink(), ranks + 1) &&
                          ReservePatternBuffers(miner, rows) &&
                          ReserveClosureArrays(miner, ranks) &&
                          ReserveRecursionArrays(miner) &&
                          CreateNodePool(miner.nodes, ledger);
    if (!reserved) {
      ADD_FAILURE() << "the fixture's storage could not be reserved";
    }
    // ReleaseMiner frees the tid links as the miner's own scratch.
    miner.tid_nodes = static_cast<TidNode*>(
        std::malloc(sizeof(TidNode) * static_cast<size_t>(std::max(rows, 1))));
    miner.tid_capacity = rows;
    for (int t = 0; t < rows; ++t) {
      miner.tid_nodes[t] = TidNode{t, kNoTid};
    }
    for (int r = 0; r < ranks; ++r) {
      header[r] = HeaderEntry{r + 100, 0, nullptr, kNoTid, kNoTid, 0, 1};
    }
  }
  ~TreeFixture() {
    int64_t closure_bytes = 0;
    int32_t node_pages = 0;
    ReleaseMiner(miner, &closure_bytes, &node_pages);
  }
  TreeFixture(const TreeFixture&) = delete;
  TreeFixture& operator=(const TreeFixture&) = delete;

  TreeTarget Target() { return TreeTarget{&miner.nodes, miner.tid_nodes}; }
  PathScratch Scratch() {
    return PathScratch{miner.path_ranks, miner.sort_flags,
                       &miner.group_scratch};
  }

  // Inserts one row of ranks (any order) with its tid at the last rank.
  void AddRow(std::vector<int> ranks, int tid) {
    const int n = static_cast<int>(ranks.size());
    std::copy(ranks.begin(), ranks.end(), miner.path_ranks);
    SortRanks(miner.sort_flags, miner.path_ranks, n,
              static_cast<int>(header.size()));
    std::vector<int> sorted(miner.path_ranks, miner.path_ranks + n);
    for (int r : sorted) {
      ++header[r].support;
    }
    InsertPath(Target(), root, header.data(), sorted.data(), n, n - 1, 1, tid,
               tid);
  }

  MemoryLedger ledger;
  MiningContext miner;
  std::vector<HeaderEntry> header;
  FPNode* root = nullptr;
};

#endif  // DAZIZER_TESTS_SUPPORT_TREE_FIXTURE_H_
