// The absorbed ranks found on several threads are those one thread finds,
// byte for byte: on rows with many twins (absorbed ranks) and long runs of
// equal support cut across the pieces, with and without a lowest rank.
#include "parallel/absorbed_in_parallel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "input/count_passes.h"
#include "run/mining_stage.h"
#include "support/random_data.h"

namespace {

// Rows over `base` items of a few supports, each row a random handful;
// every third item has a twin (an item in exactly its rows) and every
// fifth one of the twins a third item with it.
std::string TwinRows(int rows, int base, uint64_t seed) {
  SplitMix64 random(seed);
  std::string text;
  for (int t = 0; t < rows; ++t) {
    std::vector<int> items;
    for (int i = 0; i < base; ++i) {
      // Few distinct chances: many items share a support.
      if (random.Chance(20 + 10 * (i % 4))) {
        items.push_back(i);
        if (i % 3 == 0) {
          items.push_back(base + i);
          if (i % 15 == 0) {
            items.push_back(2 * base + i);
          }
        }
      }
    }
    for (const int item : items) {
      text += std::to_string(item) + ' ';
    }
    text += '\n';
  }
  return text;
}

struct Case {
  int rows;
  int base;
  int nmin_sup;
  int nmin_size;
  uint64_t seed;
};

TEST(AbsorbedInParallelTest, MarksAreThoseOfOneThread) {
  const Case cases[] = {
      {300, 900, 1, 1, 1},
      {300, 900, 2, 3, 2},
      {120, 2000, 1, 6, 3},
      {500, 800, 4, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    std::string text = TwinRows(c.rows, c.base, c.seed);
    TransactionReader* reader =
        OpenReaderOnStream(fmemopen(text.data(), text.size(), "r"));
    ASSERT_NE(reader, nullptr);
    MemoryLedger ledger;
    CountFigures figures;
    Classification classes;
    classes.counts_len =
        CountItems(*reader, ledger, c.nmin_size, &figures, &classes.counts);
    MiningContext miner;
    ASSERT_TRUE(StartMiner(miner, ledger,
                           Thresholds{c.nmin_sup, c.nmin_size, false},
                           CountingSink(), figures.max_row_len));
    ClassifyIds(figures, c.nmin_sup, classes, miner);
    ASSERT_TRUE(ReservePatternBuffers(miner, classes.largest_support));
    SharedTree shared;  // one thread: the marks to match
    MiningInput input;
    ASSERT_TRUE(
        BuildSharedTree(*reader, figures, classes, miner, shared, input));
    const int32_t n = input.num_frequent;
    // Pieces enough to share, and twins enough to mark.
    ASSERT_GT(n, 1000);
    int absorbed = 0;
    for (Rank r = 0; r < n; ++r) {
      absorbed += shared.absorbed[r];
    }
    EXPECT_GT(absorbed, 50);
    const AbsorbRules rules{miner.base_len, miner.limits.nmin_sup,
                            input.min_rank, false};
    for (const int32_t workers : {2, 3, 15}) {
      SCOPED_TRACE(std::to_string(workers) + " workers");
      std::vector<uint8_t> marks(static_cast<size_t>(n), 7);
      EXPECT_TRUE(FindAbsorbedRanksWithWorkers(shared.header, n, shared.layout,
                                               rules, LayoutWorkers{workers},
                                               marks.data()));
      for (Rank r = 0; r < n; ++r) {
        ASSERT_EQ(marks[static_cast<size_t>(r)], shared.absorbed[r])
            << "rank " << r;
      }
    }
    int64_t closure_bytes = 0;
    int32_t node_pages = 0;
    ReleaseMiner(miner, &closure_bytes, &node_pages);
    ReleaseSharedTree(ledger, shared, classes.num_frequent, figures);
    ReleaseArray(ledger, classes.counts, classes.counts_len, kBytesPerInt);
    CloseReader(reader);
  }
}

}  // namespace
