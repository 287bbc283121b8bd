#include "run/initial_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "input/count_passes.h"
#include "input/transaction_reader.h"
#include "support/binary_run.h"
#include "support/tree_check.h"
#include "support/tree_fixture.h"

namespace {

using Tids = std::vector<int>;

// The second pass reads the rows through the reader; ids map to ranks
// through `item_rank`. The counting pass saw `rows` rows, none longer than
// `ranks` values.
struct InitialRead {
  InitialRead(std::string bytes, int nmin_size, int base_len,
              std::vector<int> item_rank_of_id, int ranks, int rows)
      : tree(ranks, rows),
        item_rank(std::move(item_rank_of_id)),
        text(std::move(bytes)) {
    const CountedRows counted{rows,
                              static_cast<int>(item_rank.size()),
                              ranks + 1,
                              nmin_size,
                              nmin_size - base_len,
                              item_rank.data()};
    TransactionReader* reader =
        OpenReaderOnStream(fmemopen(text.data(), text.size(), "r"));
    read = ReadInitialRows(*reader, counted, tree.Scratch(), tree.header.data(),
                           ranks, tree.miner.tid_nodes, &held);
    error = reader->error;
    CloseReader(reader);
  }
  ~InitialRead() { ReleaseHeldRows(held); }
  InitialRead(const InitialRead&) = delete;
  InitialRead& operator=(const InitialRead&) = delete;

  // The held rows as their tids and ranks.
  std::vector<std::vector<int>> Held() const {
    std::vector<std::vector<int>> out;
    for (int row = 0; row < held.num_rows; ++row) {
      std::vector<int> entry = {held.tids[row]};
      const Rank* ranks = held.ranks + held.starts[row];
      entry.insert(entry.end(), ranks, ranks + HeldRowLength(held, row));
      out.push_back(entry);
    }
    return out;
  }

  TreeFixture tree;
  std::vector<int> item_rank;
  std::string text;
  HeldRows held;
  bool read = false;
  ReadError error;
};

TEST(ReadInitialRowsTest, RowsAreHeldAsSortedRanksOrJoinTheirEntry) {
  // ids 7 -> rank 0, 8 -> rank 1, 9 -> rank 2; id 3 has no rank.
  std::vector<int> item_rank(10, -1);
  item_rank[7] = 0;
  item_rank[8] = 1;
  item_rank[9] = 2;
  InitialRead read("9 7\n7 9 8\n3 8\n8\n3\n", 1, 0, item_rank, 3, 5);
  EXPECT_TRUE(read.read);
  EXPECT_EQ(read.error, ReadError::kNone);
  EXPECT_EQ(read.Held(),
            (std::vector<std::vector<int>>{{0, 0, 2}, {1, 0, 1, 2}}));
  // Rows holding one frequent item are kept in the entry's own segment.
  const HeaderEntry* header = read.tree.header.data();
  EXPECT_EQ(SegmentTids(read.tree.miner.tid_nodes, header[1].tid_head,
                        header[1].tid_tail),
            (Tids{2, 3}));
  EXPECT_EQ(header[0].tid_head, kNoTid);
}

TEST(ReadInitialRowsTest, RowsThatCannotBeUsedAreSkipped) {
  std::vector<int> item_rank = {0, 1, 2, -1, -1};
  // nmin_size 3 with one base item: a row needs 3 values and 2 ranks.
  // Rows 1 and 5 were not there when the file was counted: one is longer
  // than any counted row, the other lies past the counted rows.
  InitialRead read("0 1\n0 1 2 4\n0 3 4\n0 1 4\n0 1 2\n0 1 2\n", 3, 1,
                   item_rank, 3, 5);
  EXPECT_TRUE(read.read);
  EXPECT_EQ(read.error, ReadError::kNone);
  EXPECT_EQ(read.Held(),
            (std::vector<std::vector<int>>{{3, 0, 1}, {4, 0, 1, 2}}));
}

// The second pass over a file as the run makes it: counted first, on
// `workers` workers in ranges of at least `least_range_bytes`, then read.
// An id that two long rows hold gets a rank, the most frequent the lowest.
struct RangedRead {
  std::vector<std::vector<int>> held;
  std::vector<Tids> segments;  // each rank's one-rank rows
  int32_t ranges = 0;

