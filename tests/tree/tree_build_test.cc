#include "tree/tree_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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
  EXPECT_EQ((std::vector<int>{n0->pass_count, n1->pass_count, n2->pass_count}),
            (std::vector<int>{2, 1, 0}));

  tree.AddRow({3, 5}, 2);
  tree.AddRow({2, 5}, 3);  // goes between the top-level nodes 0 and 3
  std::vector<int> top;
  for (const FPNode* n = tree.root; n != nullptr; n = n->sibling) {
    top.push_back(n->item);
  }
  EXPECT_EQ(top, (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(
      CheckTree(tree.miner.tid_nodes, tree.root, tree.header.data(), 6, true),
      "");
}

TEST(InsertPathTest, NewFirstNodeUpdatesTheRoot) {
  TreeFixture tree(4, 4);
  tree.AddRow({1, 3}, 0);
  tree.AddRow({0, 2}, 1);
  EXPECT_EQ(tree.root->item, 0);
  EXPECT_EQ(tree.root->sibling->item, 1);
  EXPECT_EQ(
      CheckTree(tree.miner.tid_nodes, tree.root, tree.header.data(), 4, true),
      "");
}

TEST(SortRanksTest, ListsAtTheEdgesOfTheRange) {
  struct Case {
    const char* name;
    int range;
    int first;  // ranks first, first + step, ... below the range
    int step;
    int count;
  };
  const Case cases[] = {
      {"mask, the whole word", 64, 0, 1, 64},
      {"mask, three up to its last bit", 64, 5, 29, 3},
      {"dense from 0", 40, 0, 1, 40},
      {"dense up to an odd end", 61, 30, 1, 31},
      {"one a word", 400, 3, 8, 49},
      {"sparse, near the end", 1003, 1001 - 2 * 40, 2, 41},
      {"far from rank 0", 1900, 1000, 3, 30},
      {"general sort", 100000, 7, 997, 30},
      // Shuffled ranks of a wide range are placed, up to 16 of them.
      {"placed, two", 200, 70, 50, 2},
      {"placed, one vector", 200, 3, 40, 4},
      {"placed, two vectors", 200, 0, 11, 8},
      {"placed, three vectors", 200, 150, 4, 12},
      {"placed, four vectors", 200, 40, 10, 16},
      {"past placing", 200, 0, 11, 17},
  };
  for (const bool shuffled : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.name << (shuffled ? ", shuffled" : ""));
      std::vector<uint8_t> flags(static_cast<size_t>(c.range), 0);
      std::vector<int> ranks;
      ranks.reserve(static_cast<size_t>(c.count));
      for (int i = 0; i < c.count; ++i) {
        ranks.push_back(c.first + i * c.step);
      }
      ASSERT_LT(ranks.back(), c.range);
      std::vector<int> expected = ranks;
      std::reverse(ranks.begin(), ranks.end());
      std::swap(ranks[1], ranks[ranks.size() / 2]);
      if (shuffled) {
        SortShuffledRanks(flags.data(), ranks.data(), c.count, c.range);
      } else {
        SortRanks(flags.data(), ranks.data(), c.count, c.range);
      }
      EXPECT_EQ(ranks, expected);
      EXPECT_EQ(std::count(flags.begin(), flags.end(), 0), c.range);
    }
  }
}

