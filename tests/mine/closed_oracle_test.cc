// Transaction mode against a brute-force oracle: seeded random files run
// through the built binary, every closed itemset compared with its rows.
// Also checks the oracle and the generator themselves on hand cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/binary_run.h"
#include "support/oracle.h"
#include "support/random_data.h"
#include "support/twin_data.h"

namespace {

// --- The oracle on hand cases ----------------------------------------------

struct ClosedHandCase {
  const char* name;
  // A row's index in this list is its tid, the number that expected patterns refer to.
  Rows rows;
  // Both thresholds are inclusive lower bounds: at 2, 2 the worked example keeps {2, 4}, which has
  // exactly two items in exactly two rows.
  int nmin_sup;
  int nmin_size;
  // Each pattern is its items and then its tids, both ascending. The list is compared as a vector,
  // so the patterns must also stand in the order the oracle returns them.
  std::vector<Pattern> expected;
  // Not always the length of expected. Items common to all rows count as one closed itemset once
  // they reach nmin_size, even with fewer rows than nmin_sup: {1, 2} in two rows at 3, 2 gives no
  // pattern but a count of 1, and at 3, 3 a count of 0.
  int num_closed;
};

TEST(ClosedOracleTest, HandCases) {
  // By tid the rows are 0 {2, 3, 4}, 1 {1, 2, 4}, 2 and 3 {1, 3}, 4 {3, 4} and 5 {1, 3, 4}. Item 2
  // occurs only beside 4, so {2} is not closed and {2, 4} with tids 0 and 1 stands for it.
  const Rows example = {{3, 2, 4}, {1, 2, 4}, {3, 1},
                        {3, 1},    {4, 3},    {3, 4, 1}};
  // clang-format off
  const ClosedHandCase cases[] = {
      // {name, rows, nmin_sup, nmin_size, expected, #closed itemsets}
      {"worked example", example, 2, 2,
       {{{1, 3}, {2, 3, 5}}, {{1, 4}, {1, 5}},
        {{2, 4}, {0, 1}}, {{3, 4}, {0, 4, 5}}}, 4},
      {"worked example, triples", example, 1, 3,
       {{{1, 2, 4}, {1}}, {{1, 3, 4}, {5}}, {{2, 3, 4}, {0}}}, 3},
      {"identical rows", {{1, 2, 3}, {3, 2, 1}, {2, 1, 3}}, 2, 2,
       {{{1, 2, 3}, {0, 1, 2}}}, 1},
      {"common items but too few rows", {{1, 2}, {1, 2, 3}}, 3, 2, {}, 1},
      {"common items too few", {{1, 2}, {1, 2, 3}}, 3, 3, {}, 0},
      {"repeated values count once", {{1, 1, 2}, {2, 1}}, 2, 2,
       {{{1, 2}, {0, 1}}}, 1},
      {"a repeat makes no second item", {{3, 3}, {3}}, 1, 2, {}, 0},
      {"empty rows are rows", {{}, {1, 2}, {}, {2, 1}}, 2, 1,
       {{{1, 2}, {1, 3}}}, 1},
      {"single row", {{7, 5}}, 1, 1, {{{5, 7}, {0}}}, 1},
      {"nested supports", {{1}, {1, 2}, {1, 2, 3}}, 1, 1,
       {{{1}, {0, 1, 2}}, {{1, 2}, {1, 2}}, {{1, 2, 3}, {2}}}, 3},
  };
  // clang-format on
  for (const ClosedHandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The three oracle functions are held to the same list, so a disagreement between them shows
    // on a case small enough to work out by hand.
    EXPECT_EQ(ClosedItemsets(c.rows, c.nmin_sup, c.nmin_size), c.expected);
    EXPECT_EQ(ClosedItemsetsByItems(c.rows, c.nmin_sup, c.nmin_size),
              c.expected);
    EXPECT_EQ(ClosedItemsetsByRows(c.rows, c.nmin_sup, c.nmin_size),
              c.expected);
    EXPECT_EQ(ExpectedClosedCount(c.rows, c.nmin_sup, c.nmin_size),
              c.num_closed);
  }
}

TEST(ClosedOracleTest, ParsesDataFiles) {
  // Runs of digits are the items and other bytes only separate them, so a minus sign is dropped
  // and 12a34 gives two items. A line counts as a row only once its line feed is there: "1\n7 8"
  // has one row. Leading zeros vanish, while repeated items and empty rows are kept because rows
  // are numbered by position.
  const struct {
    std::string bytes;
    Rows rows;
  } cases[] = {
      {"", {}},
      {"1 2 3\n", {{1, 2, 3}}},
      {"\n\n5\n", {{}, {}, {5}}},
      {"7 8", {}},
      {"1\n7 8", {{1}}},
      {"-3,+4;x5\r\n", {{3, 4, 5}}},
      {"007\t1\3772\n12a34\n", {{7, 1, 2}, {12, 34}}},  // \377 is byte 255
      {"4 4\r\n\r\n", {{4, 4}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ShowDataFile(c.bytes));
    EXPECT_EQ(ParseDataFile(c.bytes), c.rows);
  }
}

TEST(ClosedOracleTest, ParsesPatternFiles) {
  std::vector<Pattern> patterns;
  std::string error;
  ASSERT_TRUE(ParsePatternFile("", &patterns, &error));
  EXPECT_TRUE(patterns.empty());
  // Lines come in pairs, items and then tids, each led by its count and with a blank after the
  // last number. The numbers may come in any order and are sorted on reading: "3 7 2 5" is the
  // three items {2, 5, 7}.
  ASSERT_TRUE(ParsePatternFile("2 4 2 \n2 1 0 \n3 7 2 5 \n3 4 0 9 \n",
                               &patterns, &error))
      << error;
  EXPECT_EQ(patterns,
            (std::vector<Pattern>{{{2, 4}, {0, 1}}, {{2, 5, 7}, {0, 4, 9}}}));
  // Each text breaks the accepted form in one way, so a rule the parser stops enforcing fails on
  // its own entry.
  const char* const malformed[] = {
      "2 4 2\n2 1 0 \n",     // no blank after the last number
      "2 4 2 \n2 1 0 ",      // no line feed at the end
      "2 4  2 \n2 1 0 \n",   // two blanks
      "2 4 2 \n",            // itemset line without tid line
      "3 4 2 \n2 1 0 \n",    // count too large
      "2 4 4 \n2 1 0 \n",    // repeated item
      "\n2 1 0 \n",          // empty line
      "2 4 2 \r\n2 1 0 \n",  // carriage return
      "2 -4 2 \n2 1 0 \n",   // sign
  };
  for (const char* text : malformed) {
    SCOPED_TRACE(ShowDataFile(text));
    EXPECT_FALSE(ParsePatternFile(text, &patterns, &error));
  }
}

TEST(ClosedOracleTest, ParsesCountLines) {
  // Starting at -1, which neither line holds, shows whether the parser really wrote both values.
  long closed = -1;
  long bipartites = -1;
  EXPECT_TRUE(ParseCountLines("#closed itemsets: 12\n#Bipartites: 7\n", &closed,
                              &bipartites));
  EXPECT_EQ(closed, 12);
  EXPECT_EQ(bipartites, 7);
  // The whole output has to match: text after the two lines, a line before them or a missing
  // number each make the parse fail.
  EXPECT_FALSE(ParseCountLines("#closed itemsets: 12\n#Bipartites: 7\nx",
                               &closed, &bipartites));
  EXPECT_FALSE(
      ParseCountLines("Error: inconsistent support\n"
                      "#closed itemsets: 1\n#Bipartites: 1\n",
                      &closed, &bipartites));
  EXPECT_FALSE(ParseCountLines("#closed itemsets: \n#Bipartites: 1\n", &closed,
                               &bipartites));
}

TEST(ClosedOracleTest, DiffNamesEachDifference) {
  const Pattern a{{1}, {0}};
  const Pattern b{{2}, {1}};
  const Pattern c{{3}, {2}};
  // Order does not matter, so the miner may report its patterns in any sequence.
  EXPECT_EQ(DiffPatterns({a, b}, {b, a}), "");
  // The expected list comes first and the reported one second: a is never reported, b is reported
  // twice and c was not expected, which gives one message of each kind.
  std::string diff = DiffPatterns({a, b}, {b, b, c});
  EXPECT_NE(diff.find("missing:    items {1} tids {0}"), std::string::npos)
      << diff;
  EXPECT_NE(diff.find("reported 2 times: items {2}"), std::string::npos)
      << diff;
  EXPECT_NE(diff.find("unexpected: items {3}"), std::string::npos) << diff;
}

// --- The generator ----------------------------------------------------------

TEST(RandomDataTest, SplitMixIsTheReferenceSequence) {
  // Checking three outputs rather than one also shows that the state moves on between calls.
  SplitMix64 rng(0);
  EXPECT_EQ(rng.Next(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(rng.Next(), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(rng.Next(), 0x06c45d188009454fULL);
}

TEST(RandomDataTest, RenderedFilesParseBack) {
  // Repeats and wide ids are both switched on, so the round trip covers them as well as plain
  // rows.
  const TransactionShape shape{"mixed", 1, 12, 9, 400, true, true};
  const GraphShape graph_shape{"graph", 3, 12, 400, false, true};
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    Rows rows = GenerateTransactions(shape, seed);
    ASSERT_GE(rows.size(), 1u);
    // The seed also goes to the renderer, so the way a file is written can vary with it, yet
    // parsing must give back the same rows. The assertion ends the test at the first seed that
    // fails.
    ASSERT_EQ(ParseDataFile(RenderDataFile(rows, seed)), rows) << seed;
    Rows graph = GenerateGraph(graph_shape, seed);
    ASSERT_TRUE(IsSimpleSymmetricGraph(graph)) << seed;
    ASSERT_EQ(ParseDataFile(RenderDataFile(graph, seed)), graph) << seed;
  }
}

// --- The binary against the oracle ------------------------------------------

struct Thresholds {
  int nmin_sup;
  int nmin_size;
};

// {name, rows min..max, distinct items, density per mille, repeats, wide ids}
const TransactionShape kShapes[] = {
    {"tiny", 1, 4, 5, 550, false, false},
    {"sparse", 6, 30, 10, 200, false, false},
    {"dense", 5, 20, 8, 650, false, false},
    {"tall", 20, 40, 7, 450, false, false},
    {"wide", 4, 12, 26, 300, false, true},
    {"repeats", 5, 18, 9, 400, true, false},
    {"many", 16, 20, 13, 550, false, false},  // often over 255 itemsets
    // Headers wider than a sweep of the ranks below an entry.
    {"very_wide", 6, 14, 420, 80, false, false},
};
// The pairs are {nmin_sup, nmin_size}. Having both {1, 3} and {3, 1}, and both {2, 4} and {4, 2},
// exposes a mix-up of the two arguments, which equal values would hide.
const Thresholds kThresholds[] = {{1, 1}, {2, 2}, {1, 3},
                                  {3, 1}, {2, 4}, {4, 2}};
// Seeds of neighbouring shapes lie 1000 apart, so this must stay at or below 1000 for them not to
// overlap. The twin data test uses it too and needs its classes to turn up within that many seeds.
constexpr int kSeedsPerCase = 10;
// A case stops after this many failing files, so that one defect does not fill the log with whole
// data files.
constexpr int kMaxReportedFailures = 3;

// What went wrong in one run, empty when it matched the oracle.
std::string CheckTransactionRun(const std::string& bytes, Thresholds t,
                                bool with_output) {
  // The oracle works from the bytes the binary will read, not from the generator's rows, so both
  // sides start from the same input.
  const Rows rows = ParseDataFile(bytes);
  const std::vector<Pattern> expected =
      ClosedItemsets(rows, t.nmin_sup, t.nmin_size);
  const int num_closed = ExpectedClosedCount(rows, t.nmin_sup, t.nmin_size);
  const int num_bipartites = static_cast<int>(expected.size());

  // Every check has its own directory object, and the binary is started with its path, which is
  // why the arguments can be bare file names.
  ScratchDir dir;
  WriteFile(dir.File("data.txt"), bytes);
  std::vector<std::string> args = {"data.txt", "0", std::to_string(t.nmin_sup),
                                   std::to_string(t.nmin_size)};
  if (with_output) {
    args.push_back("patterns.txt");
  }
  const BinaryRun run = RunDazizer(dir.path, args);

  std::string problems;
  const std::string want_stdout =
      "#closed itemsets: " + std::to_string(num_closed) +
      "\n#Bipartites: " + std::to_string(num_bipartites) + "\n";
  // The output is compared whole, so an extra line such as an error message counts as a difference
  // even when both counts are right.
  if (run.stdout_text != want_stdout) {
    problems += "  stdout was:\n" + ShowDataFile(run.stdout_text) +
                "  expected:\n" + ShowDataFile(want_stdout);
  }
  // An exit status keeps only the low eight bits, so 300 patterns are expected to show as 44.
  if (run.exit_status != num_bipartites % 256) {
    problems += "  exit status " + std::to_string(run.exit_status) +
                ", expected " + std::to_string(num_bipartites % 256) + "\n";
  }
  if (with_output) {
    // An empty file is a valid list of no patterns, so a file that was never written has to be
    // told apart from one that is empty.
    bool exists = false;
    const std::string text = ReadFile(dir.File("patterns.txt"), &exists);
    std::vector<Pattern> reported;
    std::string error;
    if (!exists) {
      problems += "  no pattern file\n";
    } else if (!ParsePatternFile(text, &reported, &error)) {
      problems += "  malformed pattern file: " + error + "\n";
    } else {
      problems += DiffPatterns(expected, reported);
    }
  }
  // The run above is handed on with its arguments, and whatever comes back joins the same report.
  problems += CompareWithWorkers(
      dir.path, args, run, with_output ? "patterns.txt" : "", kWorkerCounts);
  return problems;
}

// The parameters are indices into kShapes and kThresholds, not the values themselves.
class ClosedOracleRunTest
    : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(ClosedOracleRunTest, MatchesBruteForce) {
  const int shape_index = std::get<0>(GetParam());
  const TransactionShape& shape = kShapes[shape_index];
  const Thresholds t = kThresholds[std::get<1>(GetParam())];
  int failures = 0;
  for (int k = 0; k < kSeedsPerCase && failures < kMaxReportedFailures; ++k) {
    // The seed depends on the shape only, so every threshold pair sees the
    // same files.
    const std::uint64_t seed = 1000 * (shape_index + 1) + k;
    const std::string bytes =
        RenderDataFile(GenerateTransactions(shape, seed), seed);
    std::string problems = CheckTransactionRun(bytes, t, true);
    // With ten seeds this picks k = 0, 3, 6 and 9, so four files per case are also mined without a
    // pattern file.
    if (k % 3 == 0) {
      std::string without = CheckTransactionRun(bytes, t, false);
      if (!without.empty()) {
        problems += "  without an output file:\n" + without;
      }
    }
    if (!problems.empty()) {
      ++failures;
      ADD_FAILURE() << "shape " << shape.name << ", seed " << seed
                    << ": dazizer data.txt 0 " << t.nmin_sup << " "
                    << t.nmin_size << " patterns.txt\n"
                    << "data.txt:\n"
                    << ShowDataFile(bytes) << "differences:\n"
                    << problems;
    }
  }
}

// Reads the same tables by the same indices as the test, so a failing case's name tells its shape
// and thresholds. gtest needs these names to be unique, so no two shapes may share a name.
std::string CaseName(
    const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
  const Thresholds t = kThresholds[std::get<1>(info.param)];
  return ThresholdsCaseName(kShapes[std::get<0>(info.param)].name, t.nmin_sup,
                            t.nmin_size);
}

// The ranges take their ends from the tables, so a new entry is run without a change here. Eight
// shapes and six threshold pairs make 48 cases.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ClosedOracleRunTest,
    ::testing::Combine(
        ::testing::Range(0, static_cast<int>(std::size(kShapes))),
        ::testing::Range(0, static_cast<int>(std::size(kThresholds)))),
    CaseName);

// --- Files rich in twin items -----------------------------------------------

// Items that occur in exactly the same rows are in each other's closure:
// the miner leaves a twin's top-level branch to the twin of higher rank and
// absorbs the class together. Some files have items in every row, so some
// twins are of those too. {shape of the file the twins are added to,
// distinct items after them}
struct TwinFileShape {
  TransactionShape base;
  // The total after the twins are added, not the number added: 14 over a base of 6 leaves room for
  // 8 twins.
  int items;
};
const TwinFileShape kTwinShapes[] = {
    {{"twins_sparse", 6, 30, 6, 250, false, false}, 14},
    {{"twins_dense", 5, 20, 5, 650, false, false}, 14},
    {{"twins_tall", 20, 40, 5, 450, false, false}, 13},
    {{"twins_repeats", 5, 18, 6, 400, true, true}, 15},
};
const Thresholds kTwinThresholds[] = {{1, 1}, {2, 2}, {3, 1}, {2, 4}};

// The twins are there: across the seeds of the runs below, items of equal
// row sets in classes of two and of more, some in every row, within the
// oracle's 20 items.
TEST(TwinItemsDataTest, FilesHoldClassesOfTwoAndOfMore) {
  // The flags gather over all shapes and seeds, so no single file has to hold each kind of class.
  bool pairs = false;
  bool larger = false;
  bool in_every_row = false;
  for (int s = 0; s < static_cast<int>(std::size(kTwinShapes)); ++s) {
    const TwinFileShape& shape = kTwinShapes[s];
    for (int k = 0; k < kSeedsPerCase; ++k) {
      const std::uint64_t seed = 11000 + 1000 * s + k;  // as the runs below
      const Rows rows = AddTwinItems(GenerateTransactions(shape.base, seed),
                                     shape.items, seed);
      // Sets of tids make a repeated item in a row count once; otherwise repeats could make twins
      // look different.
      std::map<int, std::set<int>> rows_of;
      for (int tid = 0; tid < static_cast<int>(rows.size()); ++tid) {
        for (const int item : rows[tid]) {
          rows_of[item].insert(tid);
        }
      }
      ASSERT_LE(rows_of.size(), 20u);
      // Keyed by row set, so items with equal sets fall together: two items both in rows {0, 2}
      // give that key a size of 2.
      std::map<std::set<int>, int> classes;
      for (const auto& [item, tids] : rows_of) {
        ++classes[tids];
      }
      for (const auto& [tids, size] : classes) {
        pairs = pairs || size == 2;
        larger = larger || size > 2;
        // The tids are distinct, so as many tids as rows means the items are in every row. The
        // size check asks for at least two such items.
        in_every_row = in_every_row || (size > 1 && tids.size() == rows.size());
      }
    }
  }
  EXPECT_TRUE(pairs);
  EXPECT_TRUE(larger);
  EXPECT_TRUE(in_every_row);  // twins among the items of every row
}

class TwinItemsRunTest : public ::testing::TestWithParam<std::tuple<int, int>> {
};

TEST_P(TwinItemsRunTest, MatchesBruteForce) {
  const int shape_index = std::get<0>(GetParam());
  const TwinFileShape& shape = kTwinShapes[shape_index];
  const Thresholds t = kTwinThresholds[std::get<1>(GetParam())];
  int failures = 0;
  for (int k = 0; k < kSeedsPerCase && failures < kMaxReportedFailures; ++k) {
    // The formula must stay equal to the one in the data test, or that test would vouch for other
    // files than those mined here. Shape 2 with k = 3 gives 13003; the other suite's seeds end at
    // 8009, so the two do not meet.
    const std::uint64_t seed = 11000 + 1000 * shape_index + k;
    const Rows rows =
        AddTwinItems(GenerateTransactions(shape.base, seed), shape.items, seed);
    const std::string bytes = RenderDataFile(rows, seed);
    const std::string problems = CheckTransactionRun(bytes, t, true);
    if (!problems.empty()) {
      ++failures;
      ADD_FAILURE() << "shape " << shape.base.name << ", seed " << seed
                    << ": dazizer data.txt 0 " << t.nmin_sup << " "
                    << t.nmin_size << " patterns.txt\n"
                    << "data.txt:\n"
                    << ShowDataFile(bytes) << "differences:\n"
                    << problems;
    }
  }
}

std::string TwinCaseName(
    const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
  // This must be the twin table: index 2 is {3, 1} here but {1, 3} in kThresholds, so the wrong
  // table would mislabel cases.
  const Thresholds t = kTwinThresholds[std::get<1>(info.param)];
  return ThresholdsCaseName(kTwinShapes[std::get<0>(info.param)].base.name,
                            t.nmin_sup, t.nmin_size);
}

INSTANTIATE_TEST_SUITE_P(
    Twins, TwinItemsRunTest,
    ::testing::Combine(
        ::testing::Range(0, static_cast<int>(std::size(kTwinShapes))),
        ::testing::Range(0, static_cast<int>(std::size(kTwinThresholds)))),
    TwinCaseName);

}  // namespace
