// Tree nodes come from a chain of pages of kNodesPerPage nodes. A miner
// level saves a PoolMark before it builds a conditional tree and rewinds to
// it afterwards; pages past the mark stay chained and are walked into again
// before any new page is allocated.
#ifndef DAZIZER_TREE_NODE_POOL_H_
#define DAZIZER_TREE_NODE_POOL_H_

#include <cstdint>

#include "run/run_state.h"

void CreateNodePool(RunState& run);
// Frees every page; prints "Error with number of FPNode pages" when the
// pages freed differ from `page_count`.
void DestroyNodePool(RunState& run);

FPNode* AllocNodeOnNewPage(RunState& run);

// A node whose fields the caller sets, all of them.
inline FPNode* AllocNode(RunState& run) {
  if (run.page_used == kNodesPerPage) {
    return AllocNodeOnNewPage(run);
  }
  return &run.current_page->nodes[run.page_used++];
}

// Bytes of the node pool as the run summary reports them.
inline int64_t NodePoolBytes(const RunState& run) {
  return static_cast<int64_t>(run.page_count) * 40964 + 16;
}

#endif  // DAZIZER_TREE_NODE_POOL_H_
