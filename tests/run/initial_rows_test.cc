#include "run/initial_rows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "input/transaction_reader.h"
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

}  // namespace
