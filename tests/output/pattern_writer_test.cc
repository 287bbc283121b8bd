/*
 * Checks the text a pattern writer puts in a file and how it reports failure. The tests open a
 * writer with OpenWriter, hand it lines directly or through the sink made by FileSink, and end
 * with CloseWriter, whose result tells whether the output was written. Files are read back only
 * after the close, since text may still be buffered before it.
 */
#include "output/pattern_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/binary_run.h"

namespace {

// The bytes printf("%d ") would give, line end included.
std::string PrintfLine(const std::vector<int>& numbers) {
  std::string line;
  // The longest int, -2147483648, takes 11 characters, so with the space and the terminating zero
  // 13 of the 16 bytes are used.
  char text[16];
  for (int n : numbers) {
    std::snprintf(text, sizeof text, "%d ", n);
    line += text;
  }
  return line + "\n";
}

TEST(PatternWriterTest, LinesAreThoseOfPrintfWithAndWithoutTheTidTable) {
  // Tids inside and outside the table, and a line longer than the buffer.
  std::vector<int> long_line(300000);
  // The largest tid is 299999 * 7 = 2099993, just above 1 << 21 = 2097152, so even with the
  // largest table the end of this line lies outside it.
  for (int t = 0; t < 300000; ++t) {
    long_line[t] = t * 7;
  }
  // With 10 rows the table's end falls between the tids 9 and 10 written below.
  for (int table_rows : {0, 10, 1 << 21}) {
    SCOPED_TRACE(table_rows);
    ScratchDir dir;
    std::string path = dir.File("patterns.txt");
    WriterOpen opened;
    PatternWriter* writer = OpenWriter(path.c_str(), &opened);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(opened, WriterOpen::kOpen);
    ASSERT_TRUE(PrepareTidText(*writer, table_rows));
    std::vector<int> items = {7, -2, 2147483647, 0};
    std::vector<int> tids = {4,       0,       9,       10,        11,
                             1048575, 1048576, 9999999, 2147483647};
    WriteItemset(*writer, 4, items.data());
    WriteTidList(*writer, 9, tids.data());
    // A null list stands for the rows 0 to count - 1, so a count of 3 gives "3 0 1 2 ".
    WriteTidList(*writer, 3, nullptr);
    WriteTidList(*writer, 0, nullptr);
    WriteTidList(*writer, static_cast<int>(long_line.size()), long_line.data());
    ASSERT_TRUE(CloseWriter(writer));

    std::vector<int> long_numbers = {static_cast<int>(long_line.size())};
    long_numbers.insert(long_numbers.end(), long_line.begin(), long_line.end());
    std::string expected = PrintfLine({4, 7, -2, 2147483647, 0}) +
                           PrintfLine({9, 4, 0, 9, 10, 11, 1048575, 1048576,
                                       9999999, 2147483647}) +
                           PrintfLine({3, 0, 1, 2}) + PrintfLine({0}) +
                           PrintfLine(long_numbers);
    EXPECT_EQ(ReadFile(path), expected);
  }
}

TEST(PatternWriterTest, AFileThatCannotBeCreatedGivesNone) {
  ScratchDir dir;
  // Starts as the opposite of the expected value, so the check below shows that OpenWriter set it.
  WriterOpen opened = WriterOpen::kOpen;
  EXPECT_EQ(OpenWriter(dir.File("no/such/dir").c_str(), &opened), nullptr);
  EXPECT_EQ(opened, WriterOpen::kCannotCreate);
}

// Opening /dev/full succeeds, but writes to it fail for lack of space.
TEST(PatternWriterTest, AFullDeviceIsReportedAtTheClose) {
  WriterOpen opened;
  PatternWriter* writer = OpenWriter("/dev/full", &opened);
  ASSERT_NE(writer, nullptr);
  int tid = 1;
  WriteTidList(*writer, 1, &tid);
  EXPECT_FALSE(CloseWriter(writer));
}

TEST(FileSinkTest, WritesEachPatternAsTwoLines) {
  ScratchDir dir;
  const std::string path = dir.File("patterns.txt");
  WriterOpen opened;
  PatternWriter* writer = OpenWriter(path.c_str(), &opened);
  ASSERT_NE(writer, nullptr);
  const PatternSink sink = FileSink(writer);
  ASSERT_TRUE(SinkNeedsTids(sink));
  const int items[2] = {8, 3};
  const int tids[3] = {5, 0, 2};
  EXPECT_TRUE(sink.take(sink.state, items, 2, tids, 3));
  EXPECT_TRUE(sink.take(sink.state, items, 1, nullptr, 2));  // all rows
  ASSERT_TRUE(CloseWriter(writer));
  EXPECT_EQ(ReadFile(path), "2 8 3 \n3 5 0 2 \n1 8 \n2 0 1 \n");
}

TEST(FileSinkTest, FailsOnceAWriteHasFailed) {
  WriterOpen opened;
  PatternWriter* writer = OpenWriter("/dev/full", &opened);
  ASSERT_NE(writer, nullptr);
  const PatternSink sink = FileSink(writer);
  // Each pattern is some 800 kB of text: the buffer goes to the device
  // within a few of them.
  const std::vector<int> tids(100000, 1234567);
  const int item = 1;
  int taken = 0;
  // The limit of 10 ends the loop even if no failure is ever returned.
  while (taken < 10 && sink.take(sink.state, &item, 1, tids.data(),
                                 static_cast<int>(tids.size()))) {
    ++taken;
  }
  EXPECT_LT(taken, 10);
  EXPECT_FALSE(WritePattern(*writer, &item, 1, nullptr, 0)) << "it sticks";
  EXPECT_FALSE(CloseWriter(writer));
}

}  // namespace
