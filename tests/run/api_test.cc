// The public API in process: patterns into a caller's sink, rows held in
// memory, and every failure coming back as a result, never as the end of
// the process, with all storage given back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "dazizer/dazizer.h"
#include "support/binary_run.h"
#include "support/oracle.h"
#include "support/random_data.h"

namespace {

using Collected = std::vector<Pattern>;

// Sink callback for the tests that compare whole results: `state` is the Collected vector named in
// the PatternSink. The arrays are copied into a Pattern of the test's own, and returning true
// keeps the run going.
bool Collect(void* state, const int32_t* items, int32_t item_count,
             const int32_t* tids, int32_t tid_count) {
  Pattern pattern{std::vector<int>(items, items + item_count),
                  std::vector<int>(tids, tids + tid_count)};
  // Sorting items and tids makes two patterns equal whenever their contents are, whatever order
  // the run gave them in.
  std::sort(pattern.items.begin(), pattern.items.end());
  std::sort(pattern.tids.begin(), pattern.tids.end());
  static_cast<Collected*>(state)->push_back(pattern);
  return true;
}

// Sets the two thresholds and leaves the other options at their defaults; callers adjust the
// returned copy.
dazizer::Options TransactionOptions(int sup, int size) {
  dazizer::Options options;
  options.nmin_sup = sup;
  options.nmin_size = size;
  return options;
}

// Checks 60 random row sets at supports 1, 2 and 3 against the oracle. The trace names the seed
// and support, which are enough to rebuild a failing case.
TEST(ApiTest, MinesRowsInMemoryIntoASinkAsTheOracleDoes) {
  const TransactionShape shape{"mixed", 1, 16, 9, 450, true, true};
  for (std::uint64_t seed = 0; seed < 60; ++seed) {
    const Rows rows = GenerateTransactions(shape, seed);
    for (int sup : {1, 2, 3}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " sup " +
                   std::to_string(sup));
      Collected got;
      const dazizer::PatternSink sink{Collect, &got};
      const dazizer::Result result =
          dazizer::MineRows(TransactionOptions(sup, 1), rows, &sink);
      ASSERT_TRUE(result.ok()) << result.error;
      // Delivery order is not under test here, so the patterns are sorted. The oracle's list is
      // compared as returned, so it must come in ascending order with sorted items and tids.
      std::sort(got.begin(), got.end());
      const std::vector<Pattern> expected = ClosedItemsets(rows, sup, 1);
      ASSERT_EQ(got, expected) << DiffPatterns(expected, got);
      EXPECT_EQ(result.stats.counters.num_bipartites,
                static_cast<int64_t>(expected.size()));
      EXPECT_EQ(result.stats.mem_current, 0);
    }
  }
}

TEST(ApiTest, MinesAFileAsItsRowsAndWritesThePatternFile) {
  ScratchDir dir;
  // These rows and the text written below must stay the same data, as the test compares the two
  // ways of reading it. A tid is a row's position, counted from 0.
  const Rows rows = {{3, 2, 4}, {1, 2, 4}, {3, 1}, {3, 1}, {4, 3}, {3, 4, 1}};
  WriteFile(dir.File("rows.dat"), "3 2 4\n1 2 4\n3 1\n3 1\n4 3\n3 4 1\n");
  dazizer::Options options = TransactionOptions(2, 2);
  options.data_filename = dir.File("rows.dat");
  options.output_filename = dir.File("patterns.txt");
  const dazizer::Result from_file = dazizer::Mine(options, nullptr);
  ASSERT_TRUE(from_file.ok()) << from_file.error;
  // Each pattern takes two lines, each led by its count: the items, then the tids. "2 2 4" and "2
  // 1 0" say that items 2 and 4 occur together in rows 1 and 0. The comparison is byte for byte,
  // so it also fixes the order of patterns and tids.
  EXPECT_EQ(ReadFile(dir.File("patterns.txt")),
            "2 2 4 \n2 1 0 \n2 1 4 \n2 1 5 \n2 1 3 \n3 2 3 5 \n2 4 3 \n"
            "3 4 0 5 \n");
  Collected from_memory;
  const dazizer::PatternSink sink{Collect, &from_memory};
  const dazizer::Result in_memory = dazizer::MineRows(options, rows, &sink);
  EXPECT_EQ(from_memory.size(), 4u);
  EXPECT_EQ(dazizer::SummaryLine(options, in_memory.stats).substr(0, 20),
            dazizer::SummaryLine(options, from_file.stats).substr(0, 20));
  // Equal closure checks show that both inputs led to the same search, beyond giving the same
  // number of patterns.
  EXPECT_EQ(in_memory.stats.counters.num_closure_checks,
            from_file.stats.counters.num_closure_checks);
}

