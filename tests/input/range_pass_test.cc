// The counting pass and the reader on byte ranges against the same file
// read as one: files cut into ranges of a few bytes, on several workers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/memory_ledger.h"
#include "input/byte_ranges.h"
#include "input/count_passes.h"
#include "input/transaction_reader.h"
#include "support/binary_run.h"

namespace {

// Everything a counting pass hands on, in a form to compare.
struct CountOutcome {
  ReadError error = ReadError::kNone;
  int32_t error_row = 0;
  int64_t length = 0;
  int32_t num_items = 0;
  int32_t num_rows = 0;
  int32_t max_row_len = 0;
  std::vector<int32_t> counts;
  int64_t far_base = 0;
  std::vector<int32_t> far_sorted;
  // The next pass's rows, far ids given as dense indexes.
  std::vector<std::vector<int32_t>> rows;

  bool operator==(const CountOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CountOutcome& o) {
  return out << "error " << static_cast<int>(o.error) << " row " << o.error_row
             << " length " << o.length << " items " << o.num_items << " rows "
             << o.num_rows << " longest " << o.max_row_len << " far "
             << o.far_sorted.size() << " at " << o.far_base;
}

CountOutcome CountFile(const std::string& path, int32_t nmin_size,
                       int32_t workers, int64_t least_range_bytes,
                       int32_t* ranges_used = nullptr) {
  ReadError opened;
  TransactionReader* reader = OpenReader(path.c_str(), &opened);
  EXPECT_NE(reader, nullptr);
  SetReadWorkers(*reader, workers, least_range_bytes);
  MemoryLedger ledger;
  CountFigures figures;
  int32_t* counts = nullptr;
  CountOutcome out;
  const int64_t length =
      CountItems(*reader, ledger, nmin_size, &figures, &counts);
  out.error = reader->error;
  out.error_row = reader->error_row;
  if (ranges_used != nullptr) {
    *ranges_used = reader->ranges.count;
  }
  // After an error only the error counts: the run ends with its message.
  if (out.error == ReadError::kNone) {
    out.length = length;
    out.num_items = figures.num_items;
    out.num_rows = figures.num_rows;
    out.max_row_len = figures.max_row_len;
    out.counts.assign(counts, counts + out.length);
    out.far_base = reader->far.base;
    out.far_sorted.assign(reader->far.sorted,
                          reader->far.sorted + reader->far.count);
    while (const IntRow* row = ReadRow(*reader)) {
      out.rows.emplace_back(row->items, row->items + row->count);
    }
  }
  ReleaseArray(ledger, counts, length, kBytesPerInt);
  CloseReader(reader);
  return out;
}

// Rows of `per_row` values each, value i of row r being `first + r + i`:
// enough values for the dense rule to let in ids it kept out at first.
std::string Filler(int rows, int per_row, int first) {
  std::string text;
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < per_row; ++i) {
      text += std::to_string(first + (r + i) % 900) + ' ';
    }
    text += '\n';
  }
  return text;
}

TEST(RangePassTest, CountsAsTheFileReadAsOne) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t nmin_size;
  };
  const std::string filler = Filler(9000, 16, 100);  // 144000 values
  const Case cases[] = {
      {"empty file", "", 1},
      {"one row, no line feed", "1 2 3", 1},
      {"rows across range ends", "1 2 3\n4 5 6\n7 8 9 10\n11\n12 13\n", 1},
      {"last row without a line feed", "1 2\n3 4\n5 6", 1},
      {"empty rows", "\n\n1 2\n\n\n3\n\n", 1},
      {"empty rows count as rows at size 0", "\n\n1 2\n\n\n3\n\n", 0},
      {"CR LF", "1 2\r\n3 4\r\n\r\n5\r\n", 1},
      {"long numbers across tiny ranges", "123456 7\n8 9876543\n2147483647\n",
       1},
      {"repeats within a row", "3 3 3\n4 3 4\n", 1},
      {"short rows left out", "1 2\n1 2 3\n4\n5 6 7 8\n", 3},
      {"file smaller than the workers", "1\n", 1},
      {"oversize number in a later range", "1 2\n3 4\n5 6\n7 99999999999\n8\n",
       1},
      {"oversize number after the last line feed", "1\n2\n99999999999", 1},
      {"two oversize numbers: the first in file order",
       "1\n2\n3 88888888888\n4\n5\n99999999999\n", 1},
      // The serial array grows as ids come: 1500 then 5000 is not 5000
      // then 1500, wherever the ranges fall.
      {"growth in file order", "1\n1500\n2\n5000\n3\n", 1},
      {"growth in the other order", "1\n5000\n2\n1500\n3\n", 1},
      {"far ids spread across ranges",
       "1 3000000\n2 1\n3000000 5\n7 2000000000\n2147483647\n1 2000000000\n",
       1},
      // 2^21 is beyond the dense rule at first, within it once 131072
      // values are read, and later ranges see only their own values.
      {"an id let in by the values before",
       "2097152 1\n" + filler + "2097152 5\n3000000\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.File("data.txt");
    WriteFile(path, c.bytes);
    const CountOutcome whole = CountFile(path, c.nmin_size, 1, 1);
    for (int32_t workers : {2, 3, 8}) {
      for (int64_t least : {1, 2, 5, 13, 4096}) {
        SCOPED_TRACE("workers " + std::to_string(workers) + ", ranges of " +
                     std::to_string(least));
        EXPECT_EQ(CountFile(path, c.nmin_size, workers, least), whole);
      }
    }
  }
}

