// Checks the invariants of a prefix tree, for tests that build trees.
#ifndef DAZIZER_TESTS_SUPPORT_TREE_CHECK_H_
#define DAZIZER_TESTS_SUPPORT_TREE_CHECK_H_

#include <string>
#include <vector>

#include "run/run_state.h"

// Empty when the tree below `root` is sound for `header` (of `header_len`
// entries): ranks ascend along paths and sibling lists, `pass_count` is the
// sum of the children's counts, node-link lists hold exactly the nodes of
// their rank, and, when `segments_hold_ending_rows`, every segment holds
// count - pass_count tids. Otherwise the first fault found.
std::string CheckTree(const RunState& run, const FPNode* root,
                      const HeaderEntry* header, int header_len,
                      bool segments_hold_ending_rows);

// The tids of a segment, head to tail.
std::vector<int> SegmentTids(const RunState& run, int head, int tail);

#endif  // DAZIZER_TESTS_SUPPORT_TREE_CHECK_H_