TEST(ApiTest, FailuresComeBackAsMessages) {
  ScratchDir dir;
  dazizer::Options options = TransactionOptions(1, 1);
  options.data_filename = dir.File("missing.dat");
  EXPECT_EQ(dazizer::Mine(options, nullptr).error,
            "Error: cannot open file " + dir.File("missing.dat") + " for read");
  // The value lies above the int32 range, and the message must name its row, counted from 0.
  WriteFile(dir.File("big.dat"), "1 99999999999\n");
  options.data_filename = dir.File("big.dat");
  EXPECT_EQ(
      dazizer::Mine(options, nullptr).error,
      "Error: number too large in file " + dir.File("big.dat") + ", row 0");
  // The data file is still the bad one, so an error about the output path shows that the pattern
  // file is opened before row 0 is parsed.
  options.data_filename = dir.File("big.dat");
  options.output_filename = dir.path;  // a directory cannot be created
  EXPECT_EQ(dazizer::Mine(options, nullptr).error,
            "Error: cannot open file " + dir.path + " for write");
}

// A sink that gives up after `left` patterns.
bool TakeSome(void* state, const int32_t*, int32_t, const int32_t*, int32_t) {
  int& left = *static_cast<int*>(state);
  // The decrement comes first, so with `left` at 3 the calls return true, true, false: the third
  // pattern is the refused one.
  return --left > 0;
}

TEST(ApiTest, ASinkThatFailsStopsTheRun) {
  const Rows rows =
      GenerateTransactions({"dense", 12, 12, 8, 600, false, false}, 3);
  const dazizer::Result all =
      dazizer::MineRows(TransactionOptions(1, 1), rows, nullptr);
  // The full run must have well over three patterns, or stopping at the third would prove nothing.
  ASSERT_GT(all.stats.counters.num_bipartites, 10);
  int left = 3;
  const dazizer::PatternSink sink{TakeSome, &left};
  const dazizer::Result stopped =
      dazizer::MineRows(TransactionOptions(1, 1), rows, &sink);
  EXPECT_EQ(stopped.error, "Error: pattern sink failed");
  // The refused pattern is counted too: two accepted and one refused make 3.
  EXPECT_EQ(stopped.stats.counters.num_bipartites, 3);
  EXPECT_EQ(stopped.stats.mem_current, 0);
}

// The stage times are parts of the run, one after another: none is
// negative and together they fit in the call, with one worker or several,
// into a sink or into a pattern file.
TEST(ApiTest, StageTimesArePartsOfTheRun) {
  ScratchDir dir;
  const Rows rows =
      GenerateTransactions({"mixed", 1, 16, 9, 450, true, true}, 7);
  for (int threads : {1, 3}) {
    for (bool to_sink : {true, false}) {
      SCOPED_TRACE("threads " + std::to_string(threads) +
                   (to_sink ? " sink" : " file"));
      dazizer::Options options = TransactionOptions(2, 1);
      options.threads = threads;
      options.output_filename = to_sink ? "" : dir.File("out.txt");
      Collected got;
      const dazizer::PatternSink sink{Collect, &got};
      const auto from = std::chrono::steady_clock::now();
      const dazizer::Result result =
          dazizer::MineRows(options, rows, to_sink ? &sink : nullptr);
      // The clock is read right after the call returns, before any checks, so `call` encloses the
      // run and little else.
      const double call =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - from)
              .count();
      ASSERT_TRUE(result.ok()) << result.error;
      const dazizer::StageSeconds& s = result.stats.stages;
      // Single stages may measure as zero, so only negative values fail here.
      for (double part :
           {s.count, s.rows, s.layout, s.setup, s.mine, s.write}) {
        EXPECT_GE(part, 0);
      }
      EXPECT_GT(s.mine, 0) << "every run of these rows mines";
      // The sum fits only if stages are wall-clock spans that do not overlap; adding up the time
      // of three workers could exceed the call.
      EXPECT_LE(s.count + s.rows + s.layout + s.setup + s.mine + s.write, call);
    }
  }
}

}  // namespace
