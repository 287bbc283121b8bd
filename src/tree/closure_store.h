// Closure lists (ascending ranks, then kListEnd) are packed back to back
// into pages of kClosurePageInts ints, found through a page table that
// doubles when it is full. A list too long for a page gets a page of its
// own exact size. Rewinding to a PoolMark abandons every list taken since;
// pages stay in their slots and are reused.
//
// The nodes of a chain of one row share their lists: the chain's ranks are
// kept once, beside the booked pages, and each node's list is the part
// below it. Each such list is booked all the same, so the store's figures
// are those of lists stored one by one; a page gets its memory with its
// first list that is written. Design: doc/design/closure-checks.md.
#ifndef DAZIZER_TREE_CLOSURE_STORE_H_
#define DAZIZER_TREE_CLOSURE_STORE_H_

#include <algorithm>
#include <cstdint>

#include "base/memory_ledger.h"
#include "tree/node_pool.h"
#include "tree/tree_records.h"

// A page of chain ranks; a chain longer than kChainPageInts gets a page of
// its own size.
struct ChainPage {
  int32_t* ints;
  int32_t capacity;
  ChainPage* next;
};

inline constexpr int32_t kChainPageInts = 4096;

struct ClosureStore {
  MemoryLedger* ledger = nullptr;
  ClosurePage* pages = nullptr;  // the page table
  int32_t page_slots = 0;        // length of the table; 1024, doubling
  int32_t page_used = 0;         // ints used in the current page
  int32_t page_index = 0;        // slot of the current page
  // The chains' ranks: pages in a list, the current one and its ints used.
  ChainPage* chain_first = nullptr;
  ChainPage* chain_current = nullptr;
  int32_t chain_used = 0;
  // Pages in the slots below this one have given their memory back.
  int32_t first_held = 0;
  bool failed = false;  // a page could not be allocated; sticky
};

// False when memory has run out.
bool CreateClosureStore(ClosureStore& store, MemoryLedger& ledger);
// Frees every page and the table; returns the store's size in bytes as the
// run summary reports it.
int64_t DestroyClosureStore(ClosureStore& store);

// The calls below go here when the current page cannot take what they
// are asked for.
int32_t* AllocClosureListOnNewPage(ClosureStore& store, int32_t count);
bool BookClosureListOnNewPage(ClosureStore& store, int32_t count);
int32_t* AllocChainRanksOnNewPage(ClosureStore& store, int32_t count);

// Room for a list of `count` ranks (count >= 1): count + 1 ints; none when
// memory has run out (`failed` is then set). Inline, as a check takes one
// for each node it lists, and nearly all fit the current page.
inline int32_t* AllocClosureList(ClosureStore& store, int32_t count) {
  const ClosurePage& page = store.pages[store.page_index];
  const int32_t needed = count + 1;
  if (store.page_used + needed > page.capacity || page.ints == nullptr)
      [[unlikely]] {
    return AllocClosureListOnNewPage(store, count);
  }
  int32_t* list = page.ints + store.page_used;
  store.page_used += needed;
  return list;
}

// Books the room of such a list without writing it; false when memory has
// run out.
inline bool BookClosureList(ClosureStore& store, int32_t count) {
  const int32_t needed = count + 1;
  if (store.page_used + needed > store.pages[store.page_index].capacity)
      [[unlikely]] {
    return BookClosureListOnNewPage(store, count);
  }
  store.page_used += needed;
  return true;
}
// Gives back the memory of the pages before the current one, whose lists
// are read no more: they stay booked, and get memory again when a rewind
// brings lists to them.
void ReleasePagesRead(ClosureStore& store);

// Room for the `count` ints of a chain's ranks, beside the booked pages;
// none when memory has run out (`failed` is then set).
inline int32_t* AllocChainRanks(ClosureStore& store, int32_t count) {
  ChainPage* page = store.chain_current;
  if (page == nullptr || store.chain_used + count > page->capacity)
      [[unlikely]] {
    return AllocChainRanksOnNewPage(store, count);
  }
  int32_t* ranks = page->ints + store.chain_used;
  store.chain_used += count;
  return ranks;
}

// Pool positions saved before a conditional tree is built; rewinding to them
// abandons every node and closure list taken since.
struct PoolMark {
  FPNodePage* current_page;
  int32_t page_used;
  int32_t closure_page_index;
  int32_t closure_page_used;
  ChainPage* chain_page;
  int32_t chain_used;
};

inline PoolMark SavePoolMark(const NodePool& nodes,
                             const ClosureStore& closures) {
  return PoolMark{nodes.current_page,     nodes.page_used,
                  closures.page_index,    closures.page_used,
                  closures.chain_current, closures.chain_used};
}

inline void RewindToPoolMark(NodePool& nodes, ClosureStore& closures,
                             const PoolMark& mark) {
  nodes.current_page = mark.current_page;
  nodes.page_used = mark.page_used;
  closures.page_index = mark.closure_page_index;
  closures.page_used = mark.closure_page_used;
  closures.first_held = std::min(closures.first_held, mark.closure_page_index);
  closures.chain_current = mark.chain_page;
  closures.chain_used = mark.chain_used;
}

#endif  // DAZIZER_TREE_CLOSURE_STORE_H_
