// Checks the invariants of a prefix tree, for tests that build trees.
#ifndef DAZIZER_TESTS_SUPPORT_TREE_CHECK_H_
#define DAZIZER_TESTS_SUPPORT_TREE_CHECK_H_

#include <string>
#include <vector>

#include "tree/tree_records.h"

// Empty when the tree below `root` is sound for `header` (of `header_len`
// entries): ranks ascend along paths, siblings differ in rank (in any
// order: builds that find nodes in slots put new ones first), `pass_count` is
// the sum of the children's counts, node-link lists hold exactly the nodes of
// their rank, and, when `segments_hold_ending_rows`, every segment (in
// `tid_nodes`) holds count - pass_count tids. Otherwise the first fault
// found.
std::string CheckTree(const TidNode* tid_nodes, const FPNode* root,
                      const HeaderEntry* header, int header_len,
                      bool segments_hold_ending_rows);

// The tids of a segment of `tid_nodes`, head to tail.
std::vector<int> SegmentTids(const TidNode* tid_nodes, int head, int tail);

#endif  // DAZIZER_TESTS_SUPPORT_TREE_CHECK_H_
