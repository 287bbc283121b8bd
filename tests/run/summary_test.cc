// End-to-end tests of the run summary: the two count lines and the line
// appended to "dazizer.sum.txt", with memory figures worked out from the
// ledger amounts (4 bytes per int, a count array of 1000 ints to start,
// 40964 bytes per node page and 16 more for the pool, 4096 per closure page
// and 4 per page-table slot).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/binary_run.h"

namespace {

constexpr char kSummaryFile[] = "dazizer.sum.txt";
constexpr char kNoMiningFigures[] = "0.00MB 0.00MB\t0 0.00MB\t0.00 0 0\t\n";

// A byte count as the summary prints it: megabytes of 2^20 bytes.
std::string Mb(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fMB", bytes / 1048576.0);
  return text;
}

// Replaces the number that opens tab-separated group `group` (0 is the
// group of the tag) with "*": the times of a run that did some work.
std::string MaskTime(const std::string& line, int group) {
  const std::regex time("^((?:[^\t]*\t){" + std::to_string(group) +
                        "})[0-9]+\\.[0-9]{2}");
  return std::regex_replace(line, time, "$1*");
}
constexpr int kTotalSecondsGroup = 1;
constexpr int kClosureSecondsGroup = 4;

std::string Counts(int closed, int bipartites) {
  return "#closed itemsets: " + std::to_string(closed) +
         "\n#Bipartites: " + std::to_string(bipartites) + "\n";
}

struct SummaryCase {
  std::string name;
  std::string file_name;
  std::string data;
  std::vector<std::string> args;  // after the data file name
  std::string expected_stdout;
  int expected_exit;
  bool mined;                 // mask the closure time as well as the total time
  std::string expected_line;  // "*" for the masked times
};

TEST(SummaryTest, LineOfEachEnd) {
  std::string wide_row;
  for (int i = 0; i < 100000; ++i) {
    wide_row += std::to_string(i) + (i + 1 < 100000 ? " " : "\n");
  }
  std::string many_rows;
  for (int i = 0; i < 300000; ++i) {
    many_rows += "1\n";
  }
  many_rows += "\n";
  std::string all_pairs;
  for (int a = 0; a < 50; ++a) {
    for (int b = a + 1; b < 50; ++b) {
      all_pairs += std::to_string(a) + " " + std::to_string(b) + "\n";
    }
  }

  const std::vector<SummaryCase> cases = {
      // The count array grows for id 300000 to 300001 ints, then for id
      // 700000 to 700001 ints while the previous array is still held. The
      // ids are classified one by one, which takes measurable time in a
      // slow build.
      {"early end after two growths of the count array",
       "ids.txt",
       "300000 1 2 3 4\n700000 5 6 7 8\n",
       {"0", "3", "5"},
       Counts(0, 0),
       0,
       false,
       "Tovalk-fp ids.txt 3 5 0 0 0\t* 0\t" + Mb(4.0 * 300001 + 4.0 * 700001) +
           " " + kNoMiningFigures},
      // Ids 0..99999 grow the array by doubling to 128000 ints; then
      // `prefix` and `row_ranks` take 100001 ints each.
      {"base pattern of a row of 100000 items",
       "wide.txt",
       wide_row,
       {"0", "1", "1"},
       Counts(1, 1),
       1,
       false,
       "Tovalk-fp wide.txt 1 1 100000 1 1\t* 0\t" +
           Mb(4.0 * 128000 + 2 * 4.0 * 100001) + " " + kNoMiningFigures},
      // `tid_buffer` holds the 300000 rows of the one frequent item while
      // the count array is still held.
      {"single frequent item in 300000 rows",
       "rows.txt",
       many_rows,
       {"0", "1", "1"},
       Counts(1, 1),
       1,
       false,
       "Tovalk-fp rows.txt 1 1 1 1 1\t* 0\t" +
           Mb(4000 + 2 * 4.0 * 2 + 4.0 * 300000) + " " + kNoMiningFigures},
      // All 1225 pairs of 50 items: 49 top-level nodes and 1225 below them
      // take two node pages. No pair reaches nmin_sup 2, so each item
      // alone is a pattern; the last rank needs no closure check and each
      // other rank examines its one top-level node.
      {"mined run whose tree takes two node pages",
       "pairs.txt",
       all_pairs,
       {"0", "2", "1"},
       Counts(50, 50),
       50,
       true,
       "Tovalk-fp pairs.txt 2 1 1 50 50\t* 1\t" +
           Mb(/*prefix, row_ranks*/ 2 * 4.0 * 3 + /*tid_buffer*/ 4.0 * 49 +
              /*below_counts, closure_sums*/ 2 * 4.0 * 50 +
              /*closure table and page*/ 8192 + /*top header*/ 24.0 * 50 +
              /*item_rank*/ 4.0 * 50 + /*rank_flags*/ 50 +
              /*header pool*/ 72.0 * 50 + /*node pages*/ 2 * 40964.0 +
              /*tid_nodes*/ 8.0 * 1225 + /*sub_counts*/ 4.0 * 50 +
              /*candidates*/ 12.0 * 50) +
           " " + Mb(2 * 40964.0 + 16) + " " + Mb(2 * 40964.0 + 16) + "\t1024 " +
           Mb(8192) + "\t* 49 49\t\n"},
      // Graph thresholds are printed after the exchange, the larger first.
      {"graph mode shows the exchanged thresholds",
       "g.txt",
       "",
       {"1", "2", "5"},
       Counts(0, 0),
       0,
       false,
       "Tovalk-fp g.txt 5 2 0 0 0\t0.00 0\t0.00MB " +
           std::string(kNoMiningFigures)},
  };
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir.File(c.file_name), c.data);
    std::vector<std::string> args = {c.file_name};
    args.insert(args.end(), c.args.begin(), c.args.end());
    BinaryRun run = RunDazizer(dir.path, args);
    EXPECT_EQ(run.stdout_text, c.expected_stdout);
    EXPECT_EQ(run.exit_status, c.expected_exit);
    std::string line = ReadFile(dir.File(kSummaryFile));
    if (c.expected_line.find('*') != std::string::npos) {
      line = MaskTime(line, kTotalSecondsGroup);
    }
    if (c.mined) {
      line = MaskTime(line, kClosureSecondsGroup);
    }
    EXPECT_EQ(line, c.expected_line);
  }
}

