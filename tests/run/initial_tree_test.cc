#include "run/initial_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "input/transaction_reader.h"
#include "support/tree_check.h"
#include "support/tree_fixture.h"

namespace {

using Tids = std::vector<int>;

// The top-level build reads the rows through the reader; ids map to ranks
// through `item_rank`. The counting pass saw `rows` rows, none longer than
// `ranks` values.
struct InitialBuild {
  InitialBuild(std::string bytes, int nmin_size, int base_len,
               std::vector<int> item_rank_of_id, int ranks, int rows)
      : tree(ranks, rows),
        item_rank(std::move(item_rank_of_id)),
        text(std::move(bytes)) {
    const InitialTreeRows counted{rows,
                                  static_cast<int>(item_rank.size()),
                                  ranks + 1,
                                  nmin_size,
                                  nmin_size - base_len,
                                  item_rank.data()};
    TransactionReader* reader =
        OpenReaderOnStream(fmemopen(text.data(), text.size(), "r"));
    root = BuildInitialTree(*reader, counted, tree.Target(), tree.Scratch(),
                            tree.header.data(), ranks);
    error = reader->error;
    CloseReader(reader);
  }
  TreeFixture tree;
  std::vector<int> item_rank;
  std::string text;
  FPNode* root;
  ReadError error;
};

TEST(BuildInitialTreeTest, RowsBecomePathsWithTidsAtTheirLastRank) {
  // ids 7 -> rank 0, 8 -> rank 1, 9 -> rank 2; id 3 has no rank.
  std::vector<int> item_rank(10, -1);
  item_rank[7] = 0;
  item_rank[8] = 1;
  item_rank[9] = 2;
  InitialBuild build("9 7\n7 9\n3 8\n8\n3\n", 1, 0, item_rank, 3, 5);
  EXPECT_EQ(build.error, ReadError::kNone);
  const TidNode* links = build.tree.miner.tid_nodes;
  const HeaderEntry* header = build.tree.header.data();
  EXPECT_EQ(CheckTree(links, build.root, header, 3, true), "");
  ASSERT_NE(build.root, nullptr);
  EXPECT_EQ(build.root->item, 0);
  const FPNode* leaf = build.root->child;
  EXPECT_EQ(leaf->item, 2);
  EXPECT_EQ(SegmentTids(links, leaf->tid_head, leaf->tid_tail), (Tids{0, 1}));
  // Rows holding one frequent item are kept in the entry's own segment.
  EXPECT_EQ(header[1].nodes, nullptr);
  EXPECT_EQ(SegmentTids(links, header[1].tid_head, header[1].tid_tail),
            (Tids{2, 3}));
}

TEST(BuildInitialTreeTest, RowsTheBuildCannotUseAreSkipped) {
  std::vector<int> item_rank = {0, 1, 2, -1, -1};
  // nmin_size 3 with one base item: a row needs 3 values and 2 ranks.
  // Rows 1 and 5 were not there when the file was counted: one is longer
  // than any counted row, the other lies past the counted rows.
  InitialBuild build("0 1\n0 1 2 4\n0 3 4\n0 1 4\n0 1 2\n0 1 2\n", 3, 1,
                     item_rank, 3, 5);
  EXPECT_EQ(build.error, ReadError::kNone);
  ASSERT_NE(build.root, nullptr);
  EXPECT_EQ(build.root->count, 2);
  std::vector<int> tids;
  for (int r = 0; r < 3; ++r) {
    for (const FPNode* n = build.tree.header[r].nodes; n; n = n->next_same) {
      for (int t :
           SegmentTids(build.tree.miner.tid_nodes, n->tid_head, n->tid_tail)) {
        tids.push_back(t);
      }
    }
  }
  std::sort(tids.begin(), tids.end());
  EXPECT_EQ(tids, (Tids{3, 4}));
}

}  // namespace
