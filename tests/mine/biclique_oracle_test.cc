// Graph mode against a brute-force oracle: seeded random symmetric graphs run
// through the built binary, every maximal biclique compared, each expected
// once with its smaller side as the itemset; also graphs rich in twins
// (vertices with the same neighbours). Also checks the oracle itself on
// hand-made graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/binary_run.h"
#include "support/oracle.h"
#include "support/random_data.h"
#include "support/twin_data.h"

namespace {

// --- The oracle on hand cases ----------------------------------------------

struct BicliqueHandCase {
  const char* name;
  Rows adjacency;
  // The two lower bounds on the side sizes, accepted in either order: K_{2,3} is found with 2 and
  // 3 as well as with 3 and 2, but not with 3 and 3.
  int a;
  int b;
  // Compared with ==, so the patterns must stand in the order the oracle returns them, each with
  // its ids ascending and its smaller side first.
  std::vector<Pattern> expected;
};

TEST(BicliqueOracleTest, HandCases) {
  const Rows four_cycle = {{2, 3}, {2, 3}, {0, 1}, {0, 1}};
  const Rows star = {{1, 2}, {0}, {0}};
  const Rows k23 = {{2, 3, 4}, {2, 3, 4}, {0, 1}, {0, 1}, {0, 1}};
  // No two vertices here share more than one neighbour, so each maximal biclique is one vertex
  // against the other two.
  const Rows triangle = {{1, 2}, {0, 2}, {0, 1}};
  // The edge 0-1 alone is not maximal, as vertex 1 also touches 2; only the stars around the inner
  // vertices 1 and 2 remain.
  const Rows path = {{1}, {0, 2}, {1, 3}, {2}};
  // clang-format off
  const BicliqueHandCase cases[] = {
      // {name, adjacency, a, b, expected}
      {"4-cycle", four_cycle, 1, 1, {{{0, 1}, {2, 3}}}},
      {"4-cycle, both 2", four_cycle, 2, 2, {{{0, 1}, {2, 3}}}},
      {"4-cycle, 3 too large", four_cycle, 1, 3, {}},
      {"star", star, 1, 1, {{{0}, {1, 2}}}},
      {"star, larger side 2", star, 2, 1, {{{0}, {1, 2}}}},
      {"K_{2,3}", k23, 1, 1, {{{0, 1}, {2, 3, 4}}}},
      {"K_{2,3}, 2 and 3", k23, 2, 3, {{{0, 1}, {2, 3, 4}}}},
      {"K_{2,3}, 3 and 2", k23, 3, 2, {{{0, 1}, {2, 3, 4}}}},
      {"K_{2,3}, 3 and 3", k23, 3, 3, {}},
      {"single edge", {{1}, {0}}, 1, 1, {{{0}, {1}}}},
      {"triangle", triangle, 1, 1,
       {{{0}, {1, 2}}, {{1}, {0, 2}}, {{2}, {0, 1}}}},
      {"path", path, 1, 1, {{{1}, {0, 2}}, {{2}, {1, 3}}}},
      {"isolated vertices only", {{}, {}, {}}, 1, 1, {}},
      {"isolated vertex beside an edge", {{}, {2}, {1}}, 1, 1, {{{1}, {2}}}},
  };
  // clang-format on
  for (const BicliqueHandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A slip in a hand-written adjacency list would make the expected patterns meaningless, so the
    // graph is checked before the oracle sees it.
    ASSERT_TRUE(IsSimpleSymmetricGraph(c.adjacency));
    EXPECT_EQ(MaximalBicliques(c.adjacency, c.a, c.b), c.expected);
  }
}

TEST(BicliqueOracleTest, RecognisesSimpleSymmetricGraphs) {
  EXPECT_TRUE(IsSimpleSymmetricGraph({}));
  EXPECT_TRUE(IsSimpleSymmetricGraph({{1}, {0}}));
  EXPECT_FALSE(IsSimpleSymmetricGraph({{1}, {}}));      // one-sided
  EXPECT_FALSE(IsSimpleSymmetricGraph({{0}}));          // self loop
  EXPECT_FALSE(IsSimpleSymmetricGraph({{1, 1}, {0}}));  // listed twice
  EXPECT_FALSE(IsSimpleSymmetricGraph({{2}, {}}));      // beyond the rows
}

TEST(BicliqueOracleTest, OrientsSmallerSideFirst) {
  EXPECT_EQ(CanonicalBiclique({{4, 5}, {1}}), (Pattern{{1}, {4, 5}}));
  EXPECT_EQ(CanonicalBiclique({{1}, {4, 5}}), (Pattern{{1}, {4, 5}}));
  // Sides of equal size need a tie-break: the side with the lower ids goes first, which gives {0,
  // 1} x {2, 3} a single form.
  EXPECT_EQ(CanonicalBiclique({{2, 3}, {0, 1}}), (Pattern{{0, 1}, {2, 3}}));
}

// --- The binary against the oracle ------------------------------------------

struct Thresholds {
  int nmin_sup;
  int nmin_size;
};

// {name, vertices min..max, density per mille, bipartite, planted block}
const GraphShape kShapes[] = {
    {"sparse", 3, 12, 250, false, false},
    {"dense", 7, 13, 650, false, false},
    {"bipartite", 6, 13, 600, true, false},
    {"planted", 7, 13, 200, false, true},
    {"planted_bipartite", 7, 13, 350, true, true},
};
// Both orders of a pair occur: the thresholds apply to the smaller and the
// larger side whichever argument holds them.
const Thresholds kThresholds[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2},
                                  {3, 2}, {2, 3}, {4, 2}, {3, 3}};