  bool operator==(const RangedRead& other) const {
    return held == other.held && segments == other.segments;
  }
};

// With `changed`, the file is written anew with it between the passes;
// with `room_refused`, the ranges' room is too large to be had.
RangedRead ReadFile(const std::string& path, int nmin_size, int32_t workers,
                    int64_t least_range_bytes,
                    const std::string* changed = nullptr,
                    bool room_refused = false) {
  ReadError opened;
  TransactionReader* reader = OpenReader(path.c_str(), &opened);
  SetReadWorkers(*reader, workers, least_range_bytes);
  MemoryLedger ledger;
  CountFigures figures;
  int32_t* counts = nullptr;
  const int64_t length =
      CountItems(*reader, ledger, nmin_size, &figures, &counts);
  EXPECT_EQ(reader->error, ReadError::kNone);
  std::vector<int> ids;
  for (int id = 0; id < figures.num_items; ++id) {
    if (counts[id] >= 2) {
      ids.push_back(id);
    }
  }
  std::stable_sort(ids.begin(), ids.end(),
                   [&](int a, int b) { return counts[a] > counts[b]; });
  std::vector<int> item_rank(static_cast<size_t>(figures.num_items), -1);
  for (size_t r = 0; r < ids.size(); ++r) {
    item_rank[static_cast<size_t>(ids[r])] = static_cast<int>(r);
  }
  const int ranks = std::max<int>(1, static_cast<int>(ids.size()));
  TreeFixture tree(ranks, std::max(figures.num_rows, 1));
  const CountedRows counted{figures.num_rows,    figures.num_items,
                            figures.max_row_len, nmin_size,
                            nmin_size,           item_rank.data()};
  HeldRows held;
  RangedRead out;
  out.ranges = reader->ranges.count;
  if (changed != nullptr) {
    WriteFile(path, *changed);
  }
  if (room_refused && reader->ranges.first_values != nullptr) {
    reader->ranges.first_values[reader->ranges.count] = int64_t{1} << 60;
  }
  EXPECT_TRUE(ReadInitialRows(*reader, counted, tree.Scratch(),
                              tree.header.data(), ranks, tree.miner.tid_nodes,
                              &held));
  EXPECT_EQ(reader->error, ReadError::kNone);
  for (int row = 0; row < held.num_rows; ++row) {
    std::vector<int> entry = {held.tids[row]};
    const Rank* row_ranks = held.ranks + held.starts[row];
    entry.insert(entry.end(), row_ranks, row_ranks + HeldRowLength(held, row));
    out.held.push_back(entry);
  }
  for (int r = 0; r < ranks; ++r) {
    out.segments.push_back(SegmentTids(tree.miner.tid_nodes,
                                       tree.header[r].tid_head,
                                       tree.header[r].tid_tail));
  }
  ReleaseHeldRows(held);
  ReleaseArray(ledger, counts, length, kBytesPerInt);
  CloseReader(reader);
  return out;
}

TEST(ReadInitialRowsTest, RangesHoldTheRowsOfTheFileReadAsOne) {
  struct Case {
    const char* name;
    std::string bytes;
    int nmin_size;
  };
  std::string many;
  for (int r = 0; r < 400; ++r) {
    // Rows of one, two or more ranks, some repeated values and empty rows.
    many += std::to_string(r % 7) + " " + std::to_string(r % 5 + 7) +
            (r % 3 == 0 ? " 20 21 " + std::to_string(r % 11) : "") +
            (r % 13 == 0 ? "\n\n" : "\n");
  }
  const Case cases[] = {
      {"rows across range ends", "1 2 3\n1 2\n3\n2 3 1 9\n9 8\n1\n", 1},
      {"last row without a line feed", "1 2\n2 1\n1 2", 1},
      {"empty rows and CR LF", "\r\n1 2\r\n\n\n2 1 3\r\n3 1\r\n", 1},
      {"one-rank rows only", "1\n2\n1\n2 5\n", 1},
      {"rows too short", "1 2\n1 2 3\n1 2 3 4\n3 2 1\n", 3},
      {"many rows", many, 2},
      // Far ids come as dense indexes in every range's reader.
      {"far ids", "5000000 1\n1 5000000\n3000000 5000000 1\n3000000 2\n2 1\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.File("data.txt");
    WriteFile(path, c.bytes);
    const RangedRead whole = ReadFile(path, c.nmin_size, 1, 1);
    EXPECT_EQ(whole.ranges, 0);
    for (int32_t workers : {2, 3, 8}) {
      for (int64_t least : {1, 2, 4}) {
        SCOPED_TRACE("workers " + std::to_string(workers) + ", ranges of " +
                     std::to_string(least));
        const RangedRead ranged = ReadFile(path, c.nmin_size, workers, least);
        EXPECT_GT(ranged.ranges, 1);
        EXPECT_EQ(ranged.held, whole.held);
        EXPECT_EQ(ranged.segments, whole.segments);
      }
    }
  }
}

TEST(ReadInitialRowsTest, RandomFilesHoldTheRowsOfTheFileReadAsOne) {
  std::mt19937 random(11);
  const std::string pieces[] = {"1 ", "2 ", "3 ",   "4 ",       "5,",  "6 ",
                                " ",  "\n", "\r\n", "3000000 ", "\n\n"};
  ScratchDir dir;
  const std::string path = dir.File("data.txt");
  for (int file = 0; file < 100; ++file) {
    std::string bytes;
    const int length = static_cast<int>(random() % 150) + 20;
    for (int i = 0; i < length; ++i) {
      bytes += pieces[random() % std::size(pieces)];
    }
    SCOPED_TRACE(bytes);
    WriteFile(path, bytes);
    const int nmin_size = 1 + file % 3;
    const RangedRead whole = ReadFile(path, nmin_size, 1, 1);
    for (int64_t least : {1, 5}) {
      EXPECT_EQ(ReadFile(path, nmin_size, 3, least), whole);
    }
  }
}

// Rows longer than the counting pass saw must not overrun the room it gave
// each range (the sanitizers watch): the rows without room are skipped.
TEST(ReadInitialRowsTest, AFileChangedBetweenThePassesStaysInItsRoom) {
  std::string counted = "1 2 3 4 5 6 7\n1 2 3 4 5 6 7\n";
  std::string longer;
  for (int r = 0; r < 300; ++r) {
    counted += "1         2\n";  // as long as a longer row
    longer += "1 2 3 4 5 6\n";
  }
  ScratchDir dir;
  const std::string path = dir.File("data.txt");
  for (int64_t least : {1, 64}) {
    WriteFile(path, counted);
    const RangedRead read = ReadFile(path, 1, 4, least, &longer);
    EXPECT_GT(read.ranges, 1);
    EXPECT_LT(read.held.size(), 302U);
    std::vector<int> tids;
    for (const std::vector<int>& row : read.held) {
      tids.push_back(row.front());
      EXPECT_LE(row.size(), 8U);
    }
    EXPECT_TRUE(std::is_sorted(tids.begin(), tids.end()));
    EXPECT_EQ(std::adjacent_find(tids.begin(), tids.end()), tids.end());
  }
}

// A file whose ranges' room cannot be reserved (larger than the address
// space allows) is read as one, with the same rows.
TEST(ReadInitialRowsTest, ARefusedRoomReadsTheFileAsOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer ends the process on an allocation it "
                  "cannot make";
#endif
  std::string bytes;
  for (int r = 0; r < 200; ++r) {
    bytes += std::to_string(r % 5) + " " + std::to_string(r % 3 + 5) + " 9\n";
  }
  ScratchDir dir;
  const std::string path = dir.File("data.txt");
  WriteFile(path, bytes);
  const RangedRead whole = ReadFile(path, 2, 1, 1);
  const RangedRead refused = ReadFile(path, 2, 3, 16, nullptr, true);
  EXPECT_GT(refused.ranges, 1);
  EXPECT_FALSE(whole.held.empty());
  EXPECT_EQ(refused, whole);
}

}  // namespace
