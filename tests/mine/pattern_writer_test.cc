/*
 * Checks the text a PatternWriter puts in a file against the same numbers formatted by snprintf,
 * then that a failed write is reported, then that ReportPattern counts and writes through a
 * RunState. The file is read back only after CloseWriter has succeeded, since text may stay
 * buffered until then.
 */
#include "mine/pattern_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/binary_run.h"

namespace {

// The bytes printf("%d ") would give, line end included.
std::string PrintfLine(const std::vector<int>& numbers) {
  std::string line;
  // The longest int, -2147483648, takes 11 characters, so with the space and the terminator at
  // most 13 of the 16 bytes are used.
  char text[16];
  for (int n : numbers) {
    std::snprintf(text, sizeof text, "%d ", n);
    line += text;
  }
  return line + "\n";
}

TEST(PatternWriterTest, LinesAreThoseOfPrintfWithAndWithoutTheTidTable) {
  // Tids inside and outside the table, and a line longer than the buffer.
  std::vector<int> long_line;
  // The last value is 299999 * 7 = 2099993, past 1 << 21 = 2097152, so even the largest row count
  // below leaves some tids beyond it.
  for (int t = 0; t < 300000; ++t) {
    long_line.push_back(t * 7);
  }
  for (int table_rows : {0, 10, 1 << 21}) {
    SCOPED_TRACE(table_rows);
    ScratchDir dir;
    std::string path = dir.File("patterns.txt");
    PatternWriter* writer = OpenWriter(path.c_str());
    ASSERT_NE(writer, nullptr);
    PrepareTidText(*writer, table_rows);
    std::vector<int> items = {7, -2, 2147483647, 0};
    std::vector<int> tids = {4, 0, 9, 10, 11, 1048575, 1048576, 9999999,
                             2147483647};
    WriteItemset(*writer, 4, items.data());
    WriteTidList(*writer, 9, tids.data());
    // Null tids stand for the rows from 0 up to the count: 3 gives "3 0 1 2 " and 0 gives just "0
    // ".
    WriteTidList(*writer, 3, nullptr);
    WriteTidList(*writer, 0, nullptr);
    WriteTidList(*writer, static_cast<int>(long_line.size()),
                 long_line.data());
    ASSERT_TRUE(CloseWriter(writer));

    std::vector<int> long_numbers = {static_cast<int>(long_line.size())};
    long_numbers.insert(long_numbers.end(), long_line.begin(),
                        long_line.end());
    std::string expected = PrintfLine({4, 7, -2, 2147483647, 0}) +
                           PrintfLine({9, 4, 0, 9, 10, 11, 1048575, 1048576,
                                       9999999, 2147483647}) +
                           PrintfLine({3, 0, 1, 2}) + PrintfLine({0}) +
                           PrintfLine(long_numbers);
    EXPECT_EQ(ReadFile(path), expected);
  }
}

TEST(PatternWriterTest, AFullDeviceIsReportedAtTheClose) {
  // This Linux device opens normally but fails writes for lack of space. One short line can sit in
  // a buffer, so the failure may first show when the close flushes it.
  PatternWriter* writer = OpenWriter("/dev/full");
  ASSERT_NE(writer, nullptr);
  int tid = 1;
  WriteTidList(*writer, 1, &tid);
  EXPECT_FALSE(CloseWriter(writer));
}

TEST(ReportPatternTest, CountsEveryPatternAndWritesOnlyThoseMeetingBoth) {
  ScratchDir dir;
  std::string path = dir.File("patterns.txt");
  RunState run;
  run.nmin_sup = 2;
  run.nmin_size = 2;
  run.write_patterns = true;
  run.writer = OpenWriter(path.c_str());
  int prefix[3] = {5, 6, 7};
  run.prefix = prefix;
  int tids[2] = {3, 1};

  run.prefix_len = 3;
  ReportPattern(run, 1, tids);  // support below nmin_sup: counted only
  run.prefix_len = 2;
  ReportPattern(run, 2, tids);
  ReportPattern(run, 2, nullptr);  // no tids: all rows
  ASSERT_TRUE(CloseWriter(run.writer));
  EXPECT_EQ(run.num_closed, 3);
  EXPECT_EQ(run.num_bipartites, 2);
  // Set by the first call, which was counted but not written; the two written patterns have only 2
  // items.
  EXPECT_EQ(run.max_pattern_len, 3);
  EXPECT_EQ(ReadFile(path), "2 5 6 \n2 3 1 \n2 5 6 \n2 0 1 \n");
}

}  // namespace
