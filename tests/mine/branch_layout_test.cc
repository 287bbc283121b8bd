// The initial tree laid out for its branches: each rank's nodes in
// node-link order, each node's rows a stretch of the row order, and each
// row's ranks the path to the node where it ends.
#include "mine/branch_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/tree_fixture.h"

namespace {

// The ranks from the top of the tree down to `node`.
std::vector<Rank> PathTo(const FPNode* node) {
  std::vector<Rank> path;
  for (; node != nullptr; node = node->parent) {
    path.insert(path.begin(), node->item);
  }
  return path;
}

// A layout that lists every node and places every row, on whichever page
// of the tree its nodes lie, with and without the tids.
TEST(BranchLayoutTest, ListsEveryNodeAndRowAcrossPages) {
  constexpr int kRanks = 12;  // 2^11 distinct rows below rank 0
  constexpr int kRows = 3 * kNodesPerPage / 2;  // more than a page of nodes
  for (const bool with_rows : {true, false}) {
    SCOPED_TRACE(with_rows);
    TreeFixture tree(kRanks, kRows + 1);
    std::vector<std::vector<Rank>> rows;
    for (int t = 0; t < kRows; ++t) {
      // Distinct rows: t's bits above rank 0, so every row makes new nodes.
      std::vector<Rank> ranks = {0};
      for (int bit = 0; bit < kRanks - 1; ++bit) {
        if (((t + 1) >> bit & 1) != 0) {
          ranks.push_back(bit + 1);
        }
      }
      tree.AddRow(ranks, t);
      rows.push_back(ranks);
    }
    tree.AddRow(rows[5], kRows);  // a row that shares its node
    rows.push_back(rows[5]);
    ASSERT_GE(tree.miner.nodes.page_count, 2);
    BranchLayout layout;
    ASSERT_TRUE(LayOutBranches(tree.root, tree.header.data(), kRanks,
                               tree.miner.nodes, tree.miner.tid_nodes,
                               kRows + 1, with_rows, tree.ledger, &layout));
    ASSERT_NE(layout.row_ranks, nullptr);
    EXPECT_EQ(layout.row_order != nullptr, with_rows);
    for (int r = 0; r < kRanks; ++r) {
      SCOPED_TRACE(r);
      int k = layout.first_node[r];
      for (const FPNode* node = tree.header[r].nodes; node != nullptr;
           node = node->next_same, ++k) {
        ASSERT_LT(k, layout.first_node[r + 1]);
        EXPECT_EQ(layout.rank_nodes[k], node);
        ASSERT_EQ(node->tid_tail - node->tid_head + 1, node->count);
        // Every row through the node starts with the path to it.
        const std::vector<Rank> path = PathTo(node);
        for (int at = node->tid_head; at <= node->tid_tail; ++at) {
          const Rank* row = layout.row_ranks + layout.row_starts[at];
          EXPECT_TRUE(std::equal(path.begin(), path.end(), row));
          if (with_rows) {
            const std::vector<Rank>& held = rows[layout.row_order[at]];
            EXPECT_TRUE(std::equal(held.begin(), held.end(), row));
            EXPECT_EQ(row[held.size()], kListEnd);
          }
        }
      }
      EXPECT_EQ(k, layout.first_node[r + 1]);
    }
    FreeBranchLayout(&layout);
  }
}

}  // namespace
