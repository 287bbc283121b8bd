#include "tree/node_pool.h"

#include <algorithm>
#include <cstdlib>

#include "base/huge_pages.h"

namespace {

// Pages allocated one by one before a pool takes them from slabs: small
// trees stay in small blocks.
constexpr int32_t kPlainPages = 32;

// A slab is one block of huge pages: its pages, then this record.
constexpr size_t kSlabBytes = 4 * kHugePageBytes;

}  // namespace

struct NodeSlab {
  NodeSlab* previous;
};

namespace {

constexpr int32_t kPagesPerSlab =
    static_cast<int32_t>((kSlabBytes - sizeof(NodeSlab)) / sizeof(FPNodePage));

// The next page of the pool's slab, a new slab's first when it has none
// left; none when memory has run out.
FPNodePage* TakeSlabPage(NodePool& pool) {
  if (pool.slab_pages_left == 0) {
    void* block = TryAllocAligned(*pool.ledger, kHugePageBytes, kSlabBytes);
    if (block == nullptr) {
      return nullptr;
    }
    if (pool.slabs >= pool.plain_slabs) {
      AdviseHugePages(block, kSlabBytes);
    }
    ++pool.slabs;
    auto* slab = reinterpret_cast<NodeSlab*>(static_cast<char*>(block) +
                                             kSlabBytes - sizeof(NodeSlab));
    slab->previous = pool.last_slab;
    pool.last_slab = slab;
    pool.slab_pages_left = kPagesPerSlab;
  }
  char* block =
      reinterpret_cast<char*>(pool.last_slab) + sizeof(NodeSlab) - kSlabBytes;
  const int32_t taken = kPagesPerSlab - pool.slab_pages_left--;
  return reinterpret_cast<FPNodePage*>(block) + taken;
}

FPNodePage* NewPage(NodePool& pool) {
  FPNodePage* page = nullptr;
  if (pool.plain_pages < kPlainPages) {
    page = static_cast<FPNodePage*>(TryAlloc(*pool.ledger, sizeof(FPNodePage)));
    pool.plain_pages += page != nullptr ? 1 : 0;
  } else {
    page = TakeSlabPage(pool);
  }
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
  pool.plain_pages = 1;
  pool.page_used = before.page_used;
  pool.pages_before = NodePoolPages(before) - 1;
  pool.page_count = 1;
  pool.continues = true;
  return true;
}

void BookNodePages(NodePool& pool, MemoryLedger& ledger, int64_t num_nodes) {
  pool = NodePool{};
  pool.ledger = &ledger;
  // A pool has its first page from the start, and takes the next one when
  // a page is full and another node is asked for.
  const int64_t pages =
      num_nodes == 0 ? 1 : (num_nodes + kNodesPerPage - 1) / kNodesPerPage;
  pool.page_count = static_cast<int32_t>(pages);
  pool.page_used =
      static_cast<int32_t>(num_nodes - (pages - 1) * kNodesPerPage);
  AccountReserve(ledger, static_cast<double>(pages) * kBytesPerNodePage);
}

void ReleaseBookedPages(NodePool& pool) {
  if (pool.ledger != nullptr) {
    AccountRelease(*pool.ledger,
                   static_cast<double>(pool.page_count) * kBytesPerNodePage);
  }
  pool = NodePool{};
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

void TakeDeferredNodes(NodePool& pool) {
  while (pool.deferred > 0) {
    if (pool.page_used == kNodesPerPage) {
      if (AllocNodeOnNewPage(pool) == nullptr) {
        break;
      }
      --pool.deferred;
      continue;
    }
    const int64_t room = kNodesPerPage - pool.page_used;
    const int64_t taken = std::min(room, pool.deferred);
    pool.page_used += static_cast<int32_t>(taken);
    pool.deferred -= taken;
  }
  pool.deferred = 0;
}

bool DestroyNodePool(NodePool& pool) {
  // A continuing pool's first page was booked by the pool it continues.
  bool booked = !pool.continues;
  FPNodePage* page = pool.first_page;
  for (int32_t at = 0; page != nullptr; ++at) {
    FPNodePage* next = page->next;
    if (booked) {
      AccountRelease(*pool.ledger, kBytesPerNodePage);
    }
    booked = true;
    if (at < pool.plain_pages) {
      std::free(page);  // the pages after lie in slabs
    }
    --pool.page_count;
    page = next;
  }
  for (NodeSlab* slab = pool.last_slab; slab != nullptr;) {
    NodeSlab* previous = slab->previous;
    std::free(reinterpret_cast<char*>(slab) + sizeof(NodeSlab) - kSlabBytes);
    slab = previous;
  }
  pool.last_slab = nullptr;
  pool.slabs = 0;
  pool.slab_pages_left = 0;
  pool.plain_pages = 0;
  const bool balanced = pool.page_count == 0;
  pool.first_page = nullptr;
  pool.current_page = nullptr;
  pool.page_used = 0;
  return balanced;
}
