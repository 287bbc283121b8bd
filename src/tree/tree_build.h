// Building and maintaining prefix trees. A tree stores the rows of one
// (conditional) database as paths of ascending ranks; each node keeps a
// weighted row count and, as a segment of TidNodes, the tids of the rows
// whose recorded path ends there. Tids are never copied: one TidNode per
// row exists, and segments are joined by relinking.
#ifndef DAZIZER_TREE_TREE_BUILD_H_
#define DAZIZER_TREE_TREE_BUILD_H_

#include <cstdint>

#include "tree/node_pool.h"
#include "tree/tree_records.h"

struct ClosureStore;  // tree/closure_store.h

// Where a tree build takes its nodes and joins its segments.
struct TreeTarget {
  NodePool* nodes;
  TidNode* tid_nodes;  // the tid links the segments index
  // Where a conditional build keeps the new chains of closure ranks as
  // ranks (tree/path_insert.h); none: every node is made.
  ClosureStore* tails = nullptr;
};

struct GroupScratch;  // tree/grouped_build.h

// Work arrays of a build, owned by the miner that builds.
struct PathScratch {
  Rank* path_ranks;     // one path's ranks; a row's length
  uint8_t* sort_flags;  // a bit per rank of the header, all 0 between uses
  // The arrays of grouped builds; none: every build takes its paths in
  // list order.
  GroupScratch* group = nullptr;
  // A slot per rank of the header for the node of that rank at the top of
  // a conditional build, all none between builds; the top's sibling list is
  // then in no rank order, as only the build reads it. None: the list is
  // kept in order and walked. T10I4D100K at 2: -2.2% mispredicts, +0.7%
  // instructions, paired runs 0.988 of the time; marvel 1 1 level.
  FPNode** top_slots = nullptr;
};

// The end of a closure list.
inline constexpr int32_t kListEnd = -1;

// The ranks of a closure list (ranks, then kListEnd; none for an empty
// list), for range-for loops.
struct ClosureRanks {
  struct End {};
  struct Iterator {
    const int32_t* at;
    Rank operator*() const { return *at; }
    Iterator& operator++() {
      ++at;
      return *this;
    }
    bool operator!=(End /*end*/) const { return *at != kListEnd; }
  };
  explicit ClosureRanks(const int32_t* list)
      : first(list == nullptr ? &kListEnd : list) {}
  Iterator begin() const { return Iterator{first}; }
  End end() const { return End{}; }
  const int32_t* first;
};

// Whether one row (of weight 1) passes through `node` and goes on below
// it: the node lies on a chain of that row, and its closure list is the
// rest of the row, which the chain's nodes share.
inline bool OnOneRowChain(const FPNode* node) {
  return node->count == 1 && node->pass_count == 1;
}

// Calls `visit(rank)` for each rank above `node`, nearest first: up its
// parents, or, given `row` (the ranks of a row through the node, ascending
// from the top of the tree), back along the row from the node's own rank.
template <typename Visit>
inline void VisitRanksAbove(const FPNode* node, const Rank* row, Visit visit) {
  if (row == nullptr) {
    for (const FPNode* up = node->parent; up != nullptr; up = up->parent) {
      visit(up->item);
    }
    return;
  }
  const Rank* on = row;
  while (*on != node->item) {
    ++on;
  }
  while (on != row) {
    visit(*--on);
  }
}

// Whether `rank` lies above `node`, read as VisitRanksAbove reads it.
inline bool HasRankAbove(const FPNode* node, const Rank* row, Rank rank) {
  if (row == nullptr) {
    for (const FPNode* up = node->parent; up != nullptr; up = up->parent) {
      if (up->item == rank) {
        return true;
      }
    }
    return false;
  }
  // Ranks ascend along the row up to the node's own, which is not `rank`.
  const Rank* on = row;
  while (*on < rank && *on != node->item) {
    ++on;
  }
  return *on == rank;
}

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

// Sorts `count` distinct ranks below `range` ascending: in a bit mask when
// the range is at most 64 and the list holds 3 or more, by insertion when
// the list is short, else a counting sort over the range while it is at
// most 64 times the list, else a general sort. `flags` has a bit per rank
// of the range (callers give a byte), all zero, and is left so.
void SortRanks(uint8_t* flags, Rank* ranks, int32_t count, int32_t range);
// As SortRanks, for ranks in no order (a row's, mapped into a branch's
// header): a list of up to kMaxPlacedValues in a range above 64 is sorted
// by placing each rank (base/rank_placing_sort.h), not by insertion. The
// 1M-row file of bench/growth.py at 100 ran 0.97 of the time (7 pairs);
// T10I4D100K at 2 -2.3% mispredicts, -0.1% instructions.
void SortShuffledRanks(uint8_t* flags, Rank* ranks, int32_t count,
                       int32_t range);

