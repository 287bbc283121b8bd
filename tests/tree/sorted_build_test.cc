#include "tree/sorted_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/tree_check.h"
#include "support/tree_fixture.h"
#include "tree/tree_build.h"

namespace {

// A node-link list of top-level copies of one rank, each with its row and
// maybe a closure list, and a map to a conditional header.
struct ListCase {
  int header_len = 0;
  Rank rank = 0;
  std::vector<FPNode> nodes;
  std::vector<std::vector<Rank>> rows;      // ranks above, the rank, end
  std::vector<std::vector<int32_t>> lists;  // closure ranks, then the end
  std::vector<int32_t> rank_map;
  int new_header_len = 0;
};

ListCase MakeListCase(uint32_t seed, int num_nodes) {
  std::mt19937 random(seed);
  auto chance = [&random](int per_cent) {
    return static_cast<int>(random() % 100) < per_cent;
  };
  ListCase c;
  c.header_len = 48;
  c.rank = 36;
  // Few ranks above and a skewed choice of them, so that paths share
  // prefixes, repeat, and extend one another.
  c.rows.resize(static_cast<size_t>(num_nodes));
  c.lists.resize(static_cast<size_t>(num_nodes));
  c.nodes.resize(static_cast<size_t>(num_nodes));
  for (int k = 0; k < num_nodes; ++k) {
    std::vector<Rank>& row = c.rows[static_cast<size_t>(k)];
    for (Rank r = 0; r < c.rank; ++r) {
      if (chance(r < 8 ? 45 : 8)) {
        row.push_back(r);
      }
    }
    row.push_back(c.rank);
    row.push_back(kListEnd);
    std::vector<int32_t>& list = c.lists[static_cast<size_t>(k)];
    if (chance(30)) {
      for (Rank r = c.rank + 1; r < c.header_len; ++r) {
        if (chance(30)) {
          list.push_back(r);
        }
      }
    }
    list.push_back(kListEnd);
    FPNode& node = c.nodes[static_cast<size_t>(k)];
    node = FPNode{};
    node.count = 1 + static_cast<int>(random() % 3);
    node.item = c.rank;
    node.tid_head = 2 * k;
    node.tid_tail = 2 * k + 1;
    node.closure = list.size() > 1 ? list.data() : nullptr;
    node.next_same =
        k + 1 < num_nodes ? &c.nodes[static_cast<size_t>(k)] + 1 : nullptr;
  }
  // Kept ranks above the entry take the new ranks in a shuffled order;
  // kept closure ranks follow, ascending.
  c.rank_map.assign(static_cast<size_t>(c.header_len), -1);
  std::vector<Rank> kept;
  for (Rank r = 0; r < c.rank; ++r) {
    if (chance(80)) {
      kept.push_back(r);
    }
  }
  std::shuffle(kept.begin(), kept.end(), random);
  for (const Rank r : kept) {
    c.rank_map[static_cast<size_t>(r)] = c.new_header_len++;
  }
  for (Rank r = c.rank + 1; r < c.header_len; ++r) {
    if (chance(60)) {
      c.rank_map[static_cast<size_t>(r)] = c.new_header_len++;
    }
  }
  return c;
}

// A fixture whose tid links hold each node's two tids as its segment.
void LinkSegments(TreeFixture& tree, int num_nodes) {
  for (int tid = 0; tid < 2 * num_nodes; tid += 2) {
    tree.miner.tid_nodes[tid].next = tid + 1;
  }
}

// Everything of a built tree the miner reads: per node in depth-first
// order its rank, counts, depth and tids; per new rank its node-link list
// (as depth-first numbers) and its own segment.
std::string DescribeTree(const TidNode* links, const FPNode* root,
                         const std::vector<HeaderEntry>& header) {
  std::ostringstream out;
  std::map<const FPNode*, int> number;
  struct At {
    const FPNode* node;
    int depth;
  };
  std::vector<At> stack;
  for (const FPNode* n = root; n != nullptr; n = n->sibling) {
    stack.push_back({n, 0});
  }
  // Siblings in their list order: push them reversed.
  std::reverse(stack.begin(), stack.end());
  while (!stack.empty()) {
    const At at = stack.back();
    stack.pop_back();
    const int id = static_cast<int>(number.size());
    number[at.node] = id;
    out << "node " << id << " rank " << at.node->item << " count "
        << at.node->count << " pass " << at.node->pass_count << " depth "
        << at.depth << " tids";
    for (const int tid :
         SegmentTids(links, at.node->tid_head, at.node->tid_tail)) {
      out << ' ' << tid;
    }
    out << '\n';
    std::vector<At> children;
    for (const FPNode* child = at.node->child; child != nullptr;
         child = child->sibling) {
      children.push_back({child, at.depth + 1});
    }
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  for (size_t r = 0; r < header.size(); ++r) {
    out << "rank " << r << " list";
    for (const FPNode* n = header[r].nodes; n != nullptr; n = n->next_same) {
      out << ' ' << number.at(n);
    }
    out << " own";
    for (const int tid :
         SegmentTids(links, header[r].tid_head, header[r].tid_tail)) {
      out << ' ' << tid;
    }
    out << '\n';
  }
  return out.str();
}

std::vector<HeaderEntry> NewHeader(int len) {
  std::vector<HeaderEntry> header(static_cast<size_t>(len));
  for (int r = 0; r < len; ++r) {
    header[static_cast<size_t>(r)] =
        HeaderEntry{r, 0, nullptr, kNoTid, kNoTid, 0, 1};
  }
  return header;
}

TEST(SortedBuildTest, MakesTheTreeThePathByPathBuildMakes) {
  const int sizes[] = {1, 2, 9, 300, 1500};
  for (const int num_nodes : sizes) {
    for (const int min_path_len : {1, 2, 4}) {
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(std::to_string(num_nodes) + " nodes, min " +
                     std::to_string(min_path_len) + ", seed " +
                     std::to_string(seed));
        ListCase c = MakeListCase(seed * 7919 + num_nodes, num_nodes);
        std::vector<const Rank*> rows;
        for (const std::vector<Rank>& row : c.rows) {
          rows.push_back(row.data());
        }
        FPNode* first = c.nodes.data();

        TreeFixture by_path(c.header_len, 2 * num_nodes);
        LinkSegments(by_path, num_nodes);
        std::vector<HeaderEntry> path_header = NewHeader(c.new_header_len);
        PathRecord record;
        record.first = first;
        record.rows = rows.data();
        record.num_rows = num_nodes;
        const FPNode* path_root = BuildConditionalTree(
            by_path.Target(), by_path.Scratch(), first, path_header.data(),
            c.new_header_len, c.rank_map.data(), min_path_len, &record);

        TreeFixture sorted(c.header_len, 2 * num_nodes);
        LinkSegments(sorted, num_nodes);
        std::vector<HeaderEntry> sorted_header = NewHeader(c.new_header_len);
        SortedBuildScratch scratch;
        FPNode* sorted_root = nullptr;
        ASSERT_TRUE(BuildSortedFromRows(
            sorted.Target(), sorted.Scratch(), scratch, first, rows.data(),
            num_nodes, sorted_header.data(), c.new_header_len,
            c.rank_map.data(), min_path_len, &sorted_root));
        FreeSortedBuildScratch(scratch);

        EXPECT_EQ(CheckTree(sorted.miner.tid_nodes, sorted_root,
                            sorted_header.data(), c.new_header_len, false),
                  "");
        EXPECT_EQ(
            DescribeTree(sorted.miner.tid_nodes, sorted_root, sorted_header),
            DescribeTree(by_path.miner.tid_nodes, path_root, path_header));
      }
    }
  }
}

}  // namespace
