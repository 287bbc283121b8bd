// The rows laid out for the branches stand for the tree that inserting
// them one by one, in tid order, builds: the same nodes, in node-link
// order, with the same counts and paths, and each node's rows in the
// order mining the branches gathers them.
#include "mine/branch_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/tree_check.h"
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

// The tids below `node` in the order its branch gathers them: the rows
// ending at the node, then each child's, from the highest rank down.
void GatherRows(const TidNode* links, const FPNode* node,
                std::vector<Tid>& out) {
  for (const int tid : SegmentTids(links, node->tid_head, node->tid_tail)) {
    out.push_back(tid);
  }
  std::vector<const FPNode*> children;
  for (const FPNode* child = node->child; child; child = child->sibling) {
    children.push_back(child);
  }
  for (auto at = children.rbegin(); at != children.rend(); ++at) {
    GatherRows(links, *at, out);
  }
}

// The tids of the `count` places from `first`.
std::vector<Tid> LaidOutTids(const BranchLayout& layout, int first, int count) {
  std::vector<Tid> tids;
  for (int at = first; at < first + count; ++at) {
    tids.push_back(layout.rows[at].tid);
  }
  return tids;
}

// The ranks of the row at `place` and its end, in either width.
std::vector<Rank> LaidOutRow(const BranchLayout& layout, int place) {
  return WithStoredRanks(layout, [&](auto stored) {
    const auto* row =
        LaidOutRanks<typename decltype(stored)::type>(layout, place);
    std::vector<Rank> ranks;
    do {
      ranks.push_back(*row);
    } while (*row++ != kListEnd);
    return ranks;
  });
}

// Rows of two or more distinct ranks below `ranks`, some of them again and
// some a prefix of another.
std::vector<std::vector<Rank>> RandomRows(int ranks, int rows, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::vector<Rank>> out;
  while (static_cast<int>(out.size()) < rows) {
    const uint32_t pick = random() % 8;
    if (pick == 0 && !out.empty()) {
      out.push_back(out[random() % out.size()]);  // a row again
      continue;
    }
    std::vector<Rank> row;
    for (Rank r = 0; r < ranks; ++r) {
      if (random() % 3 == 0) {
        row.push_back(r);
      }
    }
    if (pick == 1 && !out.empty() && out.back().size() > 2) {
      row = out.back();
      row.pop_back();  // a prefix of the row before
    }
    if (row.size() >= 2) {
      out.push_back(row);
    }
  }
  return out;
}

