#include "tree/tree_build.h"

#include <gtest/gtest.h>

#include <cstring>

#include "input/transaction_reader.h"
#include "support/tree_check.h"
#include "support/tree_fixture.h"

namespace {

using Tids = std::vector<int>;

TEST(InsertPathTest, SharedPrefixesAndSiblingOrder) {
  TreeFixture tree(6, 8);
  tree.AddRow({0, 1, 2}, 0);
  tree.AddRow({0, 1}, 1);
  const FPNode* n0 = tree.root;
  ASSERT_NE(n0, nullptr);
  const FPNode* n1 = n0->child;
  const FPNode* n2 = n1->child;
  EXPECT_EQ((std::vector<int>{n0->count, n1->count, n2->count}),
            (std::vector<int>{2, 2, 1}));
  EXPECT_EQ((std::vector<int>{n0->pass_count, n1->pass_count,
                              n2->pass_count}),
            (std::vector<int>{2, 1, 0}));

  tree.AddRow({3, 5}, 2);
  tree.AddRow({2, 5}, 3);  // goes between the top-level nodes 0 and 3
  std::vector<int> top;
  for (const FPNode* n = tree.root; n != nullptr; n = n->sibling) {
    top.push_back(n->item);
  }
  EXPECT_EQ(top, (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(CheckTree(tree.run, tree.root, tree.header.data(), 6, true), "");
}

TEST(InsertPathTest, NewFirstNodeUpdatesTheRoot) {
  TreeFixture tree(4, 4);
  tree.AddRow({1, 3}, 0);
  tree.AddRow({0, 2}, 1);
  EXPECT_EQ(tree.root->item, 0);
  EXPECT_EQ(tree.root->sibling->item, 1);
  EXPECT_EQ(CheckTree(tree.run, tree.root, tree.header.data(), 4, true), "");
}

TEST(SortRowRanksTest, BothSortsGiveAscendingRanks) {
  for (int header_size : {8, 1000}) {  // counting sort, then general sort
    SCOPED_TRACE(header_size);
    TreeFixture tree(header_size, 1);
    std::vector<int> ranks = {5, 0, 7, 3};
    std::copy(ranks.begin(), ranks.end(), tree.run.row_ranks);
    SortRowRanks(tree.run, 4);
    EXPECT_EQ(std::vector<int>(tree.run.row_ranks, tree.run.row_ranks + 4),
              (std::vector<int>{0, 3, 5, 7}));
    for (int r = 0; r < header_size; ++r) {
      ASSERT_EQ(tree.run.rank_flags[r], 0);
    }
  }
}

// The top-level build reads the rows through the reader; ids map to ranks
// through `item_rank`.
struct InitialBuild {
  explicit InitialBuild(const char* bytes, int nmin_size, int prefix_len,
                        std::vector<int> item_rank_of_id, int ranks, int rows)
      : tree(ranks, rows), item_rank(std::move(item_rank_of_id)) {
    tree.run.nmin_size = nmin_size;
    tree.run.prefix_len = prefix_len;
    tree.run.num_items = static_cast<int>(item_rank.size());
    text = bytes;
    FILE* file = fmemopen(text.data(), text.size(), "r");
    tree.run.reader = OpenReaderOnStream(file);
    root = BuildInitialTree(tree.run, tree.header.data(), item_rank.data());
    CloseReader(tree.run.reader);
  }
  TreeFixture tree;
  std::vector<int> item_rank;
  std::string text;
  FPNode* root;
};

TEST(BuildInitialTreeTest, RowsBecomePathsWithTidsAtTheirLastRank) {
  // ids 7 -> rank 0, 8 -> rank 1, 9 -> rank 2; id 3 has no rank.
  std::vector<int> item_rank(10, -1);
  item_rank[7] = 0;
  item_rank[8] = 1;
  item_rank[9] = 2;
  InitialBuild build("9 7\n7 9\n3 8\n8\n3\n", 1, 0, item_rank, 3, 5);
  const RunState& run = build.tree.run;
  const HeaderEntry* header = build.tree.header.data();
  EXPECT_EQ(CheckTree(run, build.root, header, 3, true), "");
  ASSERT_NE(build.root, nullptr);
  EXPECT_EQ(build.root->item, 0);
  const FPNode* leaf = build.root->child;
  EXPECT_EQ(leaf->item, 2);
  EXPECT_EQ(SegmentTids(run, leaf->tid_head, leaf->tid_tail), (Tids{0, 1}));
  // Rows holding one frequent item are kept in the entry's own segment.
  EXPECT_EQ(header[1].nodes, nullptr);
  EXPECT_EQ(SegmentTids(run, header[1].tid_head, header[1].tid_tail),
            (Tids{2, 3}));
}

TEST(BuildInitialTreeTest, ShortRowsAndRowsTooPoorForThePatternAreSkipped) {
  std::vector<int> item_rank = {0, 1, 2, -1, -1};
  // nmin_size 3 with one base item: a row needs 3 values and 2 ranks.
  InitialBuild build("0 1\n0 3 4\n0 1 4\n0 1 2\n", 3, 1, item_rank, 3, 4);
  const RunState& run = build.tree.run;
  ASSERT_NE(build.root, nullptr);
  EXPECT_EQ(build.root->count, 2);
  std::vector<int> tids;
  for (int r = 0; r < 3; ++r) {
    for (const FPNode* n = build.tree.header[r].nodes; n; n = n->next_same) {
      for (int t : SegmentTids(run, n->tid_head, n->tid_tail)) {
        tids.push_back(t);
      }
    }
  }
  std::sort(tids.begin(), tids.end());
  EXPECT_EQ(tids, (Tids{2, 3}));
}

TEST(BuildConditionalTreeTest, PathsAboveTheEntryWithMappedClosureRanks) {
  TreeFixture tree(5, 4);
  tree.AddRow({0, 1, 3}, 0);
  tree.AddRow({1, 3}, 1);
  tree.AddRow({0, 3}, 2);
  tree.AddRow({3}, 3);  // a node at the top: no conditional row
  // Give the node of rank 3 under 0 -> 1 a closure list holding rank 4.
  int32_t list[] = {1, 4};
  FPNode* with_closure = nullptr;
  for (FPNode* n = tree.header[3].nodes; n != nullptr; n = n->next_same) {
    if (n->parent != nullptr && n->parent->item == 1 &&
        n->parent->parent != nullptr) {
      with_closure = n;
    }
  }
  ASSERT_NE(with_closure, nullptr);
  with_closure->closure = list;

  // New ranks: old rank 1 -> 0, old 0 -> 1, closure rank 4 -> 2.
  int32_t rank_map[5] = {1, 0, -1, -1, 2};
  HeaderEntry new_header[3];
  for (int r = 0; r < 3; ++r) {
    new_header[r] = HeaderEntry{r, 0, nullptr, kNoTid, kNoTid, 0, 1};
  }
  tree.run.header_size = 3;
  tree.run.prefix_len = 1;
  FPNode* root = BuildConditionalTree(tree.run, tree.header[3].nodes,
                                      new_header, rank_map);
  EXPECT_EQ(CheckTree(tree.run, root, new_header, 3, false), "");
  // Row 0 becomes 0 -> 1 -> 2 with its tid at the node of old rank 0.
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->item, 0);
  const FPNode* second = root->child;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->item, 1);
  EXPECT_EQ(SegmentTids(tree.run, second->tid_head, second->tid_tail),
            (Tids{0}));
  EXPECT_EQ(second->child->item, 2);
  EXPECT_EQ(second->child->tid_head, kNoTid);
  // Rows 1 and 2 map to a single rank: the new entries' own segments.
  EXPECT_EQ(SegmentTids(tree.run, new_header[0].tid_head,
                        new_header[0].tid_tail),
            (Tids{1}));
  EXPECT_EQ(SegmentTids(tree.run, new_header[1].tid_head,
                        new_header[1].tid_tail),
            (Tids{2}));

  int32_t drop_all[5] = {-1, -1, -1, -1, -1};
  EXPECT_EQ(BuildConditionalTree(tree.run, tree.header[3].nodes, new_header,
                                 drop_all),
            nullptr);
}

TEST(PushTidsToParentsTest, ParentsCollectTheirChildrensRows) {
  TreeFixture tree(3, 3);
  tree.AddRow({0, 1, 2}, 0);
  tree.AddRow({0, 1}, 1);
  tree.AddRow({0, 2}, 2);
  PushTidsToParents(tree.run, tree.header[2].nodes);
  PushTidsToParents(tree.run, tree.header[1].nodes);
  const FPNode* top = tree.root;
  std::vector<int> tids = SegmentTids(tree.run, top->tid_head, top->tid_tail);
  std::sort(tids.begin(), tids.end());
  EXPECT_EQ(tids, (Tids{0, 1, 2}));

  int32_t counts[3] = {-1, -1, -1};
  Rank counted[3];
  ASSERT_EQ(CountPrefixPaths(tree.header.data(), 2, counts, counted), 2);
  EXPECT_EQ(std::vector<int>(counts, counts + 3),
            (std::vector<int>{2, 1, -1}));
  std::sort(counted, counted + 2);
  EXPECT_EQ(std::vector<int>(counted, counted + 2), (std::vector<int>{0, 1}));
  int32_t zeroed[3] = {0, 0, 0};
  EXPECT_EQ(CountPrefixPaths(tree.header.data(), 2, zeroed, nullptr), 0);
  EXPECT_EQ(std::vector<int>(zeroed, zeroed + 3), (std::vector<int>{2, 1, 0}));
}

}  // namespace
