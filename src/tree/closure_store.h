// Closure lists (a count, then that many ascending ranks) are packed back
// to back into pages of kClosurePageInts ints, found through a page table
// that doubles when it is full. A list too long for a page gets a page of
// its own exact size. Rewinding to a PoolMark abandons every list taken
// since; pages stay in their slots and are reused.
#ifndef DAZIZER_TREE_CLOSURE_STORE_H_
#define DAZIZER_TREE_CLOSURE_STORE_H_

#include <cstdint>

#include "base/memory_ledger.h"
#include "tree/node_pool.h"
#include "tree/tree_records.h"

struct ClosureStore {
  MemoryLedger* ledger = nullptr;
  ClosurePage* pages = nullptr;  // the page table
  int32_t page_slots = 0;        // length of the table; 1024, doubling
  int32_t page_used = 0;         // ints used in the current page
  int32_t page_index = 0;        // slot of the current page
  bool failed = false;           // a page could not be allocated; sticky
};

// False when memory has run out.
bool CreateClosureStore(ClosureStore& store, MemoryLedger& ledger);
// Frees every page and the table; returns the store's size in bytes as the
// run summary reports it.
int64_t DestroyClosureStore(ClosureStore& store);

// Room for a list of `count` ranks (count >= 1): count + 1 ints; none when
// memory has run out (`failed` is then set).
int32_t* AllocClosureList(ClosureStore& store, int32_t count);

// Pool positions saved before a conditional tree is built; rewinding to them
// abandons every node and closure list taken since.
struct PoolMark {
  FPNodePage* current_page;
  int32_t page_used;
  int32_t closure_page_index;
  int32_t closure_page_used;
};

inline PoolMark SavePoolMark(const NodePool& nodes,
                             const ClosureStore& closures) {
  return PoolMark{nodes.current_page, nodes.page_used, closures.page_index,
                  closures.page_used};
}

inline void RewindToPoolMark(NodePool& nodes, ClosureStore& closures,
                             const PoolMark& mark) {
  nodes.current_page = mark.current_page;
  nodes.page_used = mark.page_used;
  closures.page_index = mark.closure_page_index;
  closures.page_used = mark.closure_page_used;
}

#endif  // DAZIZER_TREE_CLOSURE_STORE_H_