TEST(SummaryTest, DataFileNameIsWrittenAsGiven) {
  const std::vector<std::string> names = {"data.txt", "./data.txt",
                                          "sub/../data.txt", "sub//data.txt",
                                          "my data.txt"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    std::filesystem::create_directory(dir.File("sub"));
    WriteFile(dir.File("sub/data.txt"), "");
    WriteFile(dir.File("data.txt"), "");
    WriteFile(dir.File("my data.txt"), "");
    BinaryRun run = RunDazizer(dir.path, {name, "0", "1", "2"});
    EXPECT_EQ(run.stdout_text, Counts(0, 0));
    EXPECT_EQ(
        ReadFile(dir.File(kSummaryFile)),
        "Tovalk-fp " + name + " 1 2 0 0 0\t0.00 0\t0.00MB " + kNoMiningFigures);
  }
}

TEST(SummaryTest, TwoRunsAppendTwoLinesOlderFirst) {
  ScratchDir dir;
  WriteFile(dir.File("a.txt"), "");
  WriteFile(dir.File("b.txt"), "");
  RunDazizer(dir.path, {"a.txt", "0", "3", "4"});
  RunDazizer(dir.path, {"b.txt", "0", "1", "2"});
  EXPECT_EQ(ReadFile(dir.File(kSummaryFile)),
            std::string("Tovalk-fp a.txt 3 4 0 0 0\t0.00 0\t0.00MB ") +
                kNoMiningFigures +
                "Tovalk-fp b.txt 1 2 0 0 0\t0.00 0\t0.00MB " +
                kNoMiningFigures);
}

// A summary file that cannot be opened costs one error line; the counts
// and the exit status stay those of the run.
TEST(SummaryTest, UnopenableSummaryFileIsReportedAndIgnored) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File(kSummaryFile));
  WriteFile(dir.File("data.txt"), "4 9\n9 4\n4 9\n");
  BinaryRun run = RunDazizer(dir.path, {"data.txt", "0", "1", "2"});
  const std::string counts = Counts(1, 1);
  ASSERT_EQ(run.stdout_text.rfind(counts, 0), 0u) << run.stdout_text;
  const std::string rest = run.stdout_text.substr(counts.size());
  EXPECT_NE(rest.find("PrintSummary"), std::string::npos) << rest;
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << rest;
  EXPECT_EQ(run.exit_status, 1);
}

// A summary line that cannot be written (a full disk) does not undo the
// run: its pattern file is in place and its status stands; the line on
// standard output says the write failed, a warning on standard error
// what was lost.
TEST(SummaryTest, AFailedSummaryWriteKeepsTheRun) {
  ScratchDir dir;
  ASSERT_EQ(symlink("/dev/full", dir.File(kSummaryFile).c_str()), 0);
  WriteFile(dir.File("data.txt"), "4 9\n9 4\n4 9\n");
  const ProgramRun run = RunProgram(DAZIZER_BINARY, dir.path,
                                    {"data.txt", "0", "1", "2", "out.txt"});
  EXPECT_EQ(run.stdout_text, Counts(1, 1) +
                                 "PrintSummary: Error: cannot write file " +
                                 kSummaryFile + "\n");
  EXPECT_NE(run.stderr_text.find("warning: the summary line"),
            std::string::npos)
      << run.stderr_text;
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ReadFile(dir.File("out.txt")), "2 4 9 \n3 0 1 2 \n");
}

}  // namespace