// Values for the data type argument. Transaction mode is run with 0; each value here, the negative
// one included, is expected to select graph mode.
const char* const kGraphDataTypes[] = {"1", "2", "-1", "9"};
constexpr int kSeedsPerCase = 8;
// Each failure prints the whole graph, so a case stops after this many failing seeds.
constexpr int kMaxReportedFailures = 3;

// What went wrong in one run, empty when it matched the oracle. `num_closed`
// receives the run's "#closed itemsets" figure (-1 when unreadable).
std::string CheckGraphRun(const std::string& bytes, const char* data_type,
                          Thresholds t, bool with_output, long* num_closed) {
  // The oracle works on the rows read back from the bytes, the same bytes the binary is given, so
  // both judge one input.
  const Rows adjacency = ParseDataFile(bytes);
  // Leaves before *num_closed is written, so the caller's starting value stays in place.
  if (!IsSimpleSymmetricGraph(adjacency)) {
    return "  the generated graph is not simple and symmetric\n";
  }
  const std::vector<Pattern> expected =
      MaximalBicliques(adjacency, t.nmin_sup, t.nmin_size);
  const long num_bipartites = static_cast<long>(expected.size());

  ScratchDir dir;
  WriteFile(dir.File("graph.txt"), bytes);
  std::vector<std::string> args = {"graph.txt", data_type,
                                   std::to_string(t.nmin_sup),
                                   std::to_string(t.nmin_size)};
  if (with_output) {
    args.push_back("patterns.txt");
  }
  const BinaryRun run = RunDazizer(dir.path, args);

  std::string problems;
  long closed = -1;
  long bipartites = -1;
  *num_closed = -1;
  // When the lines cannot be read, the two figures are not compared and *num_closed stays at -1;
  // the exit status and the pattern file are still checked.
  if (!ParseCountLines(run.stdout_text, &closed, &bipartites)) {
    problems += "  stdout is not the two count lines:\n" +
                ShowDataFile(run.stdout_text);
  } else {
    *num_closed = closed;
    if (bipartites != num_bipartites) {
      problems += "  #Bipartites: " + std::to_string(bipartites) +
                  ", expected " + std::to_string(num_bipartites) + "\n";
    }
    // The oracle gives no exact figure for closed itemsets in graph mode, so only this lower bound
    // is checked here. MatchesBruteForce adds that the figure is the same with and without an
    // output file.
    if (closed < bipartites) {
      problems += "  #closed itemsets " + std::to_string(closed) +
                  " below #Bipartites\n";
    }
  }
  // The binary exits with the number of bicliques, of which a process status keeps the low eight
  // bits: 300 bicliques show as 44, and 256 as 0.
  if (run.exit_status != num_bipartites % 256) {
    problems += "  exit status " + std::to_string(run.exit_status) +
                ", expected " + std::to_string(num_bipartites % 256) + "\n";
  }
  if (with_output) {
    bool exists = false;
    const std::string text = ReadFile(dir.File("patterns.txt"), &exists);
    std::vector<Pattern> reported;
    std::string error;
    if (!exists) {
      problems += "  no pattern file\n";
    } else if (!ParsePatternFile(text, &reported, &error)) {
      problems += "  malformed pattern file: " + error + "\n";
    } else {
      for (Pattern& pattern : reported) {
        // Must come before CanonicalBiclique, which swaps the sides and would hide a pattern
        // written the wrong way round.
        if (pattern.items.size() > pattern.tids.size()) {
          problems +=
              "  item side larger than tid side: " + FormatPattern(pattern) +
              "\n";
        }
        // Sides of equal size may be reported either way round, while the expected list holds one
        // form only.
        pattern = CanonicalBiclique(pattern);
      }
      // A biclique reported once in each orientation has become two equal patterns by now, so it
      // shows up as reported twice.
      problems += DiffPatterns(expected, reported);
    }
  }
  problems += CompareWithWorkers(
      dir.path, args, run, with_output ? "patterns.txt" : "", kWorkerCounts);
  return problems;
}