TEST(BuildConditionalTreeTest, PathsAboveTheEntryWithMappedClosureRanks) {
  for (const bool recorded : {false, true}) {
    SCOPED_TRACE(recorded);
    TreeFixture tree(5, 4);
    tree.AddRow({0, 1, 3}, 0);
    tree.AddRow({1, 3}, 1);
    tree.AddRow({0, 3}, 2);
    tree.AddRow({3}, 3);  // a node at the top: no conditional row
    // Give the node of rank 3 under 0 -> 1 a closure list holding rank 4.
    int32_t list[] = {4, kListEnd};
    FPNode* with_closure = nullptr;
    for (FPNode* n = tree.header[3].nodes; n != nullptr; n = n->next_same) {
      if (n->parent != nullptr && n->parent->item == 1 &&
          n->parent->parent != nullptr) {
        with_closure = n;
      }
    }
    ASSERT_NE(with_closure, nullptr);
    with_closure->closure = list;

    // The paths as the count met them, or walked again by the build.
    PathRecord record;
    int32_t counts[5] = {0, 0, 0, 0, 0};
    CountPrefixPaths(tree.header.data(), 3, counts, nullptr,
                     recorded ? &record : nullptr);
    EXPECT_EQ(record.first, recorded ? tree.header[3].nodes : nullptr);
    const PathRecord* paths = recorded ? &record : nullptr;

    // New ranks: old rank 1 -> 0, old 0 -> 1, closure rank 4 -> 2.
    int32_t rank_map[5] = {1, 0, -1, -1, 2};
    HeaderEntry new_header[3];
    for (int r = 0; r < 3; ++r) {
      new_header[r] = HeaderEntry{r, 0, nullptr, kNoTid, kNoTid, 0, 1};
    }
    const TidNode* links = tree.miner.tid_nodes;
    FPNode* root = BuildConditionalTree(tree.Target(), tree.Scratch(),
                                        tree.header[3].nodes, new_header, 3, 2,
                                        rank_map, 1, paths);
    EXPECT_EQ(CheckTree(links, root, new_header, 3, false), "");
    // Row 0 becomes 0 -> 1 -> 2 with its tid at the node of old rank 0.
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->item, 0);
    const FPNode* second = root->child;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->item, 1);
    EXPECT_EQ(SegmentTids(links, second->tid_head, second->tid_tail),
              (Tids{0}));
    EXPECT_EQ(second->child->item, 2);
    EXPECT_EQ(second->child->tid_head, kNoTid);
    // Rows 1 and 2 map to a single rank: the new entries' own segments.
    EXPECT_EQ(
        SegmentTids(links, new_header[0].tid_head, new_header[0].tid_tail),
        (Tids{1}));
    EXPECT_EQ(
        SegmentTids(links, new_header[1].tid_head, new_header[1].tid_tail),
        (Tids{2}));

    int32_t drop_all[5] = {-1, -1, -1, -1, -1};
    EXPECT_EQ(BuildConditionalTree(tree.Target(), tree.Scratch(),
                                   tree.header[3].nodes, new_header, 3, 2,
                                   drop_all, 1, paths),
              nullptr);
    FreePathRecord(record);
  }
}

// The tree below `node` as text: each node "rank:count/pass" with its
// children in braces, a chain kept as ranks written as the nodes it
// stands for.
std::string DescribeBelow(const FPNode* node) {
  std::string text;
  for (const FPNode* child = node->child; child != nullptr;
       child = child->sibling) {
    text += std::to_string(child->item) + ":" + std::to_string(child->count) +
            "/" + std::to_string(child->pass_count) + "{";
    if (child->closure != nullptr) {
      int32_t open = 0;
      for (const int32_t* on = child->closure; *on != kListEnd; ++on) {
        const bool last = on[1] == kListEnd;
        text += std::to_string(*on) + ":" + std::to_string(child->count) + "/" +
                std::to_string(last ? 0 : child->count) + "{";
        ++open;
      }
      text += std::string(static_cast<size_t>(open), '}');
    }
    text += DescribeBelow(child) + "}";
  }
  return text;
}

