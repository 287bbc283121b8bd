// Ids far above the size of the file: the patterns name them as they are,
// and the run's memory follows the data, not the ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dazizer/dazizer.h"
#include "support/binary_run.h"
#include "support/oracle.h"
#include "support/random_data.h"

namespace {

// A run of tiny data books a few KB; an array indexed by a far id, GB.
constexpr double kSmallPeak = 1 << 20;

// The patterns in the order reported, items in the order added.
using Reported = std::vector<Pattern>;

// Sink callback handed to the miner: `state` is the Reported list the test put beside it in the
// PatternSink, so that list must outlive the mining call.
bool Collect(void* state, const int32_t* items, int32_t item_count,
             const int32_t* tids, int32_t tid_count) {
  // Items and tids are copied into vectors of their own, so a stored pattern does not depend on
  // the miner's arrays after this call. Their order is left untouched, because the spread-id test
  // compares it.
  static_cast<Reported*>(state)->push_back(
      Pattern{std::vector<int>(items, items + item_count),
              std::vector<int>(tids, tids + tid_count)});
  return true;
}

// Takes the list by value, so the caller's copy keeps the order in which the patterns were
// reported.
std::vector<Pattern> Sorted(Reported patterns) {
  for (Pattern& p : patterns) {
    std::sort(p.items.begin(), p.items.end());
    std::sort(p.tids.begin(), p.tids.end());
  }
  // This has to follow the sorting inside each pattern: patterns compare by their contents, so
  // sorting the list first would leave an order that depends on how the items were reported.
  std::sort(patterns.begin(), patterns.end());
  return patterns;
}

// The name "data" appears in the expected error texts ("graph data lists neighbour"), so changing
// it breaks them. MineRows gets its rows in memory; the test that reads a file sets the path
// afterwards.
dazizer::Options OptionsFor(int32_t data_type, int32_t sup, int32_t size) {
  dazizer::Options options;
  options.data_filename = "data";
  options.data_type = data_type;
  options.nmin_sup = sup;
  options.nmin_size = size;
  return options;
}

TEST(FarIdsTest, TinyTransactionFilesMineAsTheOracle) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t sup;
    int32_t size;
  };
  // 2147483646 is one below the largest 32-bit signed value. In "one frequent far id", support 2
  // leaves only 2000000000, which is in rows 0 and 1, while 1, 2 and 3 are in one row each; the
  // single pattern is that id with tids 0 and 1.
  const Case cases[] = {
      {"one far id", "2000000000\n", 1, 1},
      {"far and near", "5 2000000000 7\n5 2000000000\n", 1, 1},
      {"far id repeated in a row", "2000000000 3 2000000000\n3 2000000000\n", 1,
       1},
      {"far ids in every row", "7 2000000000 1999999999\n2000000000 7\n", 1, 1},
      {"several far ids",
       "1999999999 2000000000 4\n2147483646 4\n"
       "2000000000 2147483646 1999999999\n4 2000000000\n",
       1, 1},
      {"one frequent far id", "2000000000 1\n2000000000 2\n3\n", 2, 1},
      {"far id of short rows only", "2000000000\n1 2\n1 2 2000000000\n", 1, 2},
      {"far ids apart from the base", "9 2000000000\n9 2100000000\n9\n", 1, 1},
      {"largest id", "2147483646 2147483645\n2147483646\n", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir.File("data"), c.bytes);
    dazizer::Options options = OptionsFor(0, c.sup, c.size);
    options.data_filename = dir.File("data");
    Reported got;
    const dazizer::PatternSink sink{Collect, &got};
    const dazizer::Result result = dazizer::Mine(options, &sink);
    ASSERT_TRUE(result.ok()) << result.error;
    // The oracle works from the same bytes, so the expected patterns are computed rather than
    // written out for each case. Its result is compared as returned, which relies on it being in
    // the order Sorted gives.
    const std::vector<Pattern> expected =
        ClosedItemsets(ParseDataFile(c.bytes), c.sup, c.size);
    EXPECT_EQ(Sorted(got), expected) << DiffPatterns(expected, Sorted(got));
    EXPECT_LT(result.stats.mem_peak, kSmallPeak);
    // The memory booked during the run must all be given back by the time the result is returned.
    EXPECT_EQ(result.stats.mem_current, 0);
  }
}

