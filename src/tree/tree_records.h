// The records a prefix tree is made of. Direction words follow the tree:
// a rank "above" another is lower (more frequent, nearer the root), a rank
// "below" it is higher (less frequent, deeper).
#ifndef DAZIZER_TREE_TREE_RECORDS_H_
#define DAZIZER_TREE_TREE_RECORDS_H_

#include <cstdint>

#include "base/types.h"

// One per row of a tree's database, in an array of tid links. Segments are
// chains of these joined by relinking `next` (an index into the same
// array); a segment's tail `next` is no terminator and may lead into
// another segment. In the shared array of a run the index of a row's node
// is its tid; a miner's own array holds the rows of one branch in any
// order.
struct TidNode {
  Tid tid;
  int32_t next;
};

// One node of a prefix tree. Along every path ranks ascend strictly, and
// siblings have distinct ranks. A sibling list is in no order that a reader
// may rely on: a list that insertion walks (InsertBelow in
// tree/path_insert.h) is kept ascending, a new node linked before the first
// sibling of a higher rank, but a list whose nodes are found through slots
// (InsertAtSlot, the grouped builds) gets each new node first, and is never
// walked by InsertBelow. Nothing but insertion reads a list in order.
//
// Smaller layouts were measured and rejected: doc/design/memory.md.
struct FPNode {
  Support count;       // weighted rows that pass through or end here
  Support pass_count;  // the part of `count` that continues to a child
  Rank item;           // a rank (not an item id) in the tree's header
  // The segment of rows recorded here: its first and last TidNode index,
  // kNoTid if empty.
  int32_t tid_head;
  int32_t tid_tail;  // last TidNode index of the segment
  // Two uses in turn. While the tree is built: the stamp of the path that
  // made the node (NewNode), by which a grouped build relinks the
  // node-link lists in path order; read by nothing after the build. Once
  // the closure checks give the node its list: the ranks in `closure`
  // (KeepList in mine/closure_check.cc; at a chain's top, all the chain's
  // ranks).
  int32_t closure_length;
  FPNode* child;      // first child; none for a leaf
  FPNode* sibling;    // next sibling (see above for the order)
  FPNode* parent;     // none at the top level
  FPNode* next_same;  // next node of the same rank (node-link list)
  // Ascending ranks ended by kListEnd, or none. Three states:
  // - none: no list yet, or none found (rows end at the node, or no rank
  //   lies in all its rows);
  // - before the node's own rank is checked, on a node without children:
  //   the ranks of the one-row chain below it, kept as ranks and not made
  //   as nodes (KeepRanksBelow in tree/path_insert.h); a later path that
  //   reaches the node makes the chain's first node, which keeps the rest;
  // - once its rank is checked: its closure list, the ranks below it in
  //   every row through it. The nodes of a one-row chain share one array,
  //   kept at the chain's top, each pointing into it (ChainList).
  // A closure rank's node is never checked: what it keeps stays, and the
  // subtree walks read it as kept ranks.
  const int32_t* closure;
};

inline constexpr int32_t kNodesPerPage = 1024;

// A page of nodes and its link is packed, so the pages after the first of
// a block lie eight bytes further off the cache lines each, and most nodes
// lie astride two lines. Measured and rejected: pages aligned so that each
// node fills a line of its own, the 1M-row file of bench/growth.py at 100
// 0.99 of the time (5 pairs), marvel 1 1 1.00 and T10I4D100K at 2 1.04
// (11 pairs each): no better than the noise.
struct FPNodePage {
  FPNode nodes[kNodesPerPage];
  FPNodePage* next;
};

// One entry of a header table; its index in the table is its rank.
struct HeaderEntry {
  ItemId item;       // item or vertex id of the data file
  Support support;   // rows of the header's database holding the item
  FPNode* nodes;     // first node of the rank's node-link list
  int32_t tid_head;  // rows that consist of this rank alone (not in tree)
  int32_t tid_tail;
  uint8_t closure_done;  // closure lists of the rank's nodes are final
  uint8_t active;        // 0 once absorbed into an equal-support entry
};

// A possible entry of a conditional header.
struct Candidate {
  ItemId item;
  Rank rank;        // its rank in the current header
  Support support;  // rows of the current entry holding it; 0 for closure
};

// One page of the closure store. Pages hold kClosurePageInts ints, except a
// page made for a single list longer than that, which holds exactly it.
struct ClosurePage {
  int32_t* ints;
  int32_t capacity;
};

inline constexpr int32_t kClosurePageInts = 1024;

#endif  // DAZIZER_TREE_TREE_RECORDS_H_