TEST(BuildConditionalTreeTest, ChainsOfClosureRanksKeptAsRanks) {
  // Rows 0 -> 3 and 0 -> 2 -> 3 end at the same new node with closure
  // parts that share their first ranks: the second makes the chain the
  // first kept. Row 1 -> 3 keeps its chain to the end. The pool is filled
  // near a page's end first, so that the nodes owed cross into a new page.
  std::string built[2];
  int32_t page_count[2];
  int32_t page_used[2];
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept);
    TreeFixture tree(8, 3);
    tree.AddRow({0, 3}, 0);
    tree.AddRow({0, 2, 3}, 1);
    tree.AddRow({1, 3}, 2);
    int32_t lists[3][4] = {
        {4, 5, 6, kListEnd}, {4, 5, 7, kListEnd}, {5, 6, 7, kListEnd}};
    for (FPNode* n = tree.header[3].nodes; n != nullptr; n = n->next_same) {
      const bool under_2 = n->parent->item == 2;
      n->closure = lists[n->parent->item == 1 ? 2 : (under_2 ? 1 : 0)];
    }
    while (tree.miner.nodes.page_used < kNodesPerPage - 6) {
      AllocNode(tree.miner.nodes);
    }
    // Candidates 0 and 1 keep their ranks; closure ranks 4..7 -> 2..5.
    int32_t rank_map[8] = {0, 1, -1, -1, 2, 3, 4, 5};
    HeaderEntry new_header[6];
    for (int r = 0; r < 6; ++r) {
      new_header[r] = HeaderEntry{r, 0, nullptr, kNoTid, kNoTid, 0, 1};
    }
    TreeTarget target = tree.Target();
    target.tails = kept ? &tree.miner.closures : nullptr;
    FPNode top{};
    top.child =
        BuildConditionalTree(target, tree.Scratch(), tree.header[3].nodes,
                             new_header, 6, 2, rank_map, 1, nullptr);
    EXPECT_EQ(tree.miner.nodes.deferred, 0);
    built[kept] = DescribeBelow(&top);
    page_count[kept] = tree.miner.nodes.page_count;
    page_used[kept] = tree.miner.nodes.page_used;
  }
  EXPECT_EQ(built[0],
            "0:2/2{2:2/2{3:2/2{4:1/0{}5:1/0{}}}}1:1/1{3:1/1{4:1/1{5:1/0{}}}}");
  EXPECT_EQ(built[1], built[0]);
  EXPECT_EQ(page_count[1], page_count[0]);
  EXPECT_EQ(page_used[1], page_used[0]);
  EXPECT_EQ(page_used[0], 3);  // 6 nodes fit the first page, 9 were made
}

TEST(BuildConditionalTreeTest, PathsShorterThanTheMinimumAreLeftOut) {
  struct Case {
    int min_path_len;
    bool path_kept;  // row 0, of two ranks
    Tids own_0;      // rows 1 and 2 map to one rank each
    Tids own_1;
  };
  const Case cases[] = {
      {1, true, {1}, {2}},
      {2, true, {}, {}},
      {3, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.min_path_len);
    TreeFixture tree(4, 3);
    tree.AddRow({0, 1, 3}, 0);
    tree.AddRow({1, 3}, 1);
    tree.AddRow({0, 3}, 2);
    int32_t rank_map[4] = {1, 0, -1, -1};
    HeaderEntry new_header[2];
    for (int r = 0; r < 2; ++r) {
      new_header[r] = HeaderEntry{r, 0, nullptr, kNoTid, kNoTid, 0, 1};
    }
    const FPNode* root = BuildConditionalTree(tree.Target(), tree.Scratch(),
                                              tree.header[3].nodes, new_header,
                                              2, 2, rank_map, c.min_path_len);
    EXPECT_EQ(root != nullptr, c.path_kept);
    const TidNode* links = tree.miner.tid_nodes;
    EXPECT_EQ(
        SegmentTids(links, new_header[0].tid_head, new_header[0].tid_tail),
        c.own_0);
    EXPECT_EQ(
        SegmentTids(links, new_header[1].tid_head, new_header[1].tid_tail),
        c.own_1);
  }
}

TEST(InsertPathTest, PoolOutOfMemoryCutsThePathAndFailsThePool) {
  TreeFixture tree(3, 2);
  for (int i = 0; i < kNodesPerPage; ++i) {
    AllocNode(tree.miner.nodes);  // the first page is full
  }
  const double booked = tree.ledger.mem_current;
  tree.ledger.fail_countdown = 1;
  tree.AddRow({0, 1}, 0);
  EXPECT_EQ(tree.root, nullptr);
  EXPECT_TRUE(tree.miner.nodes.failed);
  EXPECT_EQ(tree.miner.nodes.page_count, 1);
  EXPECT_EQ(tree.ledger.mem_current, booked);
  EXPECT_TRUE(MiningStopped(tree.miner));
  EXPECT_EQ(tree.miner.failure, MinerFailure::kOutOfMemory);
}

