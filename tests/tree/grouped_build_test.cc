#include "tree/grouped_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/tree_check.h"
#include "support/tree_fixture.h"

namespace {

// A conditional tree written out whole: its nodes in preorder, each with
// its rank, counts and segment (a chain of closure ranks kept as ranks
// written as the nodes it stands for), then each candidate's node-link
// list and each entry's own segment, the nodes named by their place in the
// preorder, which takes children in rank order (whatever their siblings'
// order).
std::string DescribeTree(const TidNode* links, const FPNode* root,
                         const HeaderEntry* header, int header_len,
                         int num_candidates) {
  std::ostringstream out;
  std::map<const void*, int> place;
  std::vector<const FPNode*> stack;
  auto by_rank = [](const FPNode* a, const FPNode* b) {
    return a->item < b->item;
  };
  for (const FPNode* top = root; top != nullptr; top = top->sibling) {
    stack.push_back(top);
  }
  std::sort(stack.rbegin(), stack.rend(), by_rank);
  while (!stack.empty()) {
    const FPNode* node = stack.back();
    stack.pop_back();
    const int at = static_cast<int>(place.size());
    place[node] = at;
    out << at << ": " << node->item << " " << node->count << "/"
        << node->pass_count << " parent "
        << (node->parent == nullptr ? -1 : place.at(node->parent)) << " [";
    if (node->tid_head != kNoTid) {
      for (int tid : SegmentTids(links, node->tid_head, node->tid_tail)) {
        out << tid << " ";
      }
    }
    out << "]\n";
    if (node->closure != nullptr) {
      int parent = at;
      for (const int32_t* on = node->closure; *on != kListEnd; ++on) {
        const int made = static_cast<int>(place.size());
        place[on] = made;  // a key of its own
        out << made << ": " << *on << " " << node->count << "/"
            << (on[1] == kListEnd ? 0 : node->count) << " parent " << parent
            << " []\n";
        parent = made;
      }
    }
    std::vector<const FPNode*> children;
    for (const FPNode* c = node->child; c != nullptr; c = c->sibling) {
      children.push_back(c);
    }
    std::sort(children.begin(), children.end(), by_rank);
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  for (int r = 0; r < header_len; ++r) {
    out << "rank " << r << ":";
    for (const FPNode* n = header[r].nodes; n != nullptr && r < num_candidates;
         n = n->next_same) {
      out << " " << place.at(n);
    }
    out << " own [";
    if (header[r].tid_head != kNoTid) {
      for (int tid :
           SegmentTids(links, header[r].tid_head, header[r].tid_tail)) {
        out << tid << " ";
      }
    }
    out << "]\n";
  }
  return out.str();
}

// A build from rows grouped by first rank makes the tree, segments and
// node-link lists of one in list order, with closure ranks, dropped
// ranks, rows that map to one rank and paths too short to keep.
TEST(GroupedBuildTest, TheTreeOfABuildInListOrder) {
  constexpr int kPathRanks = 12;  // ranks above the entry
  constexpr int kEntry = kPathRanks;
  constexpr int kRanks = kPathRanks + 3;  // the entry, two closure ranks
  constexpr int kRows = 400;
  int32_t closure_a[] = {kEntry + 1, kListEnd};
  int32_t closure_b[] = {kEntry + 1, kEntry + 2, kListEnd};
  for (const int min_path_len : {1, 3}) {
    SCOPED_TRACE(min_path_len);
    TreeFixture tree(kRanks, kRows);
    uint64_t state = 99 + min_path_len;
    auto next = [&state] {
      state = state * 6364136223846793005u + 1442695040888963407u;
      return state >> 33;
    };
    for (int tid = 0; tid < kRows; ++tid) {
      std::vector<int> ranks{kEntry};
      for (int r = 0; r < kPathRanks; ++r) {
        if (next() % 3 == 0) {
          ranks.push_back(r);
        }
      }
      tree.AddRow(ranks, tid);
    }
    // Rows through each node of the entry, and closure lists on some (the
    // closure ranks lie in no row, so each node holds a segment).
    std::vector<std::vector<Rank>> rows;
    int k = 0;
    for (FPNode* n = tree.header[kEntry].nodes; n != nullptr;
         n = n->next_same, ++k) {
      std::vector<Rank> row{n->item};
      for (const FPNode* up = n->parent; up != nullptr; up = up->parent) {
        row.insert(row.begin(), up->item);
      }
      row.push_back(kListEnd);
      rows.push_back(row);
      n->closure = k % 3 == 0 ? closure_a : k % 3 == 1 ? closure_b : nullptr;
    }
    std::vector<const Rank*> row_starts;
    row_starts.reserve(rows.size());
    for (const auto& row : rows) {
      row_starts.push_back(row.data());
    }
    // Old ranks 0, 5 and 9 are dropped, the others map in reverse.
    int32_t rank_map[kRanks];
    int kept = 0;
    for (int r = kPathRanks - 1; r >= 0; --r) {
      rank_map[r] = r == 0 || r == 5 || r == 9 ? -1 : kept++;
    }
    rank_map[kEntry] = -1;
    rank_map[kEntry + 1] = kept;
    rank_map[kEntry + 2] = kept + 1;
    const int header_size = kept + 2;

    // In list order; grouped; grouped, chains of closure ranks kept.
    std::string built[3];
    for (const int build : {0, 1, 2}) {
      const bool grouped = build > 0;
      std::vector<HeaderEntry> new_header(header_size);
      for (int r = 0; r < header_size; ++r) {
        new_header[r] = HeaderEntry{r, 0, nullptr, kNoTid, kNoTid, 0, 1};
      }
      PathRecord record;
      record.first = tree.header[kEntry].nodes;
      record.rows = row_starts.data();
      record.num_rows = static_cast<int64_t>(rows.size());
      record.max_depth = kRanks;
      PathScratch scratch = tree.Scratch();
      tree.miner.group_scratch.min_paths = grouped ? 1 : INT64_MAX;
      // The grouped builds find the children of each group's top node in
      // slots, as the miner's builds do.
      scratch.top_slots = grouped ? tree.miner.top_slots : nullptr;
      TreeTarget target = tree.Target();
      target.tails = build == 2 ? &tree.miner.closures : nullptr;
      const FPNode* root = BuildConditionalTree(
          target, scratch, tree.header[kEntry].nodes, new_header.data(),
          header_size, kept, rank_map, min_path_len, &record);
      EXPECT_EQ(tree.miner.nodes.deferred, 0);
      if (build < 2) {  // a node keeping ranks has no children to check
        EXPECT_EQ(CheckTree(tree.miner.tid_nodes, root, new_header.data(),
                            header_size, false),
                  "");
      }
      // Written out before the next build relinks the same tids.
      built[build] = DescribeTree(tree.miner.tid_nodes, root, new_header.data(),
                                  header_size, kept);
    }
    EXPECT_NE(built[0].find("parent 0"), std::string::npos);
    EXPECT_EQ(built[1], built[0]);
    EXPECT_EQ(built[2], built[0]);
  }
}

}  // namespace