// The parameters are indices into kShapes and kThresholds, which gives 5 x 8 = 40 cases.
class BicliqueOracleRunTest
    : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(BicliqueOracleRunTest, MatchesBruteForce) {
  const int shape_index = std::get<0>(GetParam());
  const GraphShape& shape = kShapes[shape_index];
  const Thresholds t = kThresholds[std::get<1>(GetParam())];
  int failures = 0;
  for (int k = 0; k < kSeedsPerCase && failures < kMaxReportedFailures; ++k) {
    // The seed depends on the shape only, so every threshold pair sees the
    // same graphs.
    const std::uint64_t seed = 5000 + 1000 * shape_index + k;
    // The seed drives both the graph and its rendering, so the shape and seed in a failure message
    // are enough to rebuild the file. Shape 2 with k = 3 has seed 7003; k stays below 1000, so
    // shapes never share a seed.
    const std::string bytes = RenderDataFile(GenerateGraph(shape, seed), seed);
    // Cycles through the data types: k = 0 and k = 4 use "1", k = 2 and k = 6 use "-1".
    const char* data_type = kGraphDataTypes[k % std::size(kGraphDataTypes)];
    long closed_with = -1;
    std::string problems =
        CheckGraphRun(bytes, data_type, t, true, &closed_with);
    // Seeds 0, 3 and 6 of a case run again without an output file, where only the counts and the
    // exit status can be compared with the oracle.
    if (k % 3 == 0) {
      long closed_without = -1;
      std::string without =
          CheckGraphRun(bytes, data_type, t, false, &closed_without);
      if (closed_without != closed_with) {
        without += "  #closed itemsets " + std::to_string(closed_without) +
                   ", with an output file " + std::to_string(closed_with) +
                   "\n";
      }
      if (!without.empty()) {
        problems += "  without an output file:\n" + without;
      }
    }
    // ADD_FAILURE does not end the test, so the loop goes on to the next seed until
    // kMaxReportedFailures is reached.
    if (!problems.empty()) {
      ++failures;
      ADD_FAILURE() << "shape " << shape.name << ", seed " << seed
                    << ": dazizer graph.txt " << data_type << " " << t.nmin_sup
                    << " " << t.nmin_size << " patterns.txt\n"
                    << "graph.txt:\n"
                    << ShowDataFile(bytes) << "differences:\n"
                    << problems;
    }
  }
}

std::string CaseName(
    const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
  const Thresholds t = kThresholds[std::get<1>(info.param)];
  return ThresholdsCaseName(kShapes[std::get<0>(info.param)].name, t.nmin_sup,
                            t.nmin_size);
}

// Range leaves out its end, so the array sizes serve as ends and a new shape or threshold pair is
// picked up without a change here.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BicliqueOracleRunTest,
    ::testing::Combine(
        ::testing::Range(0, static_cast<int>(std::size(kShapes))),
        ::testing::Range(0, static_cast<int>(std::size(kThresholds)))),
    CaseName);

