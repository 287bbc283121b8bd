// A tree built from rows held in memory in the order of their ranks
// rather than the order of the rows. Walking the rows in lexicographic
// order, each row shares a prefix with the row before it and makes the
// rest of its path as the newest children, so no sibling list is ever
// walked, and the nodes are taken from the pool in depth-first order: the
// order in which the miner's subtree walks and parent chains visit them.
#ifndef DAZIZER_TREE_SORTED_BUILD_H_
#define DAZIZER_TREE_SORTED_BUILD_H_

#include "tree/held_rows.h"
#include "tree/tree_build.h"

// Builds the tree of `rows` (each of two or more ranks, weight 1, its tid
// recorded at its last rank) into `target`, as inserting them one by one
// in the order held would build it: the same nodes, counts, segments and
// sibling lists, and node-link lists and link indexes in the order that
// insertion makes the nodes. Sets *root and returns true; the pool's
// `failed` tells whether memory ran out on the way. Returns false, having
// built nothing, when the scratch of the build cannot be had.
bool BuildTreeFromHeldRows(const TreeTarget& target, HeaderEntry* header,
                           const HeldRows& rows, FPNode** root);

#endif  // DAZIZER_TREE_SORTED_BUILD_H_
