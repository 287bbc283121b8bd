// End to end on six transactions small enough to follow by hand: rows
// (3 2 4), (1 2 4), (3 1), (3 1), (4 3), (3 4 1) with nmin_sup 2 and
// nmin_size 2. The header ranks the items 3, 4, 1, 2; four closed itemsets
// come out, in the order the recursion reaches them: (2 4) with item 4
// absorbed, (1 4) and (1 3) from the conditional tree of item 1, and the
// pair (4 3).
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/binary_run.h"

namespace {

constexpr char kRows[] = "3 2 4\n1 2 4\n3 1\n3 1\n4 3\n3 4 1\n";
constexpr char kPatterns[] =
    "2 2 4 \n2 1 0 \n"
    "2 1 4 \n2 1 5 \n"
    "2 1 3 \n3 2 3 5 \n"
    "2 4 3 \n3 4 0 5 \n";
constexpr char kCounts[] = "#closed itemsets: 4\n#Bipartites: 4\n";

std::string Mb(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fMB", bytes / 1048576.0);
  return text;
}

// Replaces total_seconds and closure_seconds with "*".
std::string MaskTimes(const std::string& line) {
  static const std::regex kTimes(
      "^([^\t]*\t)[0-9]+\\.[0-9]{2}([^\t]*\t[^\t]*\t[^\t]*\t)[0-9]+\\.[0-9]{"
      "2}");
  return std::regex_replace(line, kTimes, "$1*$2*");
}

// Four frequent items, five item ids, six rows, rows of at most 3 items.
std::string ExpectedSummary() {
  const double peak = /*prefix, row_ranks*/ 2 * 4.0 * 4 +
                      /*tid_buffer*/ 4.0 * 5 +
                      /*below_counts, closure_sums*/ 2 * 4.0 * 4 +
                      /*closure table and page*/ 8192 +
                      /*top header*/ 24.0 * 4 + /*item_rank*/ 4.0 * 5 +
                      /*rank_flags*/ 4 + /*header pool*/ 72.0 * 4 +
                      /*node page*/ 40964 + /*tid_nodes*/ 8.0 * 6 +
                      /*sub_counts*/ 4.0 * 4 + /*candidates*/ 12.0 * 4;
  return "Tovalk-fp data.txt 2 2 2 4 4\t* 2\t" + Mb(peak) + " " +
         Mb(40964 + 16) + " " + Mb(40964 + 16) + "\t1024 " + Mb(4096 + 4096) +
         "\t* 2 2\t\n";
}

TEST(WorkedExampleTest, ReportsFourClosedItemsetsInRecursionOrder) {
  ScratchDir dir;
  WriteFile(dir.File("data.txt"), kRows);
  BinaryRun run = RunDazizer(dir.path, {"data.txt", "0", "2", "2", "out.txt"});
  EXPECT_EQ(run.stdout_text, kCounts);
  EXPECT_EQ(run.exit_status, 4);
  EXPECT_EQ(ReadFile(dir.File("out.txt")), kPatterns);
  EXPECT_EQ(MaskTimes(ReadFile(dir.File("dazizer.sum.txt"))),
            ExpectedSummary());
}

TEST(WorkedExampleTest, WithoutPatternFileTheCountsAreTheSame) {
  ScratchDir dir;
  WriteFile(dir.File("data.txt"), kRows);
  BinaryRun run = RunDazizer(dir.path, {"data.txt", "0", "2", "2"});
  EXPECT_EQ(run.stdout_text, kCounts);
  EXPECT_EQ(run.exit_status, 4);
  EXPECT_EQ(MaskTimes(ReadFile(dir.File("dazizer.sum.txt"))),
            ExpectedSummary());
}

// The same six rows written with other separators and line ends mine to
// the same bytes.
TEST(WorkedExampleTest, SeparatorsAndLineEndsDoNotChangeTheResult) {
  const std::vector<std::string> spellings = {
      "3,2,4\r\n1,2,4\r\n3,1\r\n3,1\r\n4,3\r\n3,4,1\r\n",
      "  3 2\t4 \n1 -2 +4\n003 1\nitem3 item1\n4;3\n3 4 1\n"
      "9 9 after the last line feed form no row",
  };
  for (const std::string& rows : spellings) {
    SCOPED_TRACE(rows);
    ScratchDir dir;
    WriteFile(dir.File("data.txt"), rows);
    BinaryRun run =
        RunDazizer(dir.path, {"data.txt", "0", "2", "2", "out.txt"});
    EXPECT_EQ(run.stdout_text, kCounts);
    EXPECT_EQ(run.exit_status, 4);
    EXPECT_EQ(ReadFile(dir.File("out.txt")), kPatterns);
  }
}

}  // namespace
