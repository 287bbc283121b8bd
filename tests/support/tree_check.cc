/*
 * Walks a prefix tree twice, first by child and sibling links, then by the header's node-link
 * lists, and compares the two. The recursive first walk tests the nodes and collects their
 * addresses in a set; the second looks up each linked node there and counts it, so it runs only
 * once the first has passed. A fault comes back as text and ends the check.
 */
#include "support/tree_check.h"

#include <set>

std::vector<int> SegmentTids(const TidNode* tid_nodes, int head, int tail) {
  std::vector<int> tids;
  for (int at = head; at != kNoTid; at = tid_nodes[at].next) {
    tids.push_back(tid_nodes[at].tid);
    // The cap ends the walk on links that form a cycle.
    if (at == tail || tids.size() > 1000000) {
      break;
    }
  }
  return tids;
}

namespace {

std::string CheckSiblings(const TidNode* tid_nodes, const FPNode* first,
                          const FPNode* parent, std::set<const FPNode*>& seen,
                          bool segments) {
  // Top nodes have no parent, so -1 lets a rank of 0 pass.
  const int parent_rank = parent == nullptr ? -1 : parent->item;
  std::set<int> ranks;
  for (const FPNode* node = first; node != nullptr; node = node->sibling) {
    if (node->item <= parent_rank) {
      return "ranks do not ascend at rank " + std::to_string(node->item);
    }
    if (!ranks.insert(node->item).second) {
      return "two siblings of rank " + std::to_string(node->item);
    }
    if (node->parent != parent) {
      return "wrong parent at rank " + std::to_string(node->item);
    }
    seen.insert(node);
    int children = 0;
    for (const FPNode* c = node->child; c != nullptr; c = c->sibling) {
      children += c->count;
    }
    if (children != node->pass_count || node->pass_count > node->count) {
      return "pass_count mismatch at rank " + std::to_string(node->item);
    }
    // With a count of 5 and a pass_count of 3, two rows end here and the segment must hold 2 tids.
    if (segments &&
        static_cast<int>(
            SegmentTids(tid_nodes, node->tid_head, node->tid_tail).size()) !=
            node->count - node->pass_count) {
      return "segment length mismatch at rank " + std::to_string(node->item);
    }
    std::string fault =
        CheckSiblings(tid_nodes, node->child, node, seen, segments);
    if (!fault.empty()) {
      return fault;
    }
  }
  return "";
}

}  // namespace

std::string CheckTree(const TidNode* tid_nodes, const FPNode* root,
                      const HeaderEntry* header, int header_len,
                      bool segments_hold_ending_rows) {
  std::set<const FPNode*> seen;
  std::string fault =
      CheckSiblings(tid_nodes, root, nullptr, seen, segments_hold_ending_rows);
  if (!fault.empty()) {
    return fault;
  }
  size_t linked = 0;
  for (int r = 0; r < header_len; ++r) {
    for (const FPNode* node = header[r].nodes; node != nullptr;
         node = node->next_same) {
      if (node->item != r || seen.count(node) == 0) {
        return "node-link list of rank " + std::to_string(r) + " is wrong";
      }
      ++linked;
    }
  }
  // Each linked node was found in the set, so 4 linked for 5 seen means one was left out.
  if (linked != seen.size()) {
    return "some nodes are on no node-link list";
  }
  return "";
}