// Inserts the ascending `ranks` as a path of weight `weight`; the node at
// index `attach_depth` receives the segment first_tid .. last_tid. `root`
// is the first node of the top-level sibling list (none for an empty tree).
// When the pool runs out of memory the path stays cut short, and the pool's
// `failed` tells.
void InsertPath(const TreeTarget& target, FPNode*& root, HeaderEntry* header,
                const Rank* ranks, int32_t count, int32_t attach_depth,
                Support weight, int32_t first_tid, int32_t last_tid);

// The ranks above each node of one node-link list, as CountPrefixPaths
// met them walking up the parents, so that the conditional build that
// follows reads them in a row instead of chasing the parents again: per
// node the number of its ranks, then the ranks. Scratch of the miner beside
// the booked storage, grown as needed up to kMaxRecordedRanks; `first` is
// none when it holds no complete list.
struct PathRecord {
  const FPNode* first = nullptr;  // the list recorded
  // When set, the paths are not kept here but read from the rows of the
  // list's nodes, as CountPrefixRows reads them.
  const Rank* const* rows = nullptr;
  int64_t num_rows = 0;   // with `rows`: the nodes of the list
  bool rows_far = false;  // with `rows`: they lie far apart in memory
  Rank* ranks = nullptr;
  int64_t capacity = 0;
  // The longest path of the tree recorded from; none known: a path is
  // bounded by its node's rank alone.
  int32_t max_depth = INT32_MAX - 1;
  // The chains are walked several side by side, so that their misses
  // overlap: in the shared tree of a run they lie far apart. A conditional
  // tree's lie close, in the pages the build has just written, and are
  // walked one after another.
  bool in_lanes = true;
};

// A list whose paths hold more ranks is not recorded: its build walks the
// parents.
inline constexpr int64_t kMaxRecordedRanks = int64_t{1} << 22;

void FreePathRecord(PathRecord& record);

// The conditional tree of the entry whose node-link list starts at `first`,
// for `new_header` of `header_size` entries; `rank_map` maps each rank of
// the current header to its new rank, or to a negative value when it is
// dropped. The ranks above the entry map to the first `num_candidates`
// entries (the rest are closure entries, which only closure lists hold):
// the paths sort within that range, narrower on sparse data than the
// header, so that more of them sort in one word. Paths of fewer than
// `min_path_len` ranks are left out. The paths are read from `record` when
// it holds the list; a long list read from rows is built grouped
// (tree/grouped_build.h), when the scratch has the arrays for it. Returns
// the root.
FPNode* BuildConditionalTree(const TreeTarget& target,
                             const PathScratch& scratch, FPNode* first,
                             HeaderEntry* new_header, int32_t header_size,
                             int32_t num_candidates, const int32_t* rank_map,
                             int32_t min_path_len,
                             const PathRecord* record = nullptr);

// Appends the segment of every node of the list to its parent's segment.
void PushTidsToParents(TidNode* tid_nodes, FPNode* first);

// Adds each node's count of the list of `rank` to counts[r] of every rank r
// above it, which the caller has zeroed. With `counted` none, 0 is returned.
// Otherwise each rank counted is appended to `counted` at its first count
// (a node counts one row or more), and how many were counted is returned. With
// a `record`, the paths are kept there as well, when they fit.
int32_t CountPrefixPaths(const HeaderEntry* header, Rank rank, int32_t* counts,
                         Rank* counted, PathRecord* record = nullptr);

// As CountPrefixPaths, for the list from `first`, reading each node's path
// from a row through it instead of chasing its parents: rows[k] holds the
// ranks of such a row for the k-th node of the list, ascending from the top
// of the tree, the node's own among them, so the ranks before that one are
// the ranks above the node; `rows_far` when they lie far apart in memory,
// as they are read ahead then. Returns as CountPrefixPaths does; a
// `record` is set to have the build read the same rows.
int32_t CountPrefixRows(const FPNode* first, const Rank* const* rows,
                        bool rows_far, int32_t* counts, Rank* counted,
                        PathRecord* record = nullptr);

#endif  // DAZIZER_TREE_TREE_BUILD_H_
