#include "mine/closure_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/tree_fixture.h"

namespace {

// The node's closure list, its length first.
std::vector<int> ListOf(const FPNode* node) {
  if (node->closure == nullptr) {
    return {};
  }
  std::vector<int> list = {0};
  for (const Rank r : ClosureRanks(node->closure)) {
    list.push_back(r);
    ++list[0];
  }
  return list;
}

TEST(CheckClosureTest, ChecksFromTheLeastFrequentRankUp) {
  int64_t listed = 0;  // ranks listed by the last check
  TreeFixture tree(3, 3);
  tree.AddRow({0, 1, 2}, 0);
  tree.AddRow({0, 1, 2}, 1);
  tree.AddRow({0, 1}, 2);
  MiningContext& miner = tree.miner;
  HeaderEntry* header = tree.header.data();

  // Nothing lies below rank 2: no list, but the check is counted.
  EXPECT_FALSE(CheckClosure(miner, header, 2, 2, 3, &listed));
  EXPECT_EQ(header[2].closure_done, 1);
  EXPECT_EQ(miner.counters.num_closure_checks, 1);
  EXPECT_EQ(miner.counters.num_closure_nodes, 0);
  // Rows end at the node of rank 1: it is not examined.
  EXPECT_FALSE(CheckClosure(miner, header, 1, 3, 3, &listed));
  EXPECT_EQ(ListOf(header[1].nodes), std::vector<int>{});
  EXPECT_EQ(miner.counters.num_closure_nodes, 0);
  // Rank 1 is in every row of rank 0, rank 2 is not.
  EXPECT_TRUE(CheckClosure(miner, header, 0, 3, 3, &listed));
  EXPECT_EQ(ListOf(header[0].nodes), (std::vector<int>{1, 1}));
  EXPECT_EQ(listed, 1);
  EXPECT_EQ(miner.counters.num_closure_nodes, 1);
}

// The rows of rank 1 lie in two nodes, 0 -> 1 and 1 at the top, with a
// list each; whether a rank is in all of them shows only once both lists
// are read: lists of like length, or a short one against a long one.
TEST(CheckClosureTest, ARankInTheRowsOfSeveralNodes) {
  std::vector<int> long_row = {0};  // ranks 0 to 19
  for (int r = 1; r < 20; ++r) {
    long_row.push_back(r);
  }
  struct Case {
    const char* name;
    std::vector<std::vector<int>> rows;
    bool closing;
    int64_t listed;  // ranks in the two lists
  };
  const Case cases[] = {
      {"rank 3 in every row", {{0, 1, 3}, {1, 3}, {0, 1, 2, 3}}, true, 2},
      {"ranks 2 and 3 each in two",
       {{0, 1, 3}, {1, 2}, {0, 1, 2, 3}},
       false,
       2},
      {"the short list's rank in the long one", {long_row, {1, 19}}, true, 19},
      {"the short list's rank not in the long one",
       {long_row, {1, 20}},
       false,
       19},
  };
  constexpr int kWidth = 24;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int num_rows = static_cast<int>(c.rows.size());
    TreeFixture tree(kWidth, num_rows);
    for (int tid = 0; tid < num_rows; ++tid) {
      tree.AddRow(c.rows[tid], tid);
    }
    HeaderEntry* header = tree.header.data();
    int64_t listed = 0;
    for (int rank = kWidth - 1; rank >= 2; --rank) {
      CheckClosure(tree.miner, header, rank, header[rank].support, kWidth,
                   &listed);
    }
    EXPECT_EQ(CheckClosure(tree.miner, header, 1, num_rows, kWidth, &listed),
              c.closing);
    EXPECT_EQ(listed, c.listed);
  }
}

// On a header of more than kSweepLimit ranks the sums are kept at the
// listed ranks alone; the answers are the same.
TEST(CheckClosureTest, FinalRanksContributeTheirListsInsteadOfSubtrees) {
  int64_t listed = 0;  // ranks listed by the last check
  for (const int width : {5, kSweepLimit + 44}) {
    SCOPED_TRACE(width);
    TreeFixture tree(width, 4);
    tree.AddRow({0, 1, 3, 4}, 0);
    tree.AddRow({0, 1, 2, 3, 4}, 1);
    tree.AddRow({0, 2}, 2);
    MiningContext& miner = tree.miner;
    HeaderEntry* header = tree.header.data();
    for (int rank = width - 1; rank >= 1; --rank) {
      CheckClosure(miner, header, rank, header[rank].support, width, &listed);
      if (rank == 1) {
        EXPECT_EQ(listed, 2);  // the node 0 -> 1 lists 3 and 4
      }
    }
    // Ranks 3 and 4 are in every row through the node 0 -> 1.
    const FPNode* node1 = tree.root->child;
    ASSERT_EQ(node1->item, 1);
    EXPECT_EQ(ListOf(node1), (std::vector<int>{2, 3, 4}));
    long nodes_before = miner.counters.num_closure_nodes;
    // Rank 0's rows: 2 of 3 hold rank 1 and ranks 3, 4; none is in all.
    EXPECT_FALSE(CheckClosure(miner, header, 0, 3, width, &listed));
    EXPECT_EQ(miner.counters.num_closure_nodes, nodes_before + 1);
    EXPECT_EQ(listed, 0);
    if (SweepsRanksBelow(0, width)) {
      EXPECT_EQ(miner.closure_sums[3], 0);
    }

    // The pair (0, 1): its rows are those of rank 3's nodes under rank 1.
    // Rank 3 has two nodes, both with list {4}, both below rank 1.
    EXPECT_TRUE(CheckPairClosure(miner, header[3].nodes, nullptr, 2, 1, width));
    // Rank 3's one node under rank 2 holds rank 4 in all its rows as well.
    EXPECT_TRUE(CheckPairClosure(miner, header[3].nodes, nullptr, 1, 2, width));
    // A node of the extended pattern without a list ends the check at once.
    EXPECT_FALSE(
        CheckPairClosure(miner, header[4].nodes, nullptr, 2, 1, width));
    // Rank 4 is in both rows under rank 1 but in one only under rank 2.
    EXPECT_FALSE(
        CheckPairClosure(miner, header[3].nodes, nullptr, 2, 2, width));
    // Each pair check, whether it stopped early or not, left the sums as
    // the next one needs them.
    for (int r = 0; r < width; ++r) {
      EXPECT_EQ(miner.closure_sums[r], 0) << "rank " << r;
    }
  }
}