// The pattern file of far ids is that of small ids in the same order, with
// the ids replaced.
TEST(FarIdsTest, PatternFileNamesTheFarIds) {
  ScratchDir dir;
  // Id 8 is in all three rows and twice in the last, yet the row counts once: 5 and 8 together
  // have tids 0, 1 and 2. Putting 2000000000 in place of 8 keeps it the largest id, so the order
  // of the ids does not change.
  WriteFile(dir.File("near"), "5 8 7\n5 8\n1 8 8 5\n");
  WriteFile(dir.File("far"),
            "5 2000000000 7\n5 2000000000\n1 2000000000 2000000000 5\n");
  const BinaryRun near = RunDazizer(dir.path, {"near", "0", "1", "1", "n.p"});
  const BinaryRun far = RunDazizer(dir.path, {"far", "0", "1", "1", "f.p"});
  EXPECT_EQ(far.stdout_text, near.stdout_text);
  EXPECT_EQ(far.exit_status, near.exit_status);
  EXPECT_EQ(ReadFile(dir.File("n.p")),
            "2 5 8 \n3 0 1 2 \n3 5 8 1 \n1 2 \n3 5 8 7 \n1 0 \n");
  EXPECT_EQ(ReadFile(dir.File("f.p")),
            "2 5 2000000000 \n3 0 1 2 \n3 5 2000000000 1 \n1 2 \n"
            "3 5 2000000000 7 \n1 0 \n");
}

