// The steps of a tree build that every way of building shares: mapping a
// path's ranks and inserting it, making only the nodes the path does not
// share. A walked sibling list keeps ascending rank; a new node goes first
// in its node-link list. Inline, as they run for every rank of every path.
// Design and the variants measured and rejected:
// doc/design/conditional-trees.md.
#ifndef DAZIZER_TREE_PATH_INSERT_H_
#define DAZIZER_TREE_PATH_INSERT_H_

#include <algorithm>
#include <cstdint>

#include "tree/closure_store.h"
#include "tree/node_pool.h"
#include "tree/tree_build.h"

// A node of `rank` made below `parent` before `sibling`, first in its
// node-link list. `stamp` is kept in `closure_length`, which no list uses
// yet: a grouped build marks there the path that made the node.
inline FPNode* NewNode(NodePool& pool, HeaderEntry* header, Rank rank,
                       Support weight, bool continues, FPNode* parent,
                       FPNode* sibling, int32_t stamp) {
  FPNode* node = AllocNode(pool);
  if (node == nullptr) [[unlikely]] {
    return nullptr;
  }
  node->count = weight;
  node->pass_count = continues ? weight : 0;
  node->item = rank;
  node->tid_head = kNoTid;
  node->tid_tail = kNoTid;
  node->child = nullptr;
  node->sibling = sibling;
  node->parent = parent;
  node->next_same = header[rank].nodes;
  node->closure = nullptr;
  node->closure_length = stamp;
  header[rank].nodes = node;
  return node;
}

// Counts a path of `count` ranks and weight `weight` in `node`, which it
// passes at `depth`; the node at `attach_depth` receives its segment.
inline void CountFound(TidNode* tid_nodes, FPNode* node, int32_t depth,
                       int32_t count, int32_t attach_depth, Support weight,
                       int32_t first_tid, int32_t last_tid) {
  node->count += weight;
  if (depth < count - 1) {
    node->pass_count += weight;
  }
  if (depth == attach_depth) {
    AppendSegment(tid_nodes, node->tid_head, node->tid_tail, first_tid,
                  last_tid);
  }
}

// A conditional path ends in the closure ranks of its rows, past
// `attach_depth`. Where they make new nodes, these form a chain that only
// the closure checks read, most of them never shared with another path
// (retail at 1: every such chain; T10I4D100K at 2: 95% of their nodes). So
// such a chain is kept as ranks in the `closure` of the node above it,
// which has no list yet (its rank is not checked, or is a closure rank's),
// and the pool is owed its nodes. The node above is the last candidate of
// the path, when the path made it, or the chain's first node. The ranks
// are stored after that node's own rank (the chain lists of the check rely
// on it), and the node has no children: a later path that reaches it
// makes the chain's first node, which keeps the rest.
// Paired runs against the chain's first node always made:
// doc/design/conditional-trees.md.

// Makes the first node of the chain kept in `node`, if any, stamped with
// `stamp`, before a path is counted in `node`; the rest of the chain stays
// kept in the new node, so a chain is made only as far as paths share it.
// False when memory has run out.
inline bool MakeKeptHead(NodePool& pool, HeaderEntry* header, FPNode* node,
                         int32_t stamp) {
  const int32_t* kept = node->closure;
  if (kept == nullptr) [[likely]] {
    return true;
  }
  node->closure = nullptr;
  const bool more = kept[1] != kListEnd;
  // The rows that go on below a node that keeps ranks all go on in them.
  FPNode* head = NewNode(pool, header, kept[0], node->pass_count, more, node,
                         nullptr, stamp);
  if (head == nullptr) [[unlikely]] {
    return false;
  }
  node->child = head;
  --pool.deferred;
  if (more) {
    head->closure = kept + 1;
  }
  return true;
}

// Keeps the ranks below `node`, that of ranks[i], up to `count` in its
// list, after its own rank; when memory has run out, the store's `failed`
// tells, and the tree is not mined.
inline void KeepRanksBelow(const TreeTarget& target, FPNode* node,
                           const Rank* ranks, int32_t i, int32_t count) {
  int32_t* kept = AllocChainRanks(*target.tails, count - i + 1);
  if (kept == nullptr) [[unlikely]] {
    return;
  }
  std::copy(ranks + i, ranks + count, kept);
  kept[count - i] = kListEnd;
  node->closure = kept + 1;
  target.nodes->deferred += count - i - 1;
}

