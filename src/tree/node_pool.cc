#include "tree/node_pool.h"

#include <cstdlib>

namespace {

FPNodePage* NewPage(NodePool& pool) {
  auto* page =
      static_cast<FPNodePage*>(TryAlloc(*pool.ledger, sizeof(FPNodePage)));
  if (page == nullptr) {
    pool.failed = true;
    return nullptr;
  }
  AccountReserve(*pool.ledger, kBytesPerNodePage);
  page->next = nullptr;
  return page;
}

}  // namespace

bool CreateNodePool(NodePool& pool, MemoryLedger& ledger) {
  pool = NodePool{};
  pool.ledger = &ledger;
  pool.first_page = NewPage(pool);
  if (pool.first_page == nullptr) {
    return false;
  }
  pool.current_page = pool.first_page;
  pool.page_count = 1;
  return true;
}

bool CreateNodePoolAfter(NodePool& pool, MemoryLedger& ledger,
                         const NodePool& before) {
  pool = NodePool{};
  pool.ledger = &ledger;
  // The first page stands for `before`'s last page, which is booked there.
  auto* page = static_cast<FPNodePage*>(TryAlloc(ledger, sizeof(FPNodePage)));
  if (page == nullptr) {
    pool.failed = true;
    return false;
  }
  page->next = nullptr;
  pool.first_page = page;
  pool.current_page = page;
  pool.page_used = before.page_used;
  pool.pages_before = NodePoolPages(before) - 1;
  pool.page_count = 1;
  pool.continues = true;
  return true;
}

FPNode* AllocNodeOnNewPage(NodePool& pool) {
  if (pool.current_page->next != nullptr) {
    pool.current_page = pool.current_page->next;
  } else {
    FPNodePage* page = NewPage(pool);
    if (page == nullptr) {
      return nullptr;
    }
    pool.current_page->next = page;
    pool.current_page = page;
    ++pool.page_count;
  }
  pool.page_used = 1;
  return &pool.current_page->nodes[0];
}

bool DestroyNodePool(NodePool& pool) {
  // A continuing pool's first page was booked by the pool it continues.
  bool booked = !pool.continues;
  FPNodePage* page = pool.first_page;
  while (page != nullptr) {
    FPNodePage* next = page->next;
    if (booked) {
      AccountRelease(*pool.ledger, kBytesPerNodePage);
    }
    booked = true;
    std::free(page);
    --pool.page_count;
    page = next;
  }
  const bool balanced = pool.page_count == 0;
  pool.first_page = nullptr;
  pool.current_page = nullptr;
  pool.page_used = 0;
  return balanced;
}
