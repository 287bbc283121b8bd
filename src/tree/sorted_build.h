// A conditional build for long node-link lists whose paths are read from
// rows: the mapped paths are sorted and each is inserted below the prefix
// it shares with the path before, so that no sibling list is walked. The
// tree it makes is the one that inserting the paths in list order makes,
// node-link lists and segments included.
#ifndef DAZIZER_TREE_SORTED_BUILD_H_
#define DAZIZER_TREE_SORTED_BUILD_H_

#include <cstdint>

#include "tree/tree_build.h"
#include "tree/tree_records.h"

// Lists with fewer nodes are built path by path: their sibling lists are
// short, and the sort would cost more than the walks.
inline constexpr int32_t kSortedBuildNodes = 512;

// One path of the list, at its node's place in the list.
struct ListedPath {
  const FPNode* from;  // the node whose rows it stands for
  FPNode* attach;      // where its segment goes; none before it is inserted
  int64_t start;       // its ranks in the scratch
  int32_t length;      // kept path ranks, then kept closure ranks
  int32_t attach_depth;
};

// A path in the sort: its first two ranks, which decide most comparisons
// without reading the path, and its place in the list.
struct PathSortEntry {
  uint64_t lead;
  int32_t place;
};

// Scratch of the sorted build, grown as needed beside the booked storage
// (as the path record is), and kept between builds.
struct SortedBuildScratch {
  Rank* ranks = nullptr;
  int64_t rank_capacity = 0;
  ListedPath* paths = nullptr;
  PathSortEntry* order = nullptr;
  FPNode** made_by = nullptr;  // per place: the nodes its path made
  int32_t path_capacity = 0;
  FPNode** stack = nullptr;  // the nodes of the path before, by depth
  int32_t stack_capacity = 0;
};

void FreeSortedBuildScratch(SortedBuildScratch& scratch);

// The conditional tree of the `num_nodes` nodes of the list from `first`,
// as BuildConditionalTree makes it, with the path of the k-th node read
// from rows[k] as CountPrefixRows reads it. Returns false, having changed
// nothing, when the scratch cannot hold the paths; then the caller builds
// path by path. Sets `*root` otherwise.
bool BuildSortedFromRows(const TreeTarget& target, const PathScratch& scratch,
                         SortedBuildScratch& sorted, FPNode* first,
                         const Rank* const* rows, int32_t num_nodes,
                         HeaderEntry* new_header, int32_t header_size,
                         const int32_t* rank_map, int32_t min_path_len,
                         FPNode** root);

#endif  // DAZIZER_TREE_SORTED_BUILD_H_