// The path's ranks from `i` on, below `parent`, whose children start at
// `*link`: the nodes already there are counted, the rest is made, stamped
// with `stamp`.
inline void InsertBelow(const TreeTarget& target, FPNode* parent, FPNode** link,
                        HeaderEntry* header, const Rank* ranks, int32_t i,
                        int32_t count, int32_t attach_depth, Support weight,
                        int32_t first_tid, int32_t last_tid, int32_t stamp) {
  TidNode* tid_nodes = target.tid_nodes;
  for (; i < count; ++i) {
    Rank rank = ranks[i];
    // `link` ends at the link to the first sibling of rank >= `rank`.
    while (*link != nullptr && (*link)->item < rank) {
      link = &(*link)->sibling;
    }
    FPNode* node = *link;
    if (node == nullptr || node->item != rank) {
      break;
    }
    if (!MakeKeptHead(*target.nodes, header, node, stamp)) {
      return;
    }
    CountFound(tid_nodes, node, i, count, attach_depth, weight, first_tid,
               last_tid);
    parent = node;
    link = &node->child;
  }
  // The rest of the path is new: the first node is linked in before the
  // sibling the walk stopped at, each further one as the only child.
  for (; i < count; ++i) {
    FPNode* node = NewNode(*target.nodes, header, ranks[i], weight,
                           i < count - 1, parent, *link, stamp);
    if (node == nullptr) [[unlikely]] {
      return;  // the pool has failed, and the build with it
    }
    *link = node;
    if (i == attach_depth) {
      node->tid_head = first_tid;
      node->tid_tail = last_tid;
    }
    if (i >= attach_depth && i < count - 1 && target.tails != nullptr) {
      KeepRanksBelow(target, node, ranks, i, count);
      return;
    }
    parent = node;
    link = &node->child;
  }
}

// Counts a path in `node`, the node of its rank ranks[i], and inserts the
// rest below it, stamped with `stamp`; false when memory has run out.
inline bool InsertThrough(const TreeTarget& target, FPNode* node,
                          HeaderEntry* header, const Rank* ranks, int32_t i,
                          int32_t count, int32_t attach_depth, Support weight,
                          int32_t first_tid, int32_t last_tid, int32_t stamp) {
  if (!MakeKeptHead(*target.nodes, header, node, stamp)) {
    return false;
  }
  CountFound(target.tid_nodes, node, i, count, attach_depth, weight, first_tid,
             last_tid);
  InsertBelow(target, node, &node->child, header, ranks, i + 1, count,
              attach_depth, weight, first_tid, last_tid, stamp);
  return true;
}

// The path's ranks from `i` on, below `parent` (none at the top of the
// tree), whose children start at *first_child: the node of ranks[i] is
// found in `slots` instead of by walking that list. Nothing but insertion
// reads the list, so a new node goes first in it, and takes its slot; the
// caller clears the slots of the list's nodes when it is done with them.
// False when memory has run out.
inline bool InsertAtSlot(const TreeTarget& target, FPNode** slots,
                         FPNode* parent, FPNode** first_child,
                         HeaderEntry* header, const Rank* ranks, int32_t i,
                         int32_t count, int32_t attach_depth, Support weight,
                         int32_t first_tid, int32_t last_tid, int32_t stamp) {
  FPNode*& slot = slots[ranks[i]];
  if (slot != nullptr) {
    return InsertThrough(target, slot, header, ranks, i, count, attach_depth,
                         weight, first_tid, last_tid, stamp);
  }
  FPNode* made = nullptr;
  InsertBelow(target, parent, &made, header, ranks, i, count, attach_depth,
              weight, first_tid, last_tid, stamp);
  if (made != nullptr) {
    made->sibling = *first_child;
    *first_child = made;
    slot = made;
  }
  return true;
}

// Appends a mapped rank to the `mapped` in `out` unless it is dropped
// (negative); returns how many are kept. Written either way, with no
// branch: whether a rank is kept follows no pattern the processor could
// learn. The write stays in a row's room, as it lands on the next kept
// rank's place, and the ranks read are one row's.
inline int32_t KeepMapped(int32_t rank, Rank* out, int32_t mapped) {
  out[mapped] = rank;
  return mapped + static_cast<int32_t>(rank >= 0);
}

