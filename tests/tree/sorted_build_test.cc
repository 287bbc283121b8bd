#include "tree/sorted_build.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/tree_check.h"
#include "support/tree_fixture.h"
#include "tree/held_rows.h"

namespace {

// The sorted build makes the tree that inserting the rows one by one
// makes: the same node-link lists (nodes in the order insertion makes
// them), counts, parents, sibling lists and segments with their tids in
// row order. Few ranks make shared prefixes, equal rows and rows that are
// prefixes of others common.
TEST(SortedBuildTest, BuildsTheTreeInsertionInRowOrderBuilds) {
  for (const int ranks_in_use : {3, 6, 12}) {
    for (uint64_t seed = 0; seed < 30; ++seed) {
      SCOPED_TRACE(testing::Message() << ranks_in_use << " ranks, " << seed);
      constexpr int kRows = 80;
      TreeFixture inserted(ranks_in_use, kRows);
      TreeFixture sorted(ranks_in_use, kRows);
      HeldRows held;
      uint64_t state = seed * 7919 + 1;
      for (int tid = 0; tid < kRows; ++tid) {
        std::vector<int> ranks;
        for (int r = 0; r < ranks_in_use; ++r) {
          state = state * 6364136223846793005u + 1442695040888963407u;
          if ((state >> 60) < 7) {
            ranks.push_back(r);
          }
        }
        if (ranks.size() < 2) {
          continue;  // such rows never reach the tree
        }
        inserted.AddRow(ranks, tid);
        ASSERT_TRUE(HoldRow(held, ranks.data(),
                            static_cast<int32_t>(ranks.size()), tid));
      }
      ASSERT_TRUE(BuildTreeFromHeldRows(sorted.Target(), sorted.header.data(),
                                        held, &sorted.root));
      ReleaseHeldRows(held);
      EXPECT_EQ(CheckTree(sorted.miner.tid_nodes, sorted.root,
                          sorted.header.data(), ranks_in_use, true),
                "");
      const auto rank_of = [](const FPNode* n) {
        return n == nullptr ? -1 : n->item;
      };
      EXPECT_EQ(rank_of(inserted.root), rank_of(sorted.root));
      for (int r = 0; r < ranks_in_use; ++r) {
        const FPNode* a = inserted.header[r].nodes;
        const FPNode* b = sorted.header[r].nodes;
        EXPECT_EQ(inserted.header[r].num_nodes, sorted.header[r].num_nodes);
        for (; a != nullptr && b != nullptr;
             a = a->next_same, b = b->next_same) {
          EXPECT_EQ(a->count, b->count);
          EXPECT_EQ(a->pass_count, b->pass_count);
          EXPECT_EQ(a->link_index, b->link_index);
          EXPECT_EQ(rank_of(a->parent), rank_of(b->parent));
          EXPECT_EQ(rank_of(a->sibling), rank_of(b->sibling));
          EXPECT_EQ(rank_of(a->child), rank_of(b->child));
          EXPECT_EQ(
              SegmentTids(inserted.miner.tid_nodes, a->tid_head, a->tid_tail),
              SegmentTids(sorted.miner.tid_nodes, b->tid_head, b->tid_tail));
        }
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
      }
    }
  }
}

}  // namespace
