// The rows of the initial database laid out for its branches, in place of
// a tree. Sorted as a depth-first walk of their prefix tree would list
// them, the rows through any node of that tree lie next to each other, in
// the order in which mining its branches one after another would gather
// them: so a node is its first row's place, and everything the miner needs
// of it (its count, its path, its rows and their tids) is read from there.
// The tree itself, which on large sparse files took twelve times the
// memory of the rows, is never built.
#ifndef DAZIZER_MINE_BRANCH_LAYOUT_H_
#define DAZIZER_MINE_BRANCH_LAYOUT_H_

#include <cstdint>
#include <limits>
#include <type_traits>

#include "base/memory_ledger.h"
#include "base/types.h"
#include "tree/held_rows.h"
#include "tree/tree_build.h"
#include "tree/tree_records.h"

// What the layout holds of the row at one place. Kept together, as a
// branch's set-up reads them together for each of its nodes: a node that
// covers a few places costs one line, where an array for each took three
// (the 3M-row file of bench/growth.py ran 0.88 of its time with this).
struct LaidOutRow {
  // Its ranks start at place `start` of the layout's ranks, ascending and
  // ended by kListEnd; equal rows share their ranks.
  int64_t start;
  // The leading ranks it has in common with the row before (0 at place 0):
  // the rows of a node at depth d are its first row and the places after
  // it whose count exceeds d.
  int32_t shared_ranks;
  Tid tid;
};

struct BranchLayout {
  int32_t num_rows = 0;        // places: the rows of two or more ranks
  LaidOutRow* rows = nullptr;  // one per place
  Tid tid_bound = 0;           // above every tid of `rows`
  // The rows' ranks, in 16 bits where every rank fits and a miner can copy
  // any branch's rows (the rows of a branch past a miner's block are read
  // where they lie, and only 32-bit ones can be), else in 32: one of the
  // two is set. On the 1M-row file of bench/growth.py at 100, 16 bits took
  // the peak from 203 to 162 MiB and the run 0.93 of the time (9 pairs), as
  // a branch's set-up waits on fewer lines; the real files run level.
  int16_t* short_ranks = nullptr;
  Rank* row_ranks = nullptr;
  int64_t num_row_ranks = 0;  // in whichever is set
  // The ranks a miner copies of the branch that has the most: its nodes'
  // rows and their ends.
  int64_t largest_branch_ranks = 0;
  // The nodes of rank q are the places node_places[first_node[q]] ..
  // node_places[first_node[q + 1] - 1], ascending; one entry past the last
  // rank.
  int64_t* first_node = nullptr;
  int32_t* node_places = nullptr;
  // Per rank, the rows holding it: the sum of its nodes' counts.
  Support* rank_rows = nullptr;
};

// The most ranks a miner copies of one branch's rows, and the most
// frequent ranks that 16 bits hold.
inline constexpr int64_t kMaxCopiedRanks = int64_t{1} << 22;
inline constexpr int32_t kMaxShortRanks = std::numeric_limits<int16_t>::max();

// The ranks of the row at `place`, stored as `Stored`: int16_t where the
// layout has short ranks, else Rank.
template <typename Stored>
inline const Stored* LaidOutRanks(const BranchLayout& layout, int32_t place) {
  if constexpr (std::is_same_v<Stored, int16_t>) {
    return layout.short_ranks + layout.rows[place].start;
  } else {
    return layout.row_ranks + layout.rows[place].start;
  }
}

// The place of `rank` in `row`, which holds it.
template <typename Stored>
inline int32_t PlaceOfRank(const Stored* row, Rank rank) {
  int32_t at = 0;
  while (row[at] != rank) {
    ++at;
  }
  return at;
}

// Calls `read` with the std::type_identity of the type the layout stores
// its ranks in, so that one template serves both.
template <typename Read>
inline decltype(auto) WithStoredRanks(const BranchLayout& layout, Read read) {
  if (layout.short_ranks != nullptr) {
    return read(std::type_identity<int16_t>{});
  }
  return read(std::type_identity<Rank>{});
}

// One node of the laid-out tree, as read from its first row.
struct LaidOutNode {
  int32_t place;   // its first row's
  int32_t depth;   // of its rank in its rows: the ranks above it
  int32_t count;   // its rows: `place` and the count - 1 places after
  int32_t ending;  // of them, those that end at the node: the first ones
};

// The node whose first row lies at `place`, its rank at `depth` of that
// row. (Inline: a branch reads each of its nodes so, between prefetches of
// the next ones.)
inline LaidOutNode ReadLaidOutNodeAt(const BranchLayout& layout, int32_t place,
                                     int32_t depth) {
  int32_t end = place + 1;
  while (end < layout.num_rows && layout.rows[end].shared_ranks > depth) {
    ++end;
  }
  // The rows ending here are equal, so they share their ranks.
  const int64_t start = layout.rows[place].start;
  const int64_t after = start + depth + 1;
  int32_t ending = 0;
  if ((layout.short_ranks != nullptr ? layout.short_ranks[after]
                                     : layout.row_ranks[after]) == kListEnd) {
    ending = 1;
    while (place + ending < end && layout.rows[place + ending].start == start) {
      ++ending;
    }
  }
  return LaidOutNode{place, depth, end - place, ending};
}

// The node of `rank` whose first row lies at `place`.
inline LaidOutNode ReadLaidOutNode(const BranchLayout& layout, Rank rank,
                                   int32_t place) {
  const int32_t depth = WithStoredRanks(layout, [&](auto stored) {
    return PlaceOfRank(
        LaidOutRanks<typename decltype(stored)::type>(layout, place), rank);
  });
  return ReadLaidOutNodeAt(layout, place, depth);
}

inline int32_t NumNodes(const BranchLayout& layout, Rank rank) {
  return static_cast<int32_t>(layout.first_node[rank + 1] -
                              layout.first_node[rank]);
}

// Fewer rows than this a piece are laid out in fewer pieces: making the
// threads costs about what placing a few thousand rows does.
inline constexpr int32_t kLeastLayoutRowsEach = 16384;

// The threads that may lay out the rows.
struct LayoutWorkers {
  int32_t workers = 1;
  int32_t thread_limit = 0;                        // tests: as ParallelPlan's
  int32_t least_rows_each = kLeastLayoutRowsEach;  // tests: 1
};

// Lays out `held` (rows of two or more ascending ranks below `num_ranks`,
// in tid order), releasing it once its rows are placed, and lists the
// nodes of each rank. The ranks are short when `num_ranks` allows and no
// branch has more than `max_copied` to copy. False when memory has run
// out; free the layout either way. The layout is the same for any
// `workers`.
bool LayOutRows(HeldRows& held, int32_t num_ranks, int64_t max_copied,
                MemoryLedger& ledger, BranchLayout* layout,
                const LayoutWorkers& workers = LayoutWorkers{});
void FreeBranchLayout(BranchLayout* layout);

#endif  // DAZIZER_MINE_BRANCH_LAYOUT_H_
