// Tree nodes come from a chain of pages of kNodesPerPage nodes. A miner
// level saves a PoolMark before it builds a conditional tree and rewinds to
// it afterwards; pages past the mark stay chained and are walked into again
// before any new page is allocated.
#ifndef DAZIZER_TREE_NODE_POOL_H_
#define DAZIZER_TREE_NODE_POOL_H_

#include <cstdint>

#include "base/memory_ledger.h"
#include "tree/tree_records.h"

struct NodePool {
  MemoryLedger* ledger = nullptr;  // where the pages are booked
  FPNodePage* first_page = nullptr;
  FPNodePage* current_page = nullptr;
  int32_t page_used = 0;   // nodes taken from `current_page`
  int32_t page_count = 0;  // pages allocated, and booked
  // Pages of another pool this one continues: its first page stands for
  // that pool's last page (booked there), whose first `page_used` nodes
  // were taken. Makes a miner's pool report the figures of one pool shared
  // with the pages booked for the initial tree.
  int32_t pages_before = 0;
  bool continues = false;  // the first page is booked by the other pool
  // Nodes a build owes the pool: those of chains it keeps as ranks (see
  // tree/path_insert.h), taken unwritten when the build ends, so that the
  // pool's pages are those of a build that made every node.
  int64_t deferred = 0;
  bool failed = false;  // a page could not be allocated; sticky
  // A pool that outgrows its first pages takes the rest from slabs of huge
  // pages, so that walks over a large tree miss the page tables less: the
  // first `plain_pages` pages of the chain were allocated one by one, the
  // others lie in the slabs chained from `last_slab`.
  int32_t plain_pages = 0;
  int32_t slab_pages_left = 0;
  struct NodeSlab* last_slab = nullptr;
  // Slabs taken, and how many of the first are left in plain pages: a
  // further worker's pool that stops early in a slab of huge pages holds
  // them whole (doc/design/memory.md).
  int32_t slabs = 0;
  int32_t plain_slabs = 0;
};

// False when memory has run out.
bool CreateNodePool(NodePool& pool, MemoryLedger& ledger);
// A pool whose nodes follow those of `before`, as if taken from it.
bool CreateNodePoolAfter(NodePool& pool, MemoryLedger& ledger,
                         const NodePool& before);
// A pool that stands for `num_nodes` nodes kept elsewhere, in the run
// summary and in the pools that continue it: its pages are booked as a
// pool of that many nodes would book them, but never made.
void BookNodePages(NodePool& pool, MemoryLedger& ledger, int64_t num_nodes);
// Gives back what BookNodePages booked.
void ReleaseBookedPages(NodePool& pool);
// Frees every page; false when the pages freed differ from `page_count`
// (the run then says "Error with number of FPNode pages").
bool DestroyNodePool(NodePool& pool);

// None when memory has run out; `failed` is then set.
FPNode* AllocNodeOnNewPage(NodePool& pool);

// A node whose fields the caller sets, all of them; none when memory has
// run out.
inline FPNode* AllocNode(NodePool& pool) {
  if (pool.page_used == kNodesPerPage) {
    return AllocNodeOnNewPage(pool);
  }
  return &pool.current_page->nodes[pool.page_used++];
}

// Takes the `deferred` nodes, unwritten; `failed` tells if memory ran out.
void TakeDeferredNodes(NodePool& pool);

// Pages of the pool as the run summary counts them.
inline int32_t NodePoolPages(const NodePool& pool) {
  return pool.pages_before + pool.page_count;
}

// Bytes of `pages` node pages as the run summary reports them: the booked
// pages and the chain's 16-byte anchor.
inline int64_t NodePageBytes(int32_t pages) {
  return static_cast<int64_t>(pages) * static_cast<int64_t>(kBytesPerNodePage) +
         16;
}

#endif  // DAZIZER_TREE_NODE_POOL_H_
