/*
 * Runs the counting passes and the row scans over byte strings held in memory and compares the
 * count array, the figures, the memory ledger and any read error with tables of cases. A PassRun
 * ties one reader to one ledger and one set of figures. A pass hands its count array to the caller
 * and returns the array's length; releasing it with that same length is what brings the ledger
 * back to 0. Several tests then read the file again through the same reader, since the next pass
 * depends on finding it at the first row.
 */
#include "input/count_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/memory_ledger.h"
#include "input/byte_stream.h"
#include "input/transaction_reader.h"

namespace {

using CountPass = int64_t (*)(TransactionReader&, MemoryLedger&, int32_t,
                              CountFigures*, int32_t**);

// A counting pass over `bytes`, with a ledger of its own.
struct PassRun {
  PassRun(std::string bytes, int32_t nmin_size)
      : stream(std::move(bytes)), nmin_size(nmin_size) {}

  TransactionReader& reader() { return *stream.reader; }
  int64_t Count(CountPass pass, int32_t** counts) {
    return pass(reader(), ledger, nmin_size, &figures, counts);
  }
  // The reader stands at the first row when its next pass is a whole one.
  Rows NextPass() { return ReadPass(reader()); }
  // A second reader on a copy of the bytes, which knows nothing of the first one's position or far
  // ids. NextPass equals this only if the first reader is back at the start and passes ids on
  // unchanged.
  Rows WholeFile() {
    ByteStream fresh(stream.bytes);
    return ReadPass(*fresh.reader);
  }

