// Building and maintaining prefix trees. A tree stores the rows of one
// (conditional) database as paths of ascending ranks; each node keeps a
// weighted row count and, as a segment of TidNodes, the tids of the rows
// whose recorded path ends there. Tids are never copied: one TidNode per
// row exists, and segments are joined by relinking.
#ifndef DAZIZER_TREE_TREE_BUILD_H_
#define DAZIZER_TREE_TREE_BUILD_H_

#include <cstdint>

#include "run/run_state.h"

// Appends the segment first .. last to the segment head .. tail.
inline void AppendSegment(TidNode* tid_nodes, int32_t& head, int32_t& tail,
                          int32_t first, int32_t last) {
  if (head == kNoTid) {
    head = first;
  } else {
    tid_nodes[tail].next = first;
  }
  tail = last;
}

// Sorts `count` distinct ranks below `range` ascending: a counting sort
// over the range while it is at most 64 times the list, else a general
// sort. `flags` has a byte per rank of the range, all zero, and is left so.
void SortRanks(uint8_t* flags, Rank* ranks, int32_t count, int32_t range);

// Sorts `count` ranks of `run.row_ranks` of the header being built for.
inline void SortRowRanks(RunState& run, int32_t count) {
  SortRanks(run.rank_flags, run.row_ranks, count, run.header_size);
}

// Inserts the ascending `ranks` as a path of weight `weight`; the node at
// index `attach_depth` receives the segment first_tid .. last_tid. `root`
// is the first node of the top-level sibling list (none for an empty tree).
void InsertPath(RunState& run, FPNode*& root, HeaderEntry* header,
                const Rank* ranks, int32_t count, int32_t attach_depth,
                Support weight, int32_t first_tid, int32_t last_tid);

// The second pass over the data file: the top-level tree of `header`, with
// `item_rank` mapping item ids to ranks (-1: no rank). Returns the root.
FPNode* BuildInitialTree(RunState& run, HeaderEntry* header,
                         const Rank* item_rank);

// The conditional tree of the entry whose node-link list starts at `first`,
// for `new_header`; `rank_map` maps each rank of the current header to its
// new rank, or to a negative value when it is dropped. Returns the root.
FPNode* BuildConditionalTree(RunState& run, FPNode* first,
                             HeaderEntry* new_header, const int32_t* rank_map);

// Appends the segment of every node of the list to its parent's segment.
void PushTidsToParents(RunState& run, FPNode* first);

// Adds each node's count of the list of `rank` to counts[r] of every rank r
// above it. With `counted` none, the caller has zeroed those counts and 0 is
// returned. Otherwise a rank not yet counted holds a negative count: its
// first count starts from 0 and appends it to `counted`; returns how many
// were counted.
int32_t CountPrefixPaths(const HeaderEntry* header, Rank rank, int32_t* counts,
                         Rank* counted);

#endif  // DAZIZER_TREE_TREE_BUILD_H_
