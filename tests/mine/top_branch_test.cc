// Miners that share one layout of the rows and split its top-level branches
// between them report, branch by branch, exactly what one miner reports.
// The two run in threads of their own at once, so a sanitizer run sees any
// state they would share.
#include "mine/top_branch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dazizer/dazizer.h"
#include "input/count_passes.h"
#include "mine/pattern_report.h"
#include "run/mining_stage.h"
#include "support/random_data.h"

namespace {

// Patterns in the order they were reported, each as its items then tids.
using Reported = std::vector<std::vector<int32_t>>;

bool Collect(void* state, const ItemId* items, int32_t item_count,
             const Tid* tids, int32_t tid_count) {
  auto& out = *static_cast<Reported*>(state);
  out.emplace_back(items, items + item_count);
  if (tids == nullptr) {
    std::vector<int32_t> all(static_cast<size_t>(tid_count));
    for (int32_t t = 0; t < tid_count; ++t) {
      all[static_cast<size_t>(t)] = t;
    }
    out.push_back(all);
  } else {
    out.emplace_back(tids, tids + tid_count);
  }
  return true;
}

struct Split {
  Reported first_patterns;   // the higher ranks, mined first in one run
  Reported second_patterns;  // the rest
  MiningCounters first;
  MiningCounters second;
  bool mined = false;  // two or more frequent items
};

// Mines `bytes` with two miners: one takes the branches from the top rank
// down to `split` (exclusive), the other the rest, both at once. The first
// copies only a few of a branch's rows into its block and reads the rest
// where they lie, the second copies them all: both ways report alike. So
// that rows can be read where they lie, they are laid out in 32 bits, as
// a layout with a branch larger than a miner's block is; one miner through
// the API, which they are compared with, reads short ones.
Split MineSplit(const std::string& bytes, bool graph, int32_t nmin_sup,
                int32_t nmin_size, double split_at) {
  Split result;
  if (graph && nmin_sup < nmin_size) {
    std::swap(nmin_sup, nmin_size);
  }
  const Thresholds limits{nmin_sup, nmin_size, graph};
  std::string text = bytes;
  TransactionReader* reader =
      OpenReaderOnStream(fmemopen(text.data(), text.size(), "r"));
  MemoryLedger ledger;
  CountFigures figures;
  Classification classes;
  AdjacencyFault fault;
  classes.counts_len =
      graph ? CountVertexSupports(*reader, ledger, nmin_size, &figures,
                                  &classes.counts, &fault)
            : CountItems(*reader, ledger, nmin_size, &figures, &classes.counts);
  MiningContext first;
  StartMiner(first, ledger, limits,
             PatternSink{Collect, &result.first_patterns}, figures.max_row_len);
  ClassifyIds(figures, nmin_sup, classes, first);
  if (first.prefix_len >= nmin_size) {
    ReportPattern(first, figures.num_rows, nullptr);
  }
  constexpr int64_t kFewRanks = 9;
  SharedTree shared;
  shared.max_copied_ranks = kFewRanks;
  MiningInput input;
  if (classes.num_frequent >= 2 &&
      first.prefix_len + classes.num_frequent >= nmin_size) {
    ReservePatternBuffers(first, classes.largest_support);
    EXPECT_TRUE(
        BuildSharedTree(*reader, figures, classes, first, shared, input));
    first.branch_row_ranks =
        static_cast<Rank*>(std::malloc(kFewRanks * sizeof(Rank)));
    first.branch_row_capacity = kFewRanks;
    MemoryLedger second_ledger;
    MiningContext second;
    EXPECT_TRUE(
        StartBranchMiner(second, second_ledger, input,
                         PatternSink{Collect, &result.second_patterns}));
    const Rank split =
        input.min_rank +
        static_cast<Rank>(split_at * (input.num_frequent - input.min_rank));
    std::thread high([&] {
      ++first.counters.num_mine_calls;
      for (Rank r = input.num_frequent - 1; r >= split; --r) {
        MineTopBranch(first, input, r);
      }
    });
    std::thread low([&] {
      for (Rank r = split - 1; r >= input.min_rank; --r) {
        MineTopBranch(second, input, r);
      }
    });
    high.join();
    low.join();
    result.mined = true;
    result.second = second.counters;
    int64_t bytes_unused;
    int32_t pages_unused;
    ReleaseMiner(second, &bytes_unused, &pages_unused);
    EXPECT_EQ(second_ledger.mem_current, 0);
  }
  result.first = first.counters;
  int64_t bytes_unused;
  int32_t pages_unused;
  ReleaseMiner(first, &bytes_unused, &pages_unused);
  if (result.mined) {
    ReleaseSharedTree(ledger, shared, classes.num_frequent, figures);
  }
  ReleaseArray(ledger, classes.counts, classes.counts_len, kBytesPerInt);
  CloseReader(reader);
  EXPECT_EQ(ledger.mem_current, 0);
  return result;
}

// One miner through the public API.
Reported MineWhole(const std::string& bytes, bool graph, int32_t nmin_sup,
                   int32_t nmin_size, dazizer::Statistics* stats) {
  Reported patterns;
  const dazizer::PatternSink sink{Collect, &patterns};
  dazizer::Options options;
  options.data_type = graph ? 1 : 0;
  options.nmin_sup = nmin_sup;
  options.nmin_size = nmin_size;
  Rows rows = ParseDataFile(bytes);
  std::vector<std::vector<int32_t>> values(rows.begin(), rows.end());
  dazizer::Result result = dazizer::MineRows(options, values, &sink);
  EXPECT_TRUE(result.ok()) << result.error;
  *stats = result.stats;
  return patterns;
}

// Returns how many of the splits had branches to split.
int ExpectSameAsOneMiner(const std::string& bytes, bool graph, int sup,
                         int size) {
  int mined = 0;
  dazizer::Statistics whole_stats;
  const Reported whole = MineWhole(bytes, graph, sup, size, &whole_stats);
  for (double split_at : {0.0, 0.3, 0.7, 1.0}) {
    SCOPED_TRACE("split at " + std::to_string(split_at));
    Split split = MineSplit(bytes, graph, sup, size, split_at);
    if (!split.mined) {
      continue;  // no branches: nothing to split
    }
    ++mined;
    Reported joined = split.first_patterns;
    joined.insert(joined.end(), split.second_patterns.begin(),
                  split.second_patterns.end());
    EXPECT_EQ(joined, whole);
    if (joined != whole) {
      return mined;
    }
    EXPECT_EQ(split.first.num_closed + split.second.num_closed,
              whole_stats.counters.num_closed);
    EXPECT_EQ(split.first.num_mine_calls + split.second.num_mine_calls,
              whole_stats.counters.num_mine_calls);
    EXPECT_EQ(split.first.num_closure_checks + split.second.num_closure_checks,
              whole_stats.counters.num_closure_checks);
    EXPECT_EQ(split.first.num_closure_nodes + split.second.num_closure_nodes,
              whole_stats.counters.num_closure_nodes);
  }
  return mined;
}

TEST(TopBranchTest, TwoMinersSplittingTransactionBranchesReportAsOne) {
  const TransactionShape shapes[] = {
      {"sparse", 6, 30, 10, 200, false, false},
      {"dense", 5, 20, 8, 650, true, true},
  };
  int mined = 0;
  for (const TransactionShape& shape : shapes) {
    for (std::uint64_t seed = 0; seed < 25; ++seed) {
      const std::string bytes =
          RenderDataFile(GenerateTransactions(shape, seed), seed);
      for (int sup : {1, 2}) {
        SCOPED_TRACE(std::string(shape.name) + " seed " + std::to_string(seed) +
                     " sup " + std::to_string(sup));
        mined += ExpectSameAsOneMiner(bytes, false, sup, 1);
      }
    }
  }
  EXPECT_GT(mined, 100);
}

TEST(TopBranchTest, TwoMinersSplittingBicliqueBranchesReportAsOne) {
  const GraphShape shapes[] = {
      {"random", 4, 16, 350, false, false},
      {"planted", 6, 16, 250, true, true},
  };
  int mined = 0;
  for (const GraphShape& shape : shapes) {
    for (std::uint64_t seed = 0; seed < 25; ++seed) {
      const std::string bytes =
          RenderDataFile(GenerateGraph(shape, seed), seed);
      for (int threshold : {1, 2}) {
        SCOPED_TRACE(std::string(shape.name) + " seed " + std::to_string(seed) +
                     " at " + std::to_string(threshold));
        mined += ExpectSameAsOneMiner(bytes, true, threshold, threshold);
      }
    }
  }
  EXPECT_GT(mined, 100);
}

}  // namespace