// The rows of a top-level list lie in the layout's order and are read in
// the list's: where they lie far apart, each is asked for this many nodes
// ahead, so that their misses overlap (on the 3M-row file of
// bench/growth.py the prefix counts fell from 13.7% of the samples to
// 7.9%). Rows that lie close are not: T10I4D100K at 2 ran 0.8% more
// instructions and 1.5% more mispredicts with them.
inline constexpr int32_t kRowsAhead = 8;

// The node kRowsAhead after `first` in its list, or none: also when the
// rows are not `far`.
inline const FPNode* NodeRowsAhead(const FPNode* first, bool far) {
  if (!far) {
    return nullptr;
  }
  const FPNode* ahead = first;
  for (int32_t i = 0; i < kRowsAhead && ahead != nullptr; ++i) {
    ahead = ahead->next_same;
  }
  return ahead;
}

// Asks for the row of `*ahead`, the node kRowsAhead after the k-th, whose
// row is rows[k + kRowsAhead], and moves it on; nothing past the list's
// end, where `rows` ends too.
inline void PrefetchRowAhead(const Rank* const* rows, int64_t k,
                             const FPNode** ahead) {
  if (*ahead != nullptr) {
    __builtin_prefetch(rows[k + kRowsAhead]);
    *ahead = (*ahead)->next_same;
  }
}

// Asks for the node two after `node` in its node-link list, and for what
// the next one leads to by `then` (its parent, child or closure list),
// while `node` is worked on: the next node was asked for one step before,
// so it is there to read them from. The lists of a large conditional tree
// are scattered over its pages, and each step along one would wait on a
// miss. On the 1M-row file of bench/growth.py at 100, asking so in the
// prefix counts and closure checks took the run 0.964 of the time (11
// pairs), and in the sums of the closure lists 0.963 of that (11 pairs);
// asked along every list, T10I4D100K at 2 ran +1.8% instructions and +3.2%
// mispredicts, as most of its lists hold a node or two.
template <typename Field>
inline void PrefetchListAhead(const FPNode* node, Field FPNode::*then) {
  if (const FPNode* next = node->next_same; next != nullptr) {
    __builtin_prefetch(next->next_same);
    __builtin_prefetch(next->*then);
  }
}

// Whether the list of `entry` is long enough to be read ahead: not with
// fewer rows than this, whose few nodes the cache holds anyway.
inline constexpr Support kListAheadRows = 64;
inline bool ReadsListAhead(const HeaderEntry& entry) {
  return entry.support >= kListAheadRows;
}

// Maps the ranks of `row` before `item` (the ranks above a node of
// `item`, as CountPrefixRows reads them) to `out`; returns how many are
// kept.
inline int32_t MapRanksAbove(const Rank* row, Rank item,
                             const int32_t* rank_map, Rank* out) {
  int32_t mapped = 0;
  for (const Rank* on = row; *on != item; ++on) {
    mapped = KeepMapped(rank_map[*on], out, mapped);
  }
  return mapped;
}

// Sorts the `mapped` ranks of a path in `out`, all below `num_candidates`
// (`shuffled` when they come from a row, in no order), and appends the kept
// ranks of `node`'s closure list; returns the path's length. Kept closure
// ranks map above every kept path rank, in list order, so the path stays
// ascending without a second sort.
inline int32_t FinishPath(const PathScratch& scratch, const FPNode* node,
                          const int32_t* rank_map, int32_t num_candidates,
                          bool shuffled, Rank* out, int32_t mapped) {
  if (shuffled) {
    SortShuffledRanks(scratch.sort_flags, out, mapped, num_candidates);
  } else {
    SortRanks(scratch.sort_flags, out, mapped, num_candidates);
  }
  if (node->closure != nullptr) {
    for (const Rank closing : ClosureRanks(node->closure)) {
      mapped = KeepMapped(rank_map[closing], out, mapped);
    }
  }
  return mapped;
}

#endif  // DAZIZER_TREE_PATH_INSERT_H_
