// Headers of hundreds of ranks, where the closure entries of an entry are
// read from its nodes' closure lists rather than swept rank by rank. The
// data are disjoint unions of small random blocks (no item or vertex is
// shared between blocks), so the closed patterns are those of the blocks,
// which the brute-force oracle finds block by block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/binary_run.h"
#include "support/oracle.h"
#include "support/random_data.h"

namespace {

constexpr int kBlocks = 40;

struct Thresholds {
  int nmin_sup;
  int nmin_size;
};
const Thresholds kThresholds[] = {{1, 1}, {2, 2}, {1, 3}, {3, 1}};

// Adds `by` to every value.
void Shift(std::vector<int>& values, int by) {
  for (int& v : values) {
    v += by;
  }
}

// Runs the binary and compares its counts and patterns with `expected`.
void ExpectRun(const Rows& rows, const char* data_type, Thresholds t,
               const std::vector<Pattern>& expected, bool canonical) {
  ScratchDir dir;
  WriteFile(dir.File("data.txt"), RenderDataFile(rows, 7));
  BinaryRun run =
      RunDazizer(dir.path, {"data.txt", data_type, std::to_string(t.nmin_sup),
                            std::to_string(t.nmin_size), "patterns.txt"});
  long num_closed = -1, num_bipartites = -1;
  ASSERT_TRUE(ParseCountLines(run.stdout_text, &num_closed, &num_bipartites))
      << run.stdout_text;
  EXPECT_EQ(num_bipartites, static_cast<long>(expected.size()));
  EXPECT_EQ(run.exit_status, static_cast<int>(expected.size() % 256));
  std::vector<Pattern> reported;
  std::string error;
  ASSERT_TRUE(
      ParsePatternFile(ReadFile(dir.File("patterns.txt")), &reported, &error))
      << error;
  if (canonical) {
    for (Pattern& pattern : reported) {
      pattern = CanonicalBiclique(pattern);
    }
  }
  EXPECT_EQ(DiffPatterns(expected, reported), "");
}

TEST(WideHeaderTest, UnionOfTransactionBlocks) {
  const TransactionShape block = {"block", 5, 9, 9, 450, false, false};
  for (Thresholds t : kThresholds) {
    SCOPED_TRACE("thresholds " + std::to_string(t.nmin_sup) + " " +
                 std::to_string(t.nmin_size));
    Rows rows;
    std::vector<Pattern> expected;
    for (int b = 0; b < kBlocks; ++b) {
      const int first_item = b * block.num_items;
      const int first_tid = static_cast<int>(rows.size());
      Rows block_rows = GenerateTransactions(block, 100 + b);
      for (Pattern p : ClosedItemsets(block_rows, t.nmin_sup, t.nmin_size)) {
        Shift(p.items, first_item);
        Shift(p.tids, first_tid);
        expected.push_back(p);
      }
      for (std::vector<int>& row : block_rows) {
        Shift(row, first_item);
        rows.push_back(row);
      }
    }
    ExpectRun(rows, "0", t, expected, false);
  }
}

TEST(WideHeaderTest, UnionOfGraphComponents) {
  const GraphShape block = {"block", 8, 12, 450, false, true};
  for (Thresholds t : kThresholds) {
    SCOPED_TRACE("thresholds " + std::to_string(t.nmin_sup) + " " +
                 std::to_string(t.nmin_size));
    Rows rows;
    std::vector<Pattern> expected;
    for (int b = 0; b < kBlocks; ++b) {
      const int first_vertex = static_cast<int>(rows.size());
      Rows component = GenerateGraph(block, 200 + b);
      for (Pattern p : MaximalBicliques(component, t.nmin_sup, t.nmin_size)) {
        Shift(p.items, first_vertex);
        Shift(p.tids, first_vertex);
        expected.push_back(CanonicalBiclique(p));
      }
      for (std::vector<int>& row : component) {
        Shift(row, first_vertex);
        rows.push_back(row);
      }
    }
    ExpectRun(rows, "1", t, expected, true);
  }
}

}  // namespace