TEST(PushTidsToParentsTest, ParentsCollectTheirChildrensRows) {
  TreeFixture tree(3, 3);
  tree.AddRow({0, 1, 2}, 0);
  tree.AddRow({0, 1}, 1);
  tree.AddRow({0, 2}, 2);
  TidNode* links = tree.miner.tid_nodes;
  PushTidsToParents(links, tree.header[2].nodes);
  PushTidsToParents(links, tree.header[1].nodes);
  const FPNode* top = tree.root;
  std::vector<int> tids = SegmentTids(links, top->tid_head, top->tid_tail);
  std::sort(tids.begin(), tids.end());
  EXPECT_EQ(tids, (Tids{0, 1, 2}));

  int32_t counts[3] = {0, 0, 0};
  Rank counted[3];
  ASSERT_EQ(CountPrefixPaths(tree.header.data(), 2, counts, counted), 2);
  EXPECT_EQ(std::vector<int>(counts, counts + 3), (std::vector<int>{2, 1, 0}));
  std::sort(counted, counted + 2);
  EXPECT_EQ(std::vector<int>(counted, counted + 2), (std::vector<int>{0, 1}));
  int32_t zeroed[3] = {0, 0, 0};
  EXPECT_EQ(CountPrefixPaths(tree.header.data(), 2, zeroed, nullptr), 0);
  EXPECT_EQ(std::vector<int>(zeroed, zeroed + 3), (std::vector<int>{2, 1, 0}));
}

// The record holds each node's chain of parents, in the order walked, one
// chain after another or in lanes side by side (for lists longer than the
// lanes); a record in lanes whose paths outgrow a row's length is dropped,
// and the counts stay right either way.
TEST(CountPrefixPathsTest, RecordHoldsEveryParentChainOrNone) {
  constexpr int kRanks = 10;
  TreeFixture tree(kRanks, 80);
  uint64_t state = 12345;
  for (int tid = 0; tid < 80; ++tid) {
    std::vector<int> ranks;
    for (int r = 0; r < kRanks; ++r) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      if ((state >> 61) < 4) {
        ranks.push_back(r);
      }
    }
    if (!ranks.empty()) {
      tree.AddRow(ranks, tid);
    }
  }
  const HeaderEntry* header = tree.header.data();
  for (const bool in_lanes : {true, false}) {
    for (const int max_depth : {kRanks, 2}) {
      for (Rank rank = 1; rank < kRanks; ++rank) {
        SCOPED_TRACE(testing::Message() << max_depth << " deep, rank " << rank
                                        << (in_lanes ? ", in lanes" : ""));
        std::vector<int32_t> walked(kRanks, 0);
        std::vector<int32_t> recorded(kRanks, 0);
        CountPrefixPaths(header, rank, walked.data(), nullptr);
        PathRecord record;
        record.max_depth = max_depth;
        record.in_lanes = in_lanes;
        CountPrefixPaths(header, rank, recorded.data(), nullptr, &record);
        EXPECT_EQ(recorded, walked);
        bool deep = false;
        const Rank* at = record.ranks;
        for (const FPNode* node = header[rank].nodes;
             node != nullptr && record.first != nullptr;
             node = node->next_same) {
          std::vector<int> chain;
          for (const FPNode* up = node->parent; up != nullptr;
               up = up->parent) {
            chain.push_back(up->item);
          }
          EXPECT_EQ(std::vector<int>(at + 1, at + 1 + at[0]), chain);
          at += at[0] + 1;
        }
        for (const FPNode* node = header[rank].nodes; node != nullptr;
             node = node->next_same) {
          int depth = 0;
          for (const FPNode* up = node->parent; up != nullptr;
               up = up->parent) {
            ++depth;
          }
          deep = deep || depth > max_depth;
        }
        // Lanes are as long as a row: a deeper path is not recorded.
        EXPECT_EQ(record.first == nullptr, in_lanes && deep);
        FreePathRecord(record);
      }
    }
  }
}

}  // namespace
