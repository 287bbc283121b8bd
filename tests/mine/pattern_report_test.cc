/*
 * Checks how ReportPattern counts patterns, filters them by the two thresholds and hands them to a
 * sink. Each test sets prefix_len to choose how much of one fixed prefix is the current pattern,
 * reports it with a support and tids, then reads the miner's counters. The first test writes to a
 * file through a PatternWriter, the second to a sink that refuses patterns once it is full.
 */
#include "mine/pattern_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/pattern_writer.h"
#include "support/binary_run.h"

namespace {

// A miner with thresholds of 2 and 2 whose prefix holds 5, 6, 7.
struct ReportingMiner {
  explicit ReportingMiner(const PatternSink& sink) {
    miner.limits = Thresholds{2, 2, false};
    miner.sink = sink;
    // Points into this same object, so a copied ReportingMiner would still refer to the original's
    // array.
    miner.prefix = prefix;
    miner.prefix_capacity = 3;
  }
  ItemId prefix[3] = {5, 6, 7};
  MiningContext miner;
};

TEST(ReportPatternTest, CountsEveryPatternAndWritesOnlyThoseMeetingBoth) {
  ScratchDir dir;
  std::string path = dir.File("patterns.txt");
  WriterOpen opened;
  PatternWriter* writer = OpenWriter(path.c_str(), &opened);
  ASSERT_NE(writer, nullptr);
  ReportingMiner reporting(FileSink(writer));
  MiningContext& miner = reporting.miner;
  int tids[2] = {3, 1};

  miner.prefix_len = 3;
  ReportPattern(miner, 1, tids);  // support below nmin_sup: counted only
  miner.prefix_len = 1;
  ReportPattern(miner, 2, tids);  // size below nmin_size: counted only
  miner.prefix_len = 2;
  ReportPattern(miner, 2, tids);
  ReportPattern(miner, 2, nullptr);  // no tids: all rows
  ASSERT_TRUE(CloseWriter(writer));
  EXPECT_EQ(miner.counters.num_closed, 4);
  EXPECT_EQ(miner.counters.num_bipartites, 2);
  // The 3 comes from the first call, whose support of 1 kept it out of the file: length is
  // recorded whatever the thresholds say.
  EXPECT_EQ(miner.counters.max_pattern_len, 3);
  EXPECT_FALSE(miner.failed);
  EXPECT_EQ(ReadFile(path), "2 5 6 \n2 3 1 \n2 5 6 \n2 0 1 \n");
}

// Takes patterns until `room` is used up, then fails.
struct LimitedSink {
  static bool Take(void* state, const ItemId* items, int32_t item_count,
                   const Tid*, int32_t) {
    auto& sink = *static_cast<LimitedSink*>(state);
    if (sink.taken.size() == sink.room) {
      return false;
    }
    sink.taken.emplace_back(items, items + item_count);
    return true;
  }
  size_t room;
  std::vector<std::vector<ItemId>> taken;
};

TEST(ReportPatternTest, AFailingSinkStopsAllCountingAndReporting) {
  LimitedSink limited{1, {}};
  ReportingMiner reporting(PatternSink{LimitedSink::Take, &limited});
  MiningContext& miner = reporting.miner;
  miner.prefix_len = 2;
  ReportPattern(miner, 2, nullptr);
  EXPECT_FALSE(miner.failed);
  ReportPattern(miner, 2, nullptr);  // the sink fails
  EXPECT_TRUE(miner.failed);
  EXPECT_EQ(miner.failure, MinerFailure::kSink);
  EXPECT_TRUE(MiningStopped(miner));
  miner.prefix_len = 3;
  ReportPattern(miner, 3, nullptr);
  // The refused second pattern is in both counts, while the third call adds nothing: its length of
  // 3 would have raised the maximum from 2.
  EXPECT_EQ(miner.counters.num_closed, 2);
  EXPECT_EQ(miner.counters.num_bipartites, 2);
  EXPECT_EQ(miner.counters.max_pattern_len, 2);
  EXPECT_EQ(limited.taken, (std::vector<std::vector<ItemId>>{{5, 6}}));
}

}  // namespace