TEST(BranchLayoutTest, StandsForTheTreeBuiltRowByRow) {
  constexpr int kRanks = 9;
  // A header too wide for the rows' first ranks to fit a sort key is
  // sorted by comparing the rows alone, and too wide for short ranks; a
  // branch with more ranks to copy than a miner copies widens them too.
  struct Case {
    int header_ranks;
    int64_t max_copied;
    bool short_ranks;
  };
  for (const Case c :
       {Case{kRanks, kMaxCopiedRanks, true}, Case{kRanks, 0, false},
        Case{1 << 17, kMaxCopiedRanks, false}}) {
    for (const uint32_t seed : {1U, 2U, 3U}) {
      for (const int num_rows : {2, 40, 600}) {
        const int header_ranks = c.header_ranks;
        SCOPED_TRACE(testing::Message()
                     << "header " << header_ranks << " copied " << c.max_copied
                     << " seed " << seed << " rows " << num_rows);
        const std::vector<std::vector<Rank>> rows =
            RandomRows(kRanks, num_rows, seed);
        TreeFixture tree(kRanks, num_rows);
        HeldRows held;
        for (int t = 0; t < num_rows; ++t) {
          tree.AddRow(rows[t], t);
          ASSERT_TRUE(HoldRow(held, rows[t].data(),
                              static_cast<int32_t>(rows[t].size()), t));
        }
        BranchLayout layout;
        ASSERT_TRUE(
            LayOutRows(held, header_ranks, c.max_copied, tree.ledger, &layout));
        EXPECT_EQ(held.ranks, nullptr);
        EXPECT_EQ(layout.short_ranks != nullptr, c.short_ranks);
        EXPECT_NE(layout.short_ranks == nullptr, layout.row_ranks == nullptr);
        const TidNode* links = tree.miner.tid_nodes;

        // The rows of each node, read from the top level in rank order.
        std::vector<Tid> expected;
        for (const FPNode* top = tree.root; top; top = top->sibling) {
          GatherRows(links, top, expected);
        }
        ASSERT_EQ(layout.num_rows, num_rows);
        EXPECT_EQ(LaidOutTids(layout, 0, num_rows), expected);
        for (int at = 0; at < num_rows; ++at) {
          std::vector<Rank> row = rows[layout.rows[at].tid];
          row.push_back(kListEnd);
          EXPECT_EQ(LaidOutRow(layout, at), row);
        }
        // A miner copies the whole row of each node of a branch.
        int64_t largest = 0;
        for (Rank r = 0; r < kRanks; ++r) {
          SCOPED_TRACE(testing::Message() << "rank " << r);
          // In node-link order: the node made last first, a node made by the
          // first of its rows.
          std::vector<std::pair<Tid, LaidOutNode>> nodes;
          int64_t copied = 0;
          for (int k = 0; k < NumNodes(layout, r); ++k) {
            const LaidOutNode node = ReadLaidOutNode(
                layout, r, layout.node_places[layout.first_node[r] + k]);
            copied +=
                static_cast<int64_t>(LaidOutRow(layout, node.place).size());
            const std::vector<Tid> tids =
                LaidOutTids(layout, node.place, node.count);
            nodes.emplace_back(*std::min_element(tids.begin(), tids.end()),
                               node);
          }
          std::sort(
              nodes.begin(), nodes.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
          size_t k = 0;
          for (const FPNode* node = tree.header[r].nodes; node;
               node = node->next_same, ++k) {
            ASSERT_LT(k, nodes.size());
            const LaidOutNode& laid = nodes[k].second;
            EXPECT_EQ(laid.count, node->count);
            EXPECT_EQ(laid.count - laid.ending, node->pass_count);
            const std::vector<Rank> path = PathTo(node);
            EXPECT_EQ(laid.depth + 1, static_cast<int>(path.size()));
            std::vector<Tid> below;
            GatherRows(links, node, below);
            EXPECT_EQ(LaidOutTids(layout, laid.place, laid.count), below);
            for (int at = laid.place; at < laid.place + laid.count; ++at) {
              const std::vector<Rank> laid_row = LaidOutRow(layout, at);
              EXPECT_TRUE(
                  std::equal(path.begin(), path.end(), laid_row.begin()));
            }
          }
          EXPECT_EQ(k, nodes.size());
          largest = std::max(largest, copied);
        }
        EXPECT_EQ(layout.largest_branch_ranks, largest);
        FreeBranchLayout(&layout);
      }
    }
  }
}

// Rows of one shape: `ranks` ranks, `rows` rows, each of two or more
// distinct ascending ranks.
enum class Shape {
  kRandom,        // as RandomRows: repeats and prefixes among them
  kEqual,         // one row, again and again
  kTwoRanks,      // every row {0, 1}, the smallest a row can be
  kLongPrefixes,  // a few long prefixes, each with short tails
  kSparse,        // short rows over many ranks
};

std::vector<std::vector<Rank>> RowsOfShape(Shape shape, int ranks, int rows,
                                           uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::vector<Rank>> out;
  std::vector<Rank> all(static_cast<size_t>(ranks));
  for (Rank r = 0; r < ranks; ++r) {
    all[static_cast<size_t>(r)] = r;
  }
  const int prefix_len = std::max(1, ranks - 4);
  while (static_cast<int>(out.size()) < rows) {
    std::vector<Rank> row;
    switch (shape) {
      case Shape::kRandom:
        return RandomRows(ranks, rows, seed);
      case Shape::kEqual:
        row = all;
        break;
      case Shape::kTwoRanks:
        row = {0, 1};
        break;
      case Shape::kLongPrefixes: {
        const int cut = prefix_len - static_cast<int>(random() % 3);
        row.assign(all.begin(), all.begin() + std::max(1, cut));
        for (Rank r = prefix_len; r < ranks; ++r) {
          if (random() % 2 == 0) {
            row.push_back(r);
          }
        }
        break;
      }
      case Shape::kSparse:
        for (int i = 0; i < 2 + static_cast<int>(random() % 4); ++i) {
          row.push_back(static_cast<Rank>(random() % ranks));
        }
        std::sort(row.begin(), row.end());
        row.erase(std::unique(row.begin(), row.end()), row.end());
        break;
    }
    if (row.size() >= 2) {
      out.push_back(row);
    }
  }
  return out;
}

HeldRows Hold(const std::vector<std::vector<Rank>>& rows) {
  HeldRows held;
  for (size_t t = 0; t < rows.size(); ++t) {
    EXPECT_TRUE(HoldRow(held, rows[t].data(),
                        static_cast<int32_t>(rows[t].size()),
                        static_cast<Tid>(t)));
  }
  return held;
}

// Every field of two layouts, entry by entry; empty when they agree.
std::string LayoutDifference(const BranchLayout& a, const BranchLayout& b,
                             int32_t num_ranks) {
  if (a.num_rows != b.num_rows || a.tid_bound != b.tid_bound ||
      a.num_row_ranks != b.num_row_ranks ||
      a.largest_branch_ranks != b.largest_branch_ranks ||
      (a.short_ranks == nullptr) != (b.short_ranks == nullptr) ||
      (a.row_ranks == nullptr) != (b.row_ranks == nullptr)) {
    return "the figures differ";
  }
  for (int32_t k = 0; k < a.num_rows; ++k) {
    if (a.rows[k].start != b.rows[k].start ||
        a.rows[k].shared_ranks != b.rows[k].shared_ranks ||
        a.rows[k].tid != b.rows[k].tid) {
      return "place " + std::to_string(k);
    }
  }
  for (int64_t at = 0; at < a.num_row_ranks; ++at) {
    if (a.short_ranks != nullptr ? a.short_ranks[at] != b.short_ranks[at]
                                 : a.row_ranks[at] != b.row_ranks[at]) {
      return "stored rank " + std::to_string(at);
    }
  }
  for (Rank r = 0; r <= num_ranks; ++r) {
    if (a.first_node[r] != b.first_node[r]) {
      return "first node of rank " + std::to_string(r);
    }
  }
  for (Rank r = 0; r < num_ranks; ++r) {
    if (a.rank_rows[r] != b.rank_rows[r]) {
      return "rows of rank " + std::to_string(r);
    }
  }
  for (int64_t at = 0; at < a.first_node[num_ranks]; ++at) {
    if (a.node_places[at] != b.node_places[at]) {
      return "node place " + std::to_string(at);
    }
  }
  return "";
}

// Laid out by several workers, the rows take exactly the places, ranks and
// nodes one worker gives them: for any number of pieces, rows of every
// shape, short and 32-bit ranks, keys with and without the rows' leads.
TEST(BranchLayoutTest, SeveralWorkersLayOutTheRowsAsOneDoes) {
  struct Case {
    Shape shape;
    int ranks;      // the rows'
    int num_ranks;  // the header's: 1 << 17 leaves the keys without leads
    int rows;
    int64_t max_copied;  // 0: the ranks are widened
  };
  const std::vector<Case> cases = {
      {Shape::kRandom, 9, 9, 1, kMaxCopiedRanks},  // one row, many workers
      {Shape::kRandom, 9, 9, 3, kMaxCopiedRanks},
      {Shape::kRandom, 9, 9, 40, kMaxCopiedRanks},
      {Shape::kRandom, 9, 9, 3000, kMaxCopiedRanks},
      {Shape::kRandom, 9, 9, 3000, 0},
      {Shape::kRandom, 9, 1 << 17, 3000, kMaxCopiedRanks},
      {Shape::kRandom, 9, 1 << 17, 7, kMaxCopiedRanks},
      {Shape::kEqual, 30, 30, 2000, kMaxCopiedRanks},
      {Shape::kEqual, 30, 1 << 17, 2000, kMaxCopiedRanks},
      {Shape::kTwoRanks, 2, 2, 2000, kMaxCopiedRanks},
      {Shape::kLongPrefixes, 60, 60, 2000, kMaxCopiedRanks},
      {Shape::kLongPrefixes, 60, 1 << 17, 2000, 0},
      {Shape::kSparse, 5000, 5000, 4000, kMaxCopiedRanks},
      {Shape::kSparse, kMaxShortRanks, kMaxShortRanks, 4000, kMaxCopiedRanks},
      {Shape::kSparse, kMaxShortRanks + 1, kMaxShortRanks + 1, 4000,
       kMaxCopiedRanks},
  };
  // Fewer threads than pieces run them all the same.
  const std::vector<LayoutWorkers> teams = {
      {2, 0, 1}, {3, 0, 1}, {16, 0, 1}, {16, 2, 1}};
  for (const Case& c : cases) {
    for (const LayoutWorkers& team : teams) {
      SCOPED_TRACE(testing::Message()
                   << "shape " << static_cast<int>(c.shape) << " ranks "
                   << c.ranks << " header " << c.num_ranks << " rows " << c.rows
                   << " copied " << c.max_copied << " workers " << team.workers
                   << " threads " << team.thread_limit);
      const std::vector<std::vector<Rank>> rows =
          RowsOfShape(c.shape, c.ranks, c.rows, 11);
      MemoryLedger ledger;
      HeldRows alone = Hold(rows);
      HeldRows shared = Hold(rows);
      BranchLayout one;
      BranchLayout several;
      ASSERT_TRUE(LayOutRows(alone, c.num_ranks, c.max_copied, ledger, &one));
      ASSERT_TRUE(LayOutRows(shared, c.num_ranks, c.max_copied, ledger,
                             &several, team));
      EXPECT_EQ(shared.ranks, nullptr) << "the held rows are released";
      EXPECT_EQ(LayoutDifference(one, several, c.num_ranks), "");
      ReleaseHeldRows(alone);
      ReleaseHeldRows(shared);
      FreeBranchLayout(&one);
      FreeBranchLayout(&several);
    }
  }
}

// Memory that runs out at any reservation of a layout on several workers
// fails it cleanly: the held rows and the layout can be given back, and
// nothing is lost (the sanitizer build checks). A layout that is made is
// one worker's.
TEST(BranchLayoutTest, SeveralWorkersFailCleanlyWhereverMemoryRunsOut) {
  for (const int num_ranks : {60, 1 << 17}) {
    SCOPED_TRACE(testing::Message() << "header " << num_ranks);
    const std::vector<std::vector<Rank>> rows =
        RowsOfShape(Shape::kLongPrefixes, 60, 500, 5);
    MemoryLedger ledger;
    HeldRows alone = Hold(rows);
    BranchLayout one;
    ASSERT_TRUE(LayOutRows(alone, num_ranks, 0, ledger, &one));
    bool made = false;
    for (int64_t fail = 1; !made; ++fail) {
      SCOPED_TRACE(testing::Message() << "failing reservation " << fail);
      ASSERT_LT(fail, 40) << "a layout takes a handful of reservations";
      HeldRows held = Hold(rows);
      MemoryLedger failing;
      failing.fail_countdown = fail;
      BranchLayout several;
      made = LayOutRows(held, num_ranks, 0, failing, &several,
                        LayoutWorkers{4, 0, 1});
      if (made) {
        EXPECT_EQ(LayoutDifference(one, several, num_ranks), "");
      }
      ReleaseHeldRows(held);
      FreeBranchLayout(&several);
    }
    ReleaseHeldRows(alone);
    FreeBranchLayout(&one);
  }
}

}  // namespace
