// The conditional build of a large list from rows, grouped: its paths are
// inserted by their first rank, so that the nodes of each top-level subtree
// are made side by side and the sibling walks stay in the cache, instead of
// missing it at nearly every step as a large tree grows. The tree, its
// segments and its node-link lists are those of a build in list order, but
// for the order of each top node's children, which only insertion reads.
#ifndef DAZIZER_TREE_GROUPED_BUILD_H_
#define DAZIZER_TREE_GROUPED_BUILD_H_

#include <cstdint>

#include "tree/tree_build.h"

// A path of a grouped build: where its ranks lie, what it adds, and where
// the nodes it makes begin once it is inserted.
struct GroupedPath {
  int32_t offset;
  int32_t length;
  int32_t attach_depth;
  Support weight;
  int32_t first_tid;
  int32_t last_tid;
  FPNodePage* made_page;  // none until inserted
  int32_t made_at;
};

// The arrays of the grouped builds: scratch of the miner beside the booked
// storage, grown as needed, up to a bound.
struct GroupScratch {
  // Lists of this many nodes or more are grouped: on smaller ones the tree
  // stays in the cache anyway.
  int64_t min_paths = 4096;
  Rank* ranks = nullptr;  // the mapped paths, end to end
  int64_t rank_capacity = 0;
  GroupedPath* paths = nullptr;
  int64_t path_capacity = 0;
  int32_t* order = nullptr;  // the paths by first rank, an index each
  int64_t order_capacity = 0;
  int32_t* counts = nullptr;  // paths per first rank
  int64_t count_capacity = 0;
};

void FreeGroupScratch(GroupScratch& group);

// The conditional tree of the list from `first`, grouped, as
// BuildConditionalTree builds it from the rows of `record` (one per node,
// as CountPrefixRows reads them), into *root. False, with nothing built,
// when the paths do not fit the arrays of `scratch.group`.
bool BuildGroupedFromRows(const TreeTarget& target, const PathScratch& scratch,
                          FPNode* first, const PathRecord& record,
                          HeaderEntry* new_header, int32_t header_size,
                          int32_t num_candidates, const int32_t* rank_map,
                          int32_t min_path_len, FPNode** root);

#endif  // DAZIZER_TREE_GROUPED_BUILD_H_