// --- Graphs rich in twins ---------------------------------------------------

// A twin's row equals its original's, so it is a twin item and a twin row
// at once: the miner leaves its top-level branch to the twin of higher
// rank and absorbs the class together. {shape of the graph the twins are
// added to, vertices after them}
struct TwinGraphShape {
  GraphShape base;
  int vertices;
};
const TwinGraphShape kTwinShapes[] = {
    {{"twins_sparse", 3, 9, 300, false, false}, 16},
    {{"twins_dense", 5, 10, 650, false, false}, 18},
    {{"twins_bipartite", 4, 10, 550, true, false}, 18},
    {{"twins_planted_bipartite", 6, 11, 300, true, true}, 20},
};
const Thresholds kTwinThresholds[] = {{1, 1}, {2, 2}, {2, 3}, {3, 2}};

// The twins are there: the graphs of the runs below stay simple and
// symmetric within the oracle's size, and across the seeds hold classes of
// two and of more.
TEST(TwinGraphDataTest, GraphsHoldClassesOfTwoAndOfMore) {
  bool pairs = false;
  bool larger = false;
  for (int s = 0; s < static_cast<int>(std::size(kTwinShapes)); ++s) {
    const TwinGraphShape& shape = kTwinShapes[s];
    for (int k = 0; k < kSeedsPerCase; ++k) {
      const std::uint64_t seed = 15000 + 1000 * s + k;  // as the runs below
      const Rows graph = AddTwinVertices(GenerateGraph(shape.base, seed),
                                         shape.vertices, seed);
      ASSERT_TRUE(IsSimpleSymmetricGraph(graph)) << seed;
      ASSERT_LE(graph.size(), 20u);
      std::map<std::vector<int>, int> classes;
      for (std::vector<int> row : graph) {
        std::sort(row.begin(), row.end());
        classes[row] += row.empty() ? 0 : 1;
      }
      for (const auto& [row, size] : classes) {
        pairs = pairs || size == 2;
        larger = larger || size > 2;
      }
    }
  }
  EXPECT_TRUE(pairs);
  EXPECT_TRUE(larger);
}

class TwinGraphRunTest : public ::testing::TestWithParam<std::tuple<int, int>> {
};

TEST_P(TwinGraphRunTest, MatchesBruteForce) {
  const int shape_index = std::get<0>(GetParam());
  const TwinGraphShape& shape = kTwinShapes[shape_index];
  const Thresholds t = kTwinThresholds[std::get<1>(GetParam())];
  int failures = 0;
  for (int k = 0; k < kSeedsPerCase && failures < kMaxReportedFailures; ++k) {
    const std::uint64_t seed = 15000 + 1000 * shape_index + k;
    const Rows graph =
        AddTwinVertices(GenerateGraph(shape.base, seed), shape.vertices, seed);
    const std::string bytes = RenderDataFile(graph, seed);
    const char* data_type = kGraphDataTypes[k % std::size(kGraphDataTypes)];
    long closed = -1;
    const std::string problems =
        CheckGraphRun(bytes, data_type, t, true, &closed);
    if (!problems.empty()) {
      ++failures;
      ADD_FAILURE() << "shape " << shape.base.name << ", seed " << seed
                    << ": dazizer graph.txt " << data_type << " " << t.nmin_sup
                    << " " << t.nmin_size << " patterns.txt\n"
                    << "graph.txt:\n"
                    << ShowDataFile(bytes) << "differences:\n"
                    << problems;
    }
  }
}

std::string TwinCaseName(
    const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
  const Thresholds t = kTwinThresholds[std::get<1>(info.param)];
  return ThresholdsCaseName(kTwinShapes[std::get<0>(info.param)].base.name,
                            t.nmin_sup, t.nmin_size);
}

INSTANTIATE_TEST_SUITE_P(
    Twins, TwinGraphRunTest,
    ::testing::Combine(
        ::testing::Range(0, static_cast<int>(std::size(kTwinShapes))),
        ::testing::Range(0, static_cast<int>(std::size(kTwinThresholds)))),
    TwinCaseName);

}  // namespace