// Nodes of one row that goes on below them share one array of their
// chain's ranks, each list the part below its node, whichever rank is
// checked first.
TEST(CheckClosureTest, NodesOfAChainShareItsRanks) {
  int64_t listed = 0;  // ranks listed by the last check
  for (const bool upward : {true, false}) {
    SCOPED_TRACE(upward);
    TreeFixture tree(5, 2);
    tree.AddRow({0, 1, 2, 3, 4}, 0);
    tree.AddRow({0, 1}, 1);
    MiningContext& miner = tree.miner;
    HeaderEntry* header = tree.header.data();
    const std::vector<int> order =
        upward ? std::vector<int>{4, 3, 2, 1, 0} : std::vector<int>{2, 3, 0};
    for (const int rank : order) {
      CheckClosure(miner, header, rank, header[rank].support, 5, &listed);
      if (rank == 2) {
        EXPECT_EQ(listed, 2);  // the chain's ranks below its node of rank 2
      }
    }
    const FPNode* node2 = tree.root->child->child;
    const FPNode* node3 = node2->child;
    ASSERT_EQ(node2->item, 2);
    EXPECT_EQ(ListOf(node2), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(ListOf(node3), (std::vector<int>{1, 4}));
    if (upward) {
      EXPECT_EQ(node2->closure + 1, node3->closure);
      EXPECT_EQ(ListOf(tree.root), (std::vector<int>{1, 1}));
    }
  }
}

// A chain is walked once: whichever of its nodes is checked first, the
// others find their part of its array.
TEST(CheckClosureTest, AChainIsWalkedOnce) {
  constexpr int kRanks = 14;
  TreeFixture tree(kRanks, 2);
  std::vector<int> row(kRanks);
  for (int r = 0; r < kRanks; ++r) {
    row[r] = r;
  }
  tree.AddRow(row, 0);
  tree.AddRow({0, 1}, 1);
  MiningContext& miner = tree.miner;
  HeaderEntry* header = tree.header.data();
  // The chain starts below rank 1, whose node holds both rows.
  const FPNode* top = tree.root->child->child;
  ASSERT_EQ(top->item, 2);
  const int checked[] = {7, 3, 11, 2};
  for (const int rank : checked) {
    int64_t listed = 0;
    CheckClosure(miner, header, rank, header[rank].support, kRanks, &listed);
    EXPECT_EQ(listed, kRanks - 1 - rank) << "rank " << rank;
  }
  for (const int rank : checked) {
    const FPNode* node = header[rank].nodes;
    std::vector<int> below = {kRanks - 1 - rank};
    for (int r = rank + 1; r < kRanks; ++r) {
      below.push_back(r);
    }
    EXPECT_EQ(ListOf(node), below) << "rank " << rank;
    EXPECT_EQ(node->closure, top->closure + (rank - 2)) << "rank " << rank;
  }
}

TEST(CheckClosureTest, OwnSegmentKeepsTheEntryClosed) {
  int64_t listed = 0;  // ranks listed by the last check
  TreeFixture tree(2, 3);
  tree.AddRow({0, 1}, 0);
  tree.AddRow({0, 1}, 1);
  // A row holding rank 0 alone lies in no node.
  tree.header[0].tid_head = tree.header[0].tid_tail = 2;
  tree.header[0].support = 3;
  EXPECT_FALSE(CheckClosure(tree.miner, tree.header.data(), 1, 2, 2, &listed));
  EXPECT_FALSE(CheckClosure(tree.miner, tree.header.data(), 0, 3, 2, &listed));
  EXPECT_EQ(ListOf(tree.root), (std::vector<int>{1, 1}));
}

TEST(CheckClosureTest, ListThatCannotBeStoredFailsTheMiner) {
  int64_t listed = 0;  // ranks listed by the last check
  TreeFixture tree(2, 2);
  tree.AddRow({0, 1}, 0);
  tree.AddRow({0, 1}, 1);
  MiningContext& miner = tree.miner;
  miner.closures.page_used = kClosurePageInts;  // the next list needs a page
  tree.ledger.fail_countdown = 1;
  CheckClosure(miner, tree.header.data(), 0, 2, 2, &listed);
  EXPECT_TRUE(miner.failed);
  EXPECT_EQ(miner.failure, MinerFailure::kOutOfMemory);
  EXPECT_EQ(tree.root->closure, nullptr);
}

}  // namespace