// Both thresholds are set to `sup`. In "short row", vertex 1 has one neighbour where two are
// needed, and the graph is still refused: a row too short to yield a pattern is checked as well.
TEST(FarIdsTest, GraphsWithAFarNeighbourWithoutARowAreRefused) {
  struct Case {
    const char* name;
    Rows rows;
    int32_t sup;
    const char* message;
  };
  const Case cases[] = {
      {"long row",
       {{1}, {2000000000}},
       1,
       "Error: vertex 1 of graph data lists neighbour 2000000000, but the "
       "graph has only 2 rows"},
      {"short row",
       {{1, 2}, {2000000000}, {0}},
       2,
       "Error: vertex 1 of graph data lists neighbour 2000000000, but the "
       "graph has only 3 rows"},
      {"the largest is named",
       {{1999999999}, {2000000000, 0}},
       1,
       "Error: vertex 1 of graph data lists neighbour 2000000000, but the "
       "graph has only 2 rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reported got;
    const dazizer::PatternSink sink{Collect, &got};
    const dazizer::Result result =
        dazizer::MineRows(OptionsFor(1, c.sup, c.sup), c.rows, &sink);
    EXPECT_EQ(result.error, c.message);
    // The sink must not have been called: the refusal comes before the first pattern.
    EXPECT_TRUE(got.empty());
    EXPECT_LT(result.stats.mem_peak, kSmallPeak);
  }
}

// More rows than the floor, the first naming a vertex far beyond the data
// read by then: the bicliques of the two-vertex graph, renumbered.
TEST(FarIdsTest, SoundGraphWithAFarVertexMinesItsBicliques) {
  constexpr int32_t kFar = 1100000;
  // Vertices without an edge keep an empty row, since a vertex is its row's index; the row at kFar
  // must exist for the neighbour named by row 0 to be in range.
  Rows rows(kFar + 1);
  rows[0] = {kFar};
  rows[1] = {2};
  rows[2] = {1};
  rows[kFar] = {0};
  // The same two edges, 0 to 3 and 1 to 2, with vertex 3 standing for kFar. The oracle can then
  // work on four rows instead of 1100001.
  const Rows compact = {{3}, {2}, {1}, {0}};
  const auto renumber = [](int v) { return v == 3 ? kFar : v; };
  std::vector<Pattern> expected;
  for (Pattern p : MaximalBicliques(compact, 1, 1)) {
    std::transform(p.items.begin(), p.items.end(), p.items.begin(), renumber);
    std::transform(p.tids.begin(), p.tids.end(), p.tids.begin(), renumber);
    // Expected and reported patterns both go through CanonicalBiclique after renumbering, so that
    // they are compared in one form. Both lists are sorted again afterwards, as that step may
    // change their order.
    expected.push_back(CanonicalBiclique(p));
  }
  std::sort(expected.begin(), expected.end());
  Reported got;
  const dazizer::PatternSink sink{Collect, &got};
  const dazizer::Result result =
      dazizer::MineRows(OptionsFor(1, 1, 1), rows, &sink);
  ASSERT_TRUE(result.ok()) << result.error;
  std::vector<Pattern> canonical;
  for (const Pattern& p : Sorted(got)) {
    canonical.push_back(CanonicalBiclique(p));
  }
  std::sort(canonical.begin(), canonical.end());
  EXPECT_EQ(canonical, expected) << DiffPatterns(expected, canonical);
}

// Random data, its ids spread out in the same order (some or all of them
// far): the same patterns in the same order, ids renumbered, and the same
// figures of the search.
TEST(FarIdsTest, SpreadIdsGiveTheCompactPatternsRenumbered) {
  const TransactionShape shapes[] = {
      {"dense", 1, 40, 12, 500, true, false},
      {"wide", 1, 16, 9, 400, true, true},
  };
  for (const TransactionShape& shape : shapes) {
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
      SCOPED_TRACE(std::string(shape.name) + " seed " + std::to_string(seed));
      const Rows compact = GenerateTransactions(shape, seed);
      // The set visits the ids in ascending order, which makes `place` the rank of an id among
      // those in use.
      std::set<int> ids;
      for (const auto& row : compact) {
        ids.insert(row.begin(), row.end());
      }
      // The smallest `near` ids stay; the others go far, 1000 apart.
      const int near = static_cast<int>(seed % 4);
      std::map<int, int> spread;
      int place = 0;
      for (const int id : ids) {
        // With `near` 2 and ids 1, 4, 6 and 9, the first two stay, 6 becomes 1500002000 and 9
        // becomes 1500003000. The mapping keeps the ids in ascending order, which the comparison
        // of unsorted results below depends on.
        spread[id] = place < near ? id : 1500000000 + 1000 * place;
        ++place;
      }
      Rows far = compact;
      for (auto& row : far) {
        for (int& v : row) {
          // Each value is already a key, because the set was filled from these same rows; for a
          // missing key, operator[] would quietly insert 0.
          v = spread[v];
        }
      }
      for (const int32_t sup : {1, 2}) {
        for (const int32_t size : {1, 2}) {
          Reported want;
          const dazizer::PatternSink want_sink{Collect, &want};
          const dazizer::Result compact_result =
              dazizer::MineRows(OptionsFor(0, sup, size), compact, &want_sink);
          Reported got;
          const dazizer::PatternSink got_sink{Collect, &got};
          const dazizer::Result far_result =
              dazizer::MineRows(OptionsFor(0, sup, size), far, &got_sink);
          ASSERT_TRUE(far_result.ok()) << far_result.error;
          // Only items are renumbered: tids are row numbers, and both inputs have the same rows in
          // the same order.
          for (Pattern& p : want) {
            for (int& v : p.items) {
              v = spread[v];
            }
          }
          // Compared without Sorted, so the sequence of the patterns and the order of items and
          // tids within each must match too.
          ASSERT_EQ(got, want);
          const dazizer::Statistics& a = compact_result.stats;
          const dazizer::Statistics& b = far_result.stats;
          // Equal counters show that the search itself took the same course, which equal patterns
          // alone would not prove.
          EXPECT_EQ(b.counters.num_closed, a.counters.num_closed);
          EXPECT_EQ(b.counters.num_bipartites, a.counters.num_bipartites);
          EXPECT_EQ(b.counters.max_pattern_len, a.counters.max_pattern_len);
          EXPECT_EQ(b.counters.num_mine_calls, a.counters.num_mine_calls);
          EXPECT_EQ(b.counters.num_closure_checks,
                    a.counters.num_closure_checks);
          EXPECT_EQ(b.mem_current, 0);
          EXPECT_LT(b.mem_peak, kSmallPeak);
        }
      }
    }
  }
}

}  // namespace
