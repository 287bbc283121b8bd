#include "tree/closure_store.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int32_t kInitialPageSlots = 1024;

bool FillPage(ClosureStore& store, ClosurePage& page, int32_t capacity) {
  page.ints = static_cast<int32_t*>(
      TryAlloc(*store.ledger, static_cast<size_t>(capacity) * sizeof(int32_t)));
  if (page.ints == nullptr) {
    page.capacity = 0;
    store.failed = true;
    return false;
  }
  AccountReserve(*store.ledger, capacity * kBytesPerInt);
  page.capacity = capacity;
  return true;
}

void FreePage(ClosureStore& store, ClosurePage& page) {
  AccountRelease(*store.ledger, page.capacity * kBytesPerInt);
  std::free(page.ints);
  page = ClosurePage{nullptr, 0};
}

bool DoublePageTable(ClosureStore& store) {
  int32_t old_slots = store.page_slots;
  int32_t new_slots = 2 * old_slots;
  auto* table =
      ReserveArray<ClosurePage>(*store.ledger, new_slots, kBytesPerPageSlot);
  if (table == nullptr) {
    store.failed = true;
    return false;
  }
  std::copy(store.pages, store.pages + old_slots, table);
  std::fill(table + old_slots, table + new_slots, ClosurePage{nullptr, 0});
  ReleaseArray(*store.ledger, store.pages, old_slots, kBytesPerPageSlot);
  store.pages = table;
  store.page_slots = new_slots;
  return true;
}

}  // namespace

bool CreateClosureStore(ClosureStore& store, MemoryLedger& ledger) {
  store = ClosureStore{};
  store.ledger = &ledger;
  store.pages =
      ReserveArray<ClosurePage>(ledger, kInitialPageSlots, kBytesPerPageSlot);
  if (store.pages == nullptr) {
    return false;
  }
  store.page_slots = kInitialPageSlots;
  std::fill(store.pages, store.pages + kInitialPageSlots,
            ClosurePage{nullptr, 0});
  return FillPage(store, store.pages[0], kClosurePageInts);
}

int64_t DestroyClosureStore(ClosureStore& store) {
  int64_t bytes = 0;
  for (int32_t slot = 0; slot < store.page_slots; ++slot) {
    ClosurePage& page = store.pages[slot];
    if (page.ints != nullptr) {
      bytes += static_cast<int64_t>(page.capacity) *
               static_cast<int64_t>(sizeof(int32_t));
      FreePage(store, page);
    }
  }
  bytes += static_cast<int64_t>(store.page_slots) *
           static_cast<int64_t>(kBytesPerPageSlot);
  ReleaseArray(*store.ledger, store.pages, store.page_slots, kBytesPerPageSlot);
  store = ClosureStore{};
  return bytes;
}

int32_t* AllocClosureList(ClosureStore& store, int32_t count) {
  int32_t needed = count + 1;
  ClosurePage* page = &store.pages[store.page_index];
  if (store.page_used + needed > page->capacity) {
    int32_t slot = store.page_index + 1;
    if (slot == store.page_slots && !DoublePageTable(store)) {
      return nullptr;
    }
    page = &store.pages[slot];
    if (page->ints != nullptr && page->capacity < needed) {
      FreePage(store, *page);  // an earlier long list's page, too short now
    }
    if (page->ints == nullptr &&
        !FillPage(store, *page, std::max(needed, kClosurePageInts))) {
      return nullptr;
    }
    store.page_index = slot;
    store.page_used = 0;
  }
  int32_t* list = store.pages[store.page_index].ints + store.page_used;
  store.page_used += needed;
  return list;
}