  ByteStream stream;
  int32_t nmin_size;
  MemoryLedger ledger;
  CountFigures figures;
};

// The graph pass with its adjacency check left aside.
int64_t CountGraph(TransactionReader& reader, MemoryLedger& ledger,
                   int32_t nmin_size, CountFigures* figures, int32_t** counts) {
  // CountVertexSupports takes one argument more than a CountPass has. The fault is dropped, so the
  // tables can hold files that are no sound graph, such as the single row 5000.
  AdjacencyFault fault;
  return CountVertexSupports(reader, ledger, nmin_size, figures, counts,
                             &fault);
}

// For items, an id counts the rows of at least nmin_size numbers that hold it. In the graph cases
// a vertex gets its own row length, or 0 if that row is short, less one for each short row naming
// it. With nmin_size 2 and the rows "1 2 3", "0 2", "0 1" and "0", vertex 0 gets 3 - 1 = 2 and
// vertex 3 gets 0. A triangle with nmin_size 3 has short rows alone, so each vertex gets 0 - 2 =
// -2.
TEST(CountPassesTest, CountsFiguresAndLedger) {
  struct Figures {
    // The array starts at 1000 entries and doubles where that is enough, else grows to just fit:
    // id 1000 gives 2000, id 5000 gives 5001, and id 6000 after that gives 10002.
    int64_t length;  // of the count array
    int32_t num_rows;
    // For items, one more than the largest id in a row that is long enough, or 1 if there is none;
    // for graphs, the number of rows.
    int32_t num_items;
    // One more than the longest row's count of distinct numbers, short rows included: 4 4 4 gives
    // 2, an empty file 1.
    int32_t max_row_len;
  };
  // In bytes, 4 for an entry. While the array grows, the old and the new one are charged together:
  // 1000 to 2000 entries peaks at 4000 + 8000 = 12000, and 5001 to 10002 at 20004 + 40008 = 60012.
  struct Ledger {
    double mem_current;
    double mem_peak;
  };
  struct Case {
    const char* name;
    CountPass pass;
    std::string bytes;
    int32_t nmin_size;
    Figures figures;
    std::map<int32_t, int32_t> nonzero;  // every other entry is 0
    Ledger ledger;
  };
  // Empty lines are rows too, so text put after a thousand of them is the row of vertex 1000, the
  // first one past the starting array.
  const std::string rows_1000(1000, '\n');
  const std::string rows_1500(1500, '\n');
  const std::string rows_2500(2500, '\n');
  // clang-format off
  const Case cases[] = {
      {"items: empty file", CountItems, "", 1,
       {1000, 0, 1, 1}, {}, {4000, 4000}},
      {"items: short rows add to no count", CountItems, "1 2\n1 2 3\n", 3,
       {1000, 2, 4, 4}, {{1, 1}, {2, 1}, {3, 1}}, {4000, 4000}},
      {"items: short row with a large id", CountItems, "9999\n1 2\n\n", 2,
       {1000, 3, 3, 3}, {{1, 1}, {2, 1}}, {4000, 4000}},
      {"items: only short rows", CountItems, "1 2\n3\n", 3,
       {1000, 2, 1, 3}, {}, {4000, 4000}},
      {"items: id 999 fits", CountItems, "999\n", 1,
       {1000, 1, 1000, 2}, {{999, 1}}, {4000, 4000}},
      {"items: id 1000 doubles", CountItems, "1000\n", 1,
       {2000, 1, 1001, 2}, {{1000, 1}}, {8000, 12000}},
      {"items: id 5000 grows to 5001", CountItems, "5000\n", 1,
       {5001, 1, 5001, 2}, {{5000, 1}}, {20004, 24004}},
      {"items: id 6000 then doubles", CountItems, "5000\n6000 5000\n", 1,
       {10002, 2, 6001, 3}, {{5000, 2}, {6000, 1}}, {40008, 60012}},
      {"items: repeats count once", CountItems, "4 4 4\n4\n", 1,
       {1000, 2, 5, 2}, {{4, 2}}, {4000, 4000}},
      {"items: empty rows are rows", CountItems, "\n\n3\n", 0,
       {1000, 3, 4, 2}, {{3, 1}}, {4000, 4000}},
      {"items: bytes after the last line feed", CountItems, "1\n2", 1,
       {1000, 1, 2, 2}, {{1, 1}}, {4000, 4000}},
      {"graph: empty file", CountGraph, "", 2,
       {1000, 0, 0, 1}, {}, {4000, 4000}},
      {"graph: short rows on both sides", CountGraph, "1\n0 2\n1\n", 2,
       {1000, 3, 3, 3}, {}, {4000, 4000}},
      {"graph: short rows after", CountGraph, "1 2\n0\n0\n", 2,
       {1000, 3, 3, 3}, {}, {4000, 4000}},
      {"graph: short rows before", CountGraph, "2\n2\n0 1\n", 2,
       {1000, 3, 3, 3}, {}, {4000, 4000}},
      {"graph: pendant last", CountGraph, "1 2 3\n0 2\n0 1\n0\n", 2,
       {1000, 4, 4, 4}, {{0, 2}, {1, 2}, {2, 2}}, {4000, 4000}},
      {"graph: pendant first", CountGraph, "1\n0 2 3\n1 3\n1 2\n", 2,
       {1000, 4, 4, 4}, {{1, 2}, {2, 2}, {3, 2}}, {4000, 4000}},
      {"graph: all rows short", CountGraph, "1 2\n0 2\n0 1\n", 3,
       {1000, 3, 3, 3}, {{0, -2}, {1, -2}, {2, -2}}, {4000, 4000}},
      {"graph: long row 1000 doubles", CountGraph,
       rows_1000 + "0 1\n", 2,
       {2000, 1001, 1001, 3}, {{1000, 2}}, {8000, 12000}},
      // Rows past the array's end that count nothing still are vertices.
      {"graph: empty rows past the array", CountGraph,
       "1\n0\n" + rows_1500, 1,
       {2000, 1502, 1502, 2}, {{0, 1}, {1, 1}}, {8000, 12000}},
      {"graph: long row 1500 doubles", CountGraph,
       rows_1500 + "0 1\n", 2,
       {2000, 1501, 1501, 3}, {{1500, 2}}, {8000, 12000}},
      {"graph: long row 2500 grows to fit", CountGraph,
       rows_2500 + "0 1\n", 2,
       {2501, 2501, 2501, 3}, {{2500, 2}}, {10004, 14004}},
      {"graph: short row naming a large id", CountGraph, "5000\n", 2,
       {5001, 1, 1, 2}, {{5000, -1}}, {20004, 24004}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassRun pass(c.bytes, c.nmin_size);
    int32_t* counts = nullptr;
    const int64_t length = pass.Count(c.pass, &counts);
    ASSERT_EQ(length, c.figures.length);
    EXPECT_EQ(pass.figures.num_rows, c.figures.num_rows);
    EXPECT_EQ(pass.figures.num_items, c.figures.num_items);
    EXPECT_EQ(pass.figures.max_row_len, c.figures.max_row_len);
    std::map<int32_t, int32_t> nonzero;
    for (int32_t id = 0; id < length; ++id) {
      if (counts[id] != 0) {
        nonzero[id] = counts[id];
      }
    }
    EXPECT_EQ(nonzero, c.nonzero);
    // What stays charged after the pass is the count array alone, four times its length.
    EXPECT_EQ(pass.ledger.mem_current, c.ledger.mem_current);
    EXPECT_EQ(pass.ledger.mem_peak, c.ledger.mem_peak);
    EXPECT_EQ(pass.reader().error, ReadError::kNone);
    EXPECT_EQ(pass.NextPass(), pass.WholeFile());
    // Released with the length returned, the ledger balances.
    ReleaseArray(pass.ledger, counts, length, kBytesPerInt);
    EXPECT_EQ(pass.ledger.mem_current, 0);
  }
}

// The row with the oversized number counts for nothing, not even the ids read before it: in "3
// 99999999999" id 3 stays at 0. The rows before it keep their counts, and the array is handed over
// as usual and has to be released.
TEST(CountPassesTest, NumberTooLargeEndsCountingPass) {
  struct Case {
    const char* name;
    CountPass pass;
    std::string bytes;
    int32_t nmin_size;
    int32_t error_row;  // also the rows counted
    int32_t unread_id;  // an id that only rows from the error on hold
  };
  const Case cases[] = {
      {"items: digit run too large", CountItems, "1 2\n3 99999999999\n5\n", 1,
       1, 3},
      {"graph: digit run too large", CountGraph, "1\n0\n4294967296\n\n0\n", 1,
       2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassRun pass(c.bytes, c.nmin_size);
    int32_t* counts = nullptr;
    const int64_t length = pass.Count(c.pass, &counts);
    EXPECT_EQ(pass.reader().error, ReadError::kNumberTooLarge);
    EXPECT_EQ(pass.reader().error_row, c.error_row);
    EXPECT_EQ(pass.figures.num_rows, c.error_row);
    ASSERT_EQ(length, 1000);
    EXPECT_EQ(counts[c.unread_id], 0);
    EXPECT_EQ(counts[1], 1);
    ReleaseArray(pass.ledger, counts, length, kBytesPerInt);
    EXPECT_EQ(pass.ledger.mem_current, 0);
  }
}

// A failed growth keeps the array that was there, 1000 entries with 4000 bytes still charged; if
// the very first reservation fails there is no array and the length is 0. The last case fails only
// after all 1502 rows are read, when the array is to be extended over vertices whose rows are
// empty.
TEST(CountPassesTest, MemoryRunningOutEndsCountingPass) {
  struct Case {
    const char* name;
    CountPass pass;
    std::string bytes;
    int32_t nmin_size;
    int64_t countdown;  // the reservation that fails
    int32_t error_row;  // also the rows counted
    int64_t length;     // of the count array kept; 0: none
  };
  const std::string rows_1000(1000, '\n');
  const std::string rows_1500(1500, '\n');
  // clang-format off
  const Case cases[] = {
      {"items: the count array", CountItems, "1 2\n", 1, 1, 0, 0},
      {"items: growing for a large id", CountItems, "1\n2 5000\n3\n", 1, 2,
       1, 1000},
      {"graph: the count array", CountGraph, "1\n0\n", 1, 1, 0, 0},
      {"graph: growing for a short row's neighbour", CountGraph, "1\n5000\n",
       2, 2, 1, 1000},
      {"graph: growing for a long row", CountGraph, rows_1000 + "0 1\n", 2, 2,
       1000, 1000},
      {"graph: growing to cover every vertex", CountGraph,
       "1\n0\n" + rows_1500, 1, 2, 1502, 1000},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassRun pass(c.bytes, c.nmin_size);
    // Set on a fresh ledger, so 1 fails the starting array and 2 its first growth.
    pass.ledger.fail_countdown = c.countdown;
    int32_t* counts = nullptr;
    const int64_t length = pass.Count(c.pass, &counts);
    EXPECT_EQ(pass.reader().error, ReadError::kOutOfMemory);
    EXPECT_EQ(pass.reader().error_row, c.error_row);
    EXPECT_EQ(pass.figures.num_rows, c.error_row);
    EXPECT_EQ(ReadRow(pass.reader()), nullptr) << "the error sticks";
    ASSERT_EQ(length, c.length);
    EXPECT_EQ(counts == nullptr, c.length == 0);
    EXPECT_EQ(pass.ledger.mem_current, 4.0 * c.length);
    ReleaseArray(pass.ledger, counts, length, kBytesPerInt);
    EXPECT_EQ(pass.ledger.mem_current, 0);
  }
}

// The largest number the format allows is an id like any other, in a row
// that counts as in one too short to: a far id, so that the item count
// (largest id + 1) never overflows.
TEST(CountPassesTest, LargestIdIsNoError) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t nmin_size;
    int32_t num_items;  // the dense ids, the far one last
  };
  // In the first case the far id stands in a short row and is no item, so id 2 is the largest and
  // the figure is 3. In the others it takes the one index after the 1000 array entries, which
  // makes 1001, whether it occurs in one row or in two.
  const Case cases[] = {
      {"short row", "2147483647\n1 2\n", 2, 3},
      {"long row", "1 2\n2147483647 3\n5 6\n", 2, 1001},
      {"several rows", "2147483647 1\n2147483647 1\n", 1, 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassRun pass(c.bytes, c.nmin_size);
    int32_t* counts = nullptr;
    const int64_t length = pass.Count(CountItems, &counts);
    EXPECT_EQ(pass.reader().error, ReadError::kNone);
    EXPECT_EQ(pass.figures.num_items, c.num_items);
    ReleaseArray(pass.ledger, counts, length, kBytesPerInt);
  }
}

// The result is how many rows hold the item, even beyond `capacity`, which limits only what is
// written. Row numbers count short and empty rows: "5", an empty row and "6 5 7" give rows 0 and 2
// for item 5. A last row without its line feed is not counted.
TEST(CountPassesTest, ScanItemRowsListsRowsAndRewinds) {
  struct Case {
    const char* name;
    std::string bytes;
    ItemId item;
    int32_t capacity;
    int32_t found;
    std::vector<Tid> written;
  };
  const Case cases[] = {
      {"absent item", "1 2\n3\n", 7, 4, 0, {}},
      {"rows in order, repeat once", "1 2\n3\n2\n2 2\n", 2, 4, 3, {0, 2, 3}},
      {"short and empty rows examined", "5\n\n6 5 7\n", 5, 4, 2, {0, 2}},
      {"after the last line feed", "2\n2", 2, 4, 1, {0}},
      {"capacity bounds the writes", "2\n2\n2\n", 2, 2, 3, {0, 1}},
      {"no capacity", "2\n2\n2\n", 2, 0, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassRun pass(c.bytes, 1);
    // Exactly `capacity` entries, so a write past them is caught.
    std::vector<Tid> tids(static_cast<size_t>(c.capacity), -7);
    EXPECT_EQ(ScanItemRows(pass.reader(), c.item, tids.data(), c.capacity),
              c.found);
    // Cuts off the entries the scan had no row for; one it failed to write shows as -7.
    tids.resize(c.written.size());
    EXPECT_EQ(tids, c.written);
    EXPECT_EQ(pass.NextPass(), pass.WholeFile());
  }
}

// The result is the row's full length, while at most `capacity` numbers are copied, in the file's
// order. Repeats are dropped, so the eight numbers 3 1 4 1 5 9 2 6 have length 7. After a row with
// numbers the reader stands right behind it. An empty or missing row gives 0, and the next read
// starts again at the first row.
TEST(CountPassesTest, ReadVertexRowCopiesOneRow) {
  struct Case {
    const char* name;
    std::string bytes;
    ItemId vertex;
    int32_t capacity;
    int32_t length;
    std::vector<int32_t> written;
    std::optional<std::vector<int32_t>> next_row;  // none: end of the data
  };
  // clang-format off
  const Case cases[] = {
      {"first row, stops after it", "1 2\n0\n0\n", 0, 4, 2, {1, 2}, {{0}}},
      {"last row", "1 2\n0\n0\n", 2, 4, 1, {0}, std::nullopt},
      {"empty row runs to the end", "1\n\n0\n", 1, 4, 0, {}, {{1}}},
      {"missing row", "1\n\n0\n", 5, 4, 0, {}, {{1}}},
      {"negative vertex", "1\n\n0\n", -1, 4, 0, {}, {{1}}},
      {"capacity bounds the copy", "3 1 4 1 5 9 2 6\n", 0, 3, 7, {3, 1, 4},
       std::nullopt},
      {"no capacity", "3 1 4\n8\n", 0, 0, 3, {}, {{8}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassRun pass(c.bytes, 1);
    std::vector<int32_t> values(static_cast<size_t>(c.capacity), -7);
    EXPECT_EQ(ReadVertexRow(pass.reader(), c.vertex, values.data(), c.capacity),
              c.length);
    values.resize(c.written.size());
    EXPECT_EQ(values, c.written);
    const IntRow* next = ReadRow(pass.reader());
    ASSERT_EQ(next != nullptr, c.next_row.has_value());
    if (next != nullptr) {
      EXPECT_EQ(Values(*next), *c.next_row);
    }
  }
}

}  // namespace

namespace {

// A graph of `rows[last] + 1` rows: the given ones, every other row empty.
std::string SparseGraph(const std::map<int32_t, std::string>& rows) {
  std::string bytes;
  int32_t next = 0;
  for (const auto& [vertex, row] : rows) {
    // `next` is the number of rows written so far, so this many empty lines bring the text up to
    // the vertex: for vertices 0 and 1100000, none and then 1099999. The map's ascending keys keep
    // the difference from going negative.
    bytes.append(static_cast<size_t>(vertex - next), '\n');
    bytes += row + "\n";
    next = vertex + 1;
  }
  return bytes;
}

// A neighbour without a row is reported ahead of an unbalanced vertex, even a smaller one: in "1",
// "2000000000" vertex 0 lists one vertex and is listed by none, yet the fault named is vertex 1's.
// Equal numbers are not enough either: in the 3-cycle each vertex lists one and is listed by one,
// and only the neighbours themselves show that row 1 names 0 while row 0 does not name 1.
TEST(CountPassesTest, AdjacencyFaultsNameTheSmallestVertexAtFault) {
  using Kind = AdjacencyFault::Kind;
  struct Case {
    const char* name;
    std::string bytes;
    AdjacencyFault fault;
  };
  // clang-format off
  const Case cases[] = {
      {"symmetric, isolated vertex", "1 2\n0\n0\n\n",
       {Kind::kNone, 0, 0, 0, 0}},
      {"edge listed at one end only", "1 2\n0\n\n",
       {Kind::kUnbalancedVertex, 0, 0, 2, 1}},
      {"vertex listed but listing nothing", "1\n\n",
       {Kind::kUnbalancedVertex, 0, 0, 1, 0}},
      {"neighbour without a row", "1\n0 7\n",
       {Kind::kNeighbourWithoutRow, 1, 7, 0, 0}},
      {"neighbour of a short row without a row", "5000\n",
       {Kind::kNeighbourWithoutRow, 0, 5000, 0, 0}},
      // Neighbours far above the floor are looked at once the rows are
      // counted, in the same order of faults.
      {"far neighbour without a row", "1\n2000000000\n",
       {Kind::kNeighbourWithoutRow, 1, 2000000000, 0, 0}},
      {"far neighbour of a short row without a row", "1 2\n2000000000\n0\n",
       {Kind::kNeighbourWithoutRow, 1, 2000000000, 0, 0}},
      {"far vertex listing back", SparseGraph({{0, "1100000"}, {1100000, "0"}}),
       {Kind::kNone, 0, 0, 0, 0}},
      {"far vertex listing nothing", SparseGraph({{0, "1100000"}, {1100000, ""}}),
       {Kind::kUnbalancedVertex, 0, 0, 1, 0}},
      {"far vertex in a directed 3-cycle",
       SparseGraph({{0, "1100000"}, {1, "0"}, {1100000, "1"}}),
       {Kind::kListedByNonNeighbour, 0, 1, 0, 0}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With 2, rows of one number are short, so the cases show that the check covers short rows as
    // well.
    PassRun pass(c.bytes, 2);
    int32_t* counts = nullptr;
    AdjacencyFault fault;
    const int64_t length =
        CountVertexSupports(pass.reader(), pass.ledger, pass.nmin_size,
                            &pass.figures, &counts, &fault);
    EXPECT_EQ(fault.kind, c.fault.kind);
    EXPECT_EQ(fault.vertex, c.fault.vertex);
    EXPECT_EQ(fault.neighbour, c.fault.neighbour);
    EXPECT_EQ(fault.row_length, c.fault.row_length);
    EXPECT_EQ(fault.listed_by, c.fault.listed_by);
    EXPECT_EQ(pass.NextPass(), pass.WholeFile()) << "reader back at row 0";
    ReleaseArray(pass.ledger, counts, length, kBytesPerInt);
  }
}

}  // namespace

namespace {

// Ids beyond the dense rule are counted in a map and get the indexes after
// the array's end, in id order; the later passes read those indexes.
TEST(CountPassesTest, FarIdsGetDenseIndexesAfterTheArray) {
  // Far ids get the indexes base, base + 1 and so on by value, not by first appearance: 2000000000
  // comes first in its file but gets 1001, after 1999999999 with 1000.
  struct Case {
    const char* name;
    std::string bytes;
    int32_t nmin_size;
    int64_t base;                        // the array's length before them
    std::vector<int32_t> far;            // ascending
    std::map<int32_t, int32_t> nonzero;  // by dense index
    // The rows keep the file's order, a far id replaced by its index in place: 5 2000000000 7 is
    // read as 5 1000 7.
    Rows next_pass;
    // The array with room for the far ids is charged beside the old one: 4000 + 4004 for one far
    // id, 4000 + 4008 for two.
    double mem_peak;
  };
  // clang-format off
  const Case cases[] = {
      {"one far id", "2000000000\n", 1,
       1000, {2000000000}, {{1000, 1}}, {{1000}}, 8004},
      {"far and near", "5 2000000000 7\n5 2000000000\n", 1,
       1000, {2000000000}, {{5, 2}, {7, 1}, {1000, 2}}, {{5, 1000, 7}, {5, 1000}},
       8004},
      {"two far ids in id order",
       "2000000000 1999999999 3\n1999999999\n2000000000 2000000000\n", 1,
       1000, {1999999999, 2000000000}, {{3, 1}, {1000, 2}, {1001, 2}},
       {{1001, 1000, 3}, {1000}, {1001}}, 8008},
      // A far id of short rows alone is no item: later passes drop it.
      {"far id of a short row", "2000000000 1 2\n1999999999 3\n", 3,
       1000, {2000000000}, {{1, 1}, {2, 1}, {1000, 1}}, {{1000, 1, 2}, {3}},
       8004},
      {"largest id", "2147483646 1\n", 1,
       1000, {2147483646}, {{1, 1}, {1000, 1}}, {{1000, 1}}, 8004},
      {"near the floor and far", "1048575 2000000000\n", 1,
       1048576, {2000000000}, {{1048575, 1}, {1048576, 1}}, {{1048575, 1048576}},
       4194304 + 4194308},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassRun pass(c.bytes, c.nmin_size);
    int32_t* counts = nullptr;
    const int64_t length = pass.Count(CountItems, &counts);
    const auto num_far = static_cast<int64_t>(c.far.size());
    ASSERT_EQ(length, c.base + num_far);
    EXPECT_EQ(pass.figures.num_items, c.base + num_far);
    const FarIds& far = pass.reader().far;
    ASSERT_EQ(far.count, num_far);
    EXPECT_EQ(far.base, c.base);
    EXPECT_EQ(std::vector<int32_t>(far.sorted, far.sorted + far.count), c.far);
    for (int64_t i = 0; i < num_far; ++i) {
      const auto index = static_cast<ItemId>(c.base + i);
      EXPECT_EQ(OriginalId(far, index), c.far[static_cast<size_t>(i)]);
    }
    // An index below the base is the file's own id and comes back unchanged.
    EXPECT_EQ(OriginalId(far, 5), 5);
    std::map<int32_t, int32_t> nonzero;
    for (int32_t id = 0; id < length; ++id) {
      if (counts[id] != 0) {
        nonzero[id] = counts[id];
      }
    }
    EXPECT_EQ(nonzero, c.nonzero);
    EXPECT_EQ(pass.ledger.mem_peak, c.mem_peak);
    EXPECT_EQ(pass.NextPass(), c.next_pass);
    const std::vector<int32_t> first(counts, counts + length);
    ReleaseArray(pass.ledger, counts, length, kBytesPerInt);
    EXPECT_EQ(pass.ledger.mem_current, 0);
    // A new counting pass counts the file's own ids again.
    const int64_t relength = pass.Count(CountItems, &counts);
    EXPECT_EQ(std::vector<int32_t>(counts, counts + relength), first);
    ReleaseArray(pass.ledger, counts, relength, kBytesPerInt);
  }
}

// A far id the growing data comes to cover moves into the array, and the
// file is read as it is.
TEST(CountPassesTest, FarIdMovesIntoTheArrayOnceTheDataCoversIt) {
  // The id 1500000 comes first, when there is little data, and the hundred thousand rows after it
  // are what lets the array reach that far. Its count of 2 is for the first and the last row, so
  // what was counted while it was far has to move with it.
  std::string bytes = "1500000\n";
  for (int32_t i = 0; i < 100000; ++i) {
    bytes += "1\n";
  }
  bytes += "1500001 1500000\n";
  PassRun pass(bytes, 1);
  int32_t* counts = nullptr;
  const int64_t length = pass.Count(CountItems, &counts);
  ASSERT_EQ(length, 1500002);
  EXPECT_EQ(pass.reader().far.count, 0);
  EXPECT_EQ(pass.figures.num_items, 1500002);
  EXPECT_EQ(counts[1], 100000);
  EXPECT_EQ(counts[1500000], 2);
  EXPECT_EQ(counts[1500001], 1);
  EXPECT_EQ(pass.NextPass(), pass.WholeFile());
  ReleaseArray(pass.ledger, counts, length, kBytesPerInt);
}

// A far neighbour's share waits for the row count; a sound graph then
// counts as if the arrays had covered it all along.
TEST(CountPassesTest, FarNeighboursCountOnceTheyHaveRows) {
  const std::string bytes = SparseGraph({{0, "1100000"}, {1100000, "0"}});
  for (const int32_t nmin_size : {1, 2}) {
    SCOPED_TRACE(nmin_size);
    PassRun pass(bytes, nmin_size);
    int32_t* counts = nullptr;
    AdjacencyFault fault;
    const int64_t length =
        CountVertexSupports(pass.reader(), pass.ledger, pass.nmin_size,
                            &pass.figures, &counts, &fault);
    EXPECT_EQ(fault.kind, AdjacencyFault::Kind::kNone);
    ASSERT_GE(length, 1100001);
    EXPECT_EQ(pass.figures.num_rows, 1100001);
    // With 1 both rows are long and each vertex counts its row length, 1. With 2 both are short,
    // and 0 less one for the short row naming the vertex gives -1.
    const int32_t expected = nmin_size == 1 ? 1 : -1;
    EXPECT_EQ(counts[0], expected);
    EXPECT_EQ(counts[1100000], expected);
    // Just the two linked vertices may have a count; the empty rows between them and any spare
    // entries at the end stay 0.
    EXPECT_EQ(std::count(counts, counts + length, 0), length - 2);
    ReleaseArray(pass.ledger, counts, length, kBytesPerInt);
  }
}

}  // namespace