struct GraphOutcome {
  ReadError error = ReadError::kNone;
  int32_t error_row = 0;
  int32_t num_items = 0;
  int32_t num_rows = 0;
  int32_t max_row_len = 0;
  std::vector<int32_t> supports;  // of the vertices; beyond, only memory
  AdjacencyFault::Kind fault = AdjacencyFault::Kind::kNone;
  std::vector<int32_t> fault_figures;

  bool operator==(const GraphOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const GraphOutcome& o) {
  out << "error " << static_cast<int>(o.error) << " row " << o.error_row
      << " rows " << o.num_rows << " longest " << o.max_row_len << " fault "
      << static_cast<int>(o.fault);
  for (int32_t f : o.fault_figures) {
    out << " " << f;
  }
  return out;
}

GraphOutcome CountGraphFile(const std::string& path, int32_t nmin_size,
                            int32_t workers, int64_t least_range_bytes,
                            int32_t* ranges_used = nullptr) {
  ReadError opened;
  TransactionReader* reader = OpenReader(path.c_str(), &opened);
  EXPECT_NE(reader, nullptr);
  SetReadWorkers(*reader, workers, least_range_bytes);
  MemoryLedger ledger;
  CountFigures figures;
  int32_t* counts = nullptr;
  AdjacencyFault fault;
  const int64_t length = CountVertexSupports(*reader, ledger, nmin_size,
                                             &figures, &counts, &fault);
  GraphOutcome out;
  if (ranges_used != nullptr) {
    *ranges_used = reader->ranges.count;
  }
  out.error = reader->error;
  out.error_row = reader->error_row;
  if (out.error == ReadError::kNone) {
    out.num_items = figures.num_items;
    out.num_rows = figures.num_rows;
    out.max_row_len = figures.max_row_len;
    out.supports.assign(counts, counts + figures.num_rows);
    out.fault = fault.kind;
    out.fault_figures = {fault.vertex, fault.neighbour, fault.row_length,
                         fault.listed_by};
  }
  ReleaseArray(ledger, counts, length, kBytesPerInt);
  CloseReader(reader);
  return out;
}

TEST(RangePassTest, GraphCountsAsTheFileReadAsOne) {
  // A ring of 24 vertices, each joined to the five on either side and to
  // the one 12 on: rows long enough for the books of several threads.
  std::string ring;
  for (int v = 0; v < 24; ++v) {
    for (int step : {-5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 12}) {
      ring += std::to_string((v + step + 24) % 24) + " ";
    }
    ring += "\n";
  }
  struct Case {
    const char* name;
    std::string bytes;
    int32_t nmin_size;
  };
  const Case cases[] = {
      {"a sound graph", ring, 2},
      {"a sound graph, every row short", ring, 12},
      // The rows after the ring, their vertices numbered from 24 on.
      {"a path with short rows at its ends",
       ring + "25\n24 26\n25 27\n26 28\n27\n", 2},
      {"empty rows are vertices", ring + "\n26\n25\n\n\n", 1},
      {"last row without a line feed", ring + "25\n24 26\n25", 1},
      {"CR LF", ring + "25\r\n24\r\n", 1},
      {"a neighbour without a row", ring + "3 40\n", 2},
      {"a far neighbour without a row", ring + "25\n24 3000000\n", 1},
      {"an unbalanced vertex", ring + "5\n", 2},
      {"a self-loop in a later range", ring + "25\n24 25\n", 1},
      {"an edge listed once", ring + "25 26\n24\n24 27\n", 1},
      {"oversize number in a later range", ring + "1 99999999999\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.File("graph.adj");
    WriteFile(path, c.bytes);
    const GraphOutcome whole = CountGraphFile(path, c.nmin_size, 1, 1);
    for (int32_t workers : {2, 3, 8}) {
      for (int64_t least : {1, 4, 29}) {
        SCOPED_TRACE("workers " + std::to_string(workers) + ", ranges of " +
                     std::to_string(least));
        int32_t ranges = 0;
        EXPECT_EQ(CountGraphFile(path, c.nmin_size, workers, least, &ranges),
                  whole);
        if (least == 1 && whole.error == ReadError::kNone) {
          EXPECT_GT(ranges, 1);  // the graph was read in ranges
        }
      }
    }
  }
}

// Random bytes of digits, separators and line feeds, with now and then a
// large id or a number too large: whatever they hold, ranges count them as
// the file read as one.
TEST(RangePassTest, RandomFilesCountAsTheFileReadAsOne) {
  std::mt19937 random(7);
  const std::string pieces[] = {
      "1",    "2", "3",       "17",  " ", " ",  "\n",         "\n",
      "\r\n", ",", "3000000", "999", "0", "5 ", "2000000000", "99999999999"};
  ScratchDir dir;
  const std::string path = dir.File("data.txt");
  for (int file = 0; file < 300; ++file) {
    std::string bytes;
    const int length = static_cast<int>(random() % 120);
    for (int i = 0; i < length; ++i) {
      // The number too large only rarely, so most files read to their end.
      const size_t pick = random() % (std::size(pieces) * 8);
      bytes += pick < std::size(pieces) - 1 ? pieces[pick]
               : pick % 40 == 0             ? pieces[std::size(pieces) - 1]
                                            : pieces[pick % 7];
    }
    SCOPED_TRACE(bytes);
    WriteFile(path, bytes);
    const int32_t nmin_size = static_cast<int32_t>(file % 3);
    const CountOutcome items = CountFile(path, nmin_size, 1, 1);
    const GraphOutcome graph = CountGraphFile(path, nmin_size, 1, 1);
    for (int64_t least : {1, 3}) {
      EXPECT_EQ(CountFile(path, nmin_size, 3, least), items);
      EXPECT_EQ(CountGraphFile(path, nmin_size, 3, least), graph);
    }
  }
}

TEST(RangePassTest, SmallFilesAndStreamsAreReadAsOne) {
  ScratchDir dir;
  const std::string path = dir.File("data.txt");
  WriteFile(path, "1 2\n3 4\n");
  int32_t ranges = -1;
  CountFile(path, 1, 8, kLeastRangeBytes, &ranges);
  EXPECT_EQ(ranges, 0);
  CountFile(path, 1, 8, 1, &ranges);
  EXPECT_EQ(ranges, 8);  // a range a byte at most, each ending a row
  // A FIFO named as the data file is read as one, as it is written; as
  // before, the rewind for the next pass then fails.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { WriteFile(fifo, "1 2\n3 4\n"); });
  ReadError opened;
  TransactionReader* piped = OpenReader(fifo.c_str(), &opened);
  ASSERT_NE(piped, nullptr);
  SetReadWorkers(*piped, 8, 1);
  EXPECT_FALSE(ReadsInRanges(*piped));
  MemoryLedger ledger;
  CountFigures figures;
  int32_t* counts = nullptr;
  const int64_t length = CountItems(*piped, ledger, 1, &figures, &counts);
  writer.join();
  EXPECT_EQ(piped->error, ReadError::kReadFailed);
  EXPECT_EQ(figures.num_rows, 2);
  EXPECT_EQ(piped->ranges.count, 0);
  ReleaseArray(ledger, counts, length, kBytesPerInt);
  CloseReader(piped);
  TransactionReader* stream = OpenReaderOnStream(std::fopen(path.c_str(), "r"));
  SetReadWorkers(*stream, 8, 1);
  EXPECT_FALSE(ReadsInRanges(*stream));
  CloseReader(stream);
}

TEST(RangePassTest, CutsFallAfterLineFeedsAndCoverTheFile) {
  const std::string cases[] = {
      "",
      "\n",
      "abc",
      "1\n2\n3\n",
      "a very long row\nx\n\n\nend",
      std::string(100, '7') + "\n1\n",
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes);
    ScratchDir dir;
    const std::string path = dir.File("data.txt");
    WriteFile(path, bytes);
    FILE* file = std::fopen(path.c_str(), "r");
    const auto size = static_cast<int64_t>(bytes.size());
    for (int32_t pieces : {1, 2, 3, 7, 64}) {
      ByteRanges ranges;
      ASSERT_EQ(SplitAtLineFeeds(fileno(file), size, pieces, 1, &ranges),
                SplitOutcome::kSplit);
      ASSERT_GE(ranges.count, 1);
      EXPECT_LE(ranges.count,
                std::max<int64_t>(1, std::min<int64_t>(pieces, size)));
      EXPECT_EQ(ranges.starts[0], 0);
      EXPECT_EQ(ranges.starts[ranges.count], size);
      for (int32_t r = 1; r < ranges.count; ++r) {
        EXPECT_LE(ranges.starts[r - 1], ranges.starts[r]);
        if (ranges.starts[r] > 0 && ranges.starts[r] < size) {
          EXPECT_EQ(bytes[ranges.starts[r] - 1], '\n') << "cut " << r;
        }
      }
      FreeByteRanges(ranges);
    }
    std::fclose(file);
  }
}

}  // namespace
