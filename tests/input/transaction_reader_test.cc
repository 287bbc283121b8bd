/*
 * Checks the rows that a TransactionReader gives for a byte string, how it behaves at the end of
 * the data and which errors it keeps. NaiveRows parses the same format on its own and supplies the
 * expected rows for random bytes and far values. The end of the data gives one null and rewinds,
 * so several tests read a second pass, which would differ if the first had left state behind.
 * After an error ReadRow keeps giving null, and `error` and `error_row` tell the cause and the row
 * within the pass.
 */
#include "input/transaction_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "input/byte_stream.h"

namespace {

using namespace std::string_literals;

// The format read one byte at a time, the plainest way: the oracle for the
// buffered parser.
Rows NaiveRows(const std::string& bytes) {
  // A row is stored only at its line feed, so whatever follows the last one is dropped. Digit runs
  // must fit int32_t, as the value is narrowed without a check.
  Rows rows;
  std::vector<int32_t> row;
  int64_t value = -1;  // -1: not inside a digit run
  for (unsigned char c : bytes) {
    if (c >= '0' && c <= '9') {
      // The max turns the -1 marker into 0 for the first digit: "07" goes from -1 to 0, then to 7.
      value = std::max<int64_t>(value, 0) * 10 + (c - '0');
      continue;
    }
    // This comes before the line feed test, so that a number ending right at the line feed still
    // joins its own row.
    if (value >= 0 && std::find(row.begin(), row.end(), value) == row.end()) {
      row.push_back(static_cast<int32_t>(value));
    }
    value = -1;
    if (c == '\n') {
      rows.push_back(row);
      row.clear();
    }
  }
  return rows;
}

// The values are distinct, so the row keeps all `count` of them; a count of 0 gives an empty row.
std::string NumberRow(int32_t count) {
  std::string line;
  for (int32_t v = 0; v < count; ++v) {
    line += std::to_string(v) + ' ';
  }
  return line + '\n';
}

TEST(TransactionReaderTest, FormatGivesRows) {
  struct Case {
    const char* name;
    std::string bytes;
    Rows rows;
  };
  // An octal escape takes at most three digits, so "1\3772" is the digit 1, byte 255 and the digit
  // 2. The s suffix keeps the bytes after the NUL, where a plain literal would end.
  const Case cases[] = {
      {"empty file", "", {}},
      {"one row", "1 2 3\n", {{1, 2, 3}}},
      {"empty lines are rows", "\n\n5\n", {{}, {}, {5}}},
      {"no line feed: no row", "7 8", {}},
      {"bytes after the last line feed", "1\n7 8", {{1}}},
      {"digits after the last line feed", "1\n2 1", {{1}}},
      {"signs, punctuation and letters", "-3+4,;x5y\n", {{3, 4, 5}}},
      {"a letter inside a number", "12a34\n", {{12, 34}}},
      {"CR LF", "1 2\r\n3\r\n\r\n", {{1, 2}, {3}, {}}},
      {"tabs", "\t1\t\t2\t\n", {{1, 2}}},
      {"leading zeros", "007 0010 0 000\n", {{7, 10, 0}}},
      {"byte 255 separates", "1\3772\n\377\n3\n", {{1, 2}, {}, {3}}},
      {"byte 255 after the last line feed", "4\n\377\377", {{4}}},
      {"bytes 128 to 254 separate", "1\2002\303\2513\376\n", {{1, 2, 3}}},
      {"NUL separates", "1\0002\n"s, {{1, 2}}},
      {"repeat kept once, first place", "5 3 5 9 3\n5\n", {{5, 3, 9}, {5}}},
      {"largest value", "2147483647 0002147483647\n", {{2147483647}}},
      {"bitmap grows", "5000 1\n1 5000\n", {{5000, 1}, {1, 5000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteStream stream(c.bytes);
    ASSERT_NE(stream.reader, nullptr);
    EXPECT_EQ(ReadPass(*stream.reader), c.rows);
    // The end of the data rewinds: the next pass gives the same rows.
    EXPECT_EQ(ReadPass(*stream.reader), c.rows);
    EXPECT_EQ(stream.reader->error, ReadError::kNone);
  }
}

TEST(TransactionReaderTest, RowsCrossReadBoundary) {
  // Numbers, a CR LF and line feeds placed on each side of the point where
  // one read of the stream ends and the next begins.
  for (int64_t shift = -4; shift <= 4; ++shift) {
    // At -4 the first kReadBufferBytes bytes end after "1234", which leaves the 5 for the next
    // read; at 0 the number starts the next read, and above 0 blanks do.
    SCOPED_TRACE(shift);
    std::string bytes(static_cast<size_t>(kReadBufferBytes + shift), ' ');
    bytes += "12345 6\r\n78\n\n9\n";
    ByteStream stream(bytes);
    const Rows rows = {{12345, 6}, {78}, {}, {9}};
    EXPECT_EQ(ReadPass(*stream.reader), rows);
    EXPECT_EQ(ReadPass(*stream.reader), rows);
  }
}

TEST(TransactionReaderTest, MatchesNaiveParserOnRandomBytes) {
  struct Case {
    uint32_t seed;
    uint32_t value_range;  // small ranges repeat values within a row
    uint32_t values_per_row;
  };
  const Case cases[] = {
      {1, 20, 30},
      {2, 100000, 8},
      {3, 3000, 700},
      {4, 5, 1},
  };
  // The bytes just outside the digits, / and :, among them.
  const char separators[] = " ,\r\t-a\xff\x80/:";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 rng(c.seed);
    std::string bytes;
    // Three buffers' worth of bytes makes rows and numbers meet the buffer's end several times.
    while (bytes.size() < 3 * kReadBufferBytes) {
      // A line feed comes before about one in values_per_row numbers. With 1 it comes before every
      // number, so no row has more than one value.
      if (rng() % c.values_per_row == 0) {
        bytes += '\n';
      }
      bytes.append(rng() % 3, '0');
      bytes += std::to_string(rng() % c.value_range);
      // At least one separator follows each number, so two numbers never join into one too large
      // for the naive parser. The - 1 leaves out the literal's closing NUL.
      bytes.append(1 + rng() % 2, separators[rng() % (sizeof(separators) - 1)]);
    }
    const Rows rows = NaiveRows(bytes);
    ByteStream stream(bytes);
    EXPECT_EQ(ReadPass(*stream.reader), rows);
    EXPECT_EQ(ReadPass(*stream.reader), rows);
  }
}

// The 200 places of a new reader hold 200 values exactly; the 201st doubles them to 400 and the
// 401st to 800. The short row read afterwards leaves the capacity as it was.
TEST(TransactionReaderTest, RowCapacityDoublesAndNeverShrinks) {
  struct Case {
    int32_t values;
    int32_t capacity;
  };
  const Case cases[] = {{0, 200},   {200, 200}, {201, 400},
                        {400, 400}, {401, 800}, {500, 800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    ByteStream stream(NumberRow(c.values) + "7\n");
    const IntRow* row = ReadRow(*stream.reader);
    ASSERT_NE(row, nullptr);
    std::vector<int32_t> expected(static_cast<size_t>(c.values));
    for (int32_t v = 0; v < c.values; ++v) {
      expected[static_cast<size_t>(v)] = v;
    }
    EXPECT_EQ(Values(*row), expected);
    EXPECT_EQ(stream.reader->capacity, c.capacity);
    row = ReadRow(*stream.reader);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(Values(*row), std::vector<int32_t>{7});
    EXPECT_EQ(stream.reader->capacity, c.capacity);
  }
}

// Rows before the bad number are still given, but its own row is not, not even the values ahead of
// it: "\n\n1 2 4294967296 3\n" gives two empty rows and error_row 2.
TEST(TransactionReaderTest, NumberAboveInt32StopsWithItsRow) {
  struct Case {
    std::string bytes;
    Rows rows_before;
    int32_t error_row;
  };
  const Case cases[] = {
      {"2147483648\n", {}, 0},
      {"1\n2147483648\n", {{1}}, 1},
      {"\n\n1 2 4294967296 3\n", {{}, {}}, 2},
      {"99999999999999999999999\n", {}, 0},
      {"1\n\n2147483648", {{1}, {}}, 2},  // even after the last line feed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ByteStream stream(c.bytes);
    EXPECT_EQ(ReadPass(*stream.reader), c.rows_before);
    EXPECT_EQ(stream.reader->error, ReadError::kNumberTooLarge);
    EXPECT_EQ(stream.reader->error_row, c.error_row);
    // The error sticks: no new pass starts.
    EXPECT_EQ(ReadRow(*stream.reader), nullptr);
    EXPECT_EQ(ReadRow(*stream.reader), nullptr);
  }
}

TEST(TransactionReaderTest, ReadErrorOfDirectoryStops) {
  // Starts as a failure, so the kNone expected below must come from OpenReader.
  ReadError opened = ReadError::kReadFailed;
  TransactionReader* reader =
      OpenReader(std::filesystem::temp_directory_path().c_str(), &opened);
  ASSERT_NE(reader, nullptr);  // fopen accepts a directory, fread fails
  EXPECT_EQ(opened, ReadError::kNone);
  EXPECT_EQ(ReadRow(*reader), nullptr);
  EXPECT_EQ(reader->error, ReadError::kReadFailed);
  EXPECT_EQ(reader->error_row, 0);
  EXPECT_EQ(ReadRow(*reader), nullptr);
  CloseReader(reader);
}

TEST(TransactionReaderTest, PipeThatCannotRewindFailsAtEnd) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const char bytes[] = "1\n2 3\n";
  ASSERT_EQ(write(ends[1], bytes, sizeof(bytes) - 1),
            static_cast<ssize_t>(sizeof(bytes) - 1));
  // Without this close the reader would wait for more bytes instead of meeting the end of the
  // data.
  close(ends[1]);
  TransactionReader* reader = OpenReaderOnStream(fdopen(ends[0], "r"));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(ReadPass(*reader), (Rows{{1}, {2, 3}}));
  // Both rows arrive first; the failure comes from the rewind at the end, which a pipe does not
  // allow, so error_row is the number of rows read, 2.
  EXPECT_EQ(reader->error, ReadError::kReadFailed);
  EXPECT_EQ(reader->error_row, 2);
  EXPECT_EQ(ReadRow(*reader), nullptr);
  CloseReader(reader);
}

TEST(TransactionReaderTest, OpenReaderReadsFileOrGivesNone) {
  // The process id keeps test runs at the same time from sharing a file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("dazizer_reader_test_" + std::to_string(getpid()));
  ReadError opened = ReadError::kNone;
  EXPECT_EQ(OpenReader(path.c_str(), &opened), nullptr);
  EXPECT_EQ(opened, ReadError::kReadFailed);
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("4 5\n\n6\n", file);
  std::fclose(file);
  TransactionReader* reader = OpenReader(path.c_str(), &opened);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(opened, ReadError::kNone);
  EXPECT_EQ(reader->capacity, kInitialRowCapacity);
  EXPECT_EQ(ReadPass(*reader), (Rows{{4, 5}, {}, {6}}));
  EXPECT_EQ(ReadPass(*reader), (Rows{{4, 5}, {}, {6}}));
  CloseReader(reader);
  std::filesystem::remove(path);
}

TEST(TransactionReaderTest, ErrorRowCountsFromStartOfPass) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("dazizer_error_row_test_" + std::to_string(getpid()));
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("1\n2\n", file);
  // The reader opens the file through a stream of its own, so the buffered rows must reach the
  // file first.
  std::fflush(file);
  ReadError opened;
  TransactionReader* reader = OpenReader(path.c_str(), &opened);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(ReadPass(*reader), (Rows{{1}, {2}}));
  // The file grows between passes; the second pass fails at its row 2.
  std::fputs("9999999999\n", file);
  std::fclose(file);
  EXPECT_EQ(ReadPass(*reader), (Rows{{1}, {2}}));
  EXPECT_EQ(reader->error, ReadError::kNumberTooLarge);
  // The first pass had read two rows already; a row count running on across passes would give 4
  // here.
  EXPECT_EQ(reader->error_row, 2);
  CloseReader(reader);
  std::filesystem::remove(path);
}

// Values far above the data's size are sets per row like any others, held
// outside the bitmap, which keeps its first size.
TEST(TransactionReaderTest, FarValuesAreSetsWithoutABitmapOfTheirSize) {
  std::string many_far;  // more far values in one row than the set's slots
  for (int32_t v = 0; v < 100; ++v) {
    many_far += std::to_string(2000000000 + 7 * v) + ' ';
  }
  const std::string cases[] = {
      "2000000000\n",
      "5 2000000000 7\n5 2000000000\n",
      "2000000000 3 2000000000 2000000000\n3 2000000000\n",
      "2147483647 2147483646 2147483647 0 2147483646\n",
      "1100000 1 1100000\n\n1100000 1100000\n",
      many_far + many_far + "\n" + many_far + "1\n",
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.substr(0, 60));
    ByteStream stream(bytes);
    EXPECT_EQ(ReadPass(*stream.reader), NaiveRows(bytes));
    // A second pass finds no value left over from the first.
    EXPECT_EQ(ReadPass(*stream.reader), NaiveRows(bytes));
    EXPECT_EQ(stream.reader->error, ReadError::kNone);
    // The bitmap holds 64 values per word, so 16 words cover 0 to 1023, and none of the far values
    // made it grow.
    EXPECT_EQ(stream.reader->seen_words, 16);
  }
}

// A row long enough for the bitmap to grow over a far value it already
// holds: a repeat of that value after the growth is still found.
TEST(TransactionReaderTest, BitmapGrowingMidRowKeepsFarValuesOfTheRow) {
  const int32_t far = 1100000;  // beyond the floor, until 68751 values
  std::string bytes = std::to_string(far) + ' ';
  for (int32_t v = 0; v < 69000; ++v) {
    bytes += std::to_string(v) + ' ';
  }
  // By now the row holds 69001 values, past the 68751 named above, so `far + 5` makes the bitmap
  // grow over `far` as well. The repeats that follow must be found there, and the next row must
  // start without them.
  bytes += std::to_string(far + 5) + ' ' + std::to_string(far) + ' ' +
           std::to_string(far + 5) + "\n" + std::to_string(far) + "\n";
  std::vector<int32_t> first = {far};
  for (int32_t v = 0; v < 69000; ++v) {
    first.push_back(v);
  }
  first.push_back(far + 5);
  ByteStream stream(bytes);
  EXPECT_EQ(ReadPass(*stream.reader), (Rows{first, {far}}));
  // Proves that the bitmap did grow; otherwise the rows could match without the far value ever
  // having moved.
  EXPECT_GT(stream.reader->seen_words * 64, far + 5);
}

}  // namespace
