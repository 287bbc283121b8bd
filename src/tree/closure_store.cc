#include "tree/closure_store.h"

#include <algorithm>
#include <cstdlib>

#include "run/memory_ledger.h"

namespace {

constexpr int32_t kInitialPageSlots = 1024;

void FillPage(RunState& run, ClosurePage& page, int32_t capacity) {
  AccountReserve(run.ledger, capacity * kBytesPerInt);
  page.ints = static_cast<int32_t*>(
      AllocOrDie(static_cast<size_t>(capacity) * sizeof(int32_t)));
  page.capacity = capacity;
}

void FreePage(RunState& run, ClosurePage& page) {
  AccountRelease(run.ledger, page.capacity * kBytesPerInt);
  std::free(page.ints);
  page = ClosurePage{nullptr, 0};
}

void DoublePageTable(RunState& run) {
  int32_t old_slots = run.closure_page_slots;
  int32_t new_slots = 2 * old_slots;
  auto* table = ReserveArray<ClosurePage>(run.ledger, new_slots,
                                          kBytesPerPageSlot);
  std::copy(run.closure_pages, run.closure_pages + old_slots, table);
  std::fill(table + old_slots, table + new_slots, ClosurePage{nullptr, 0});
  ReleaseArray(run.ledger, run.closure_pages, old_slots, kBytesPerPageSlot);
  run.closure_pages = table;
  run.closure_page_slots = new_slots;
}

}  // namespace

void CreateClosureStore(RunState& run) {
  run.closure_page_slots = kInitialPageSlots;
  run.closure_pages = ReserveArray<ClosurePage>(run.ledger, kInitialPageSlots,
                                                kBytesPerPageSlot);
  std::fill(run.closure_pages, run.closure_pages + kInitialPageSlots,
            ClosurePage{nullptr, 0});
  FillPage(run, run.closure_pages[0], kClosurePageInts);
  run.closure_page_index = 0;
  run.closure_page_used = 0;
}

int64_t DestroyClosureStore(RunState& run) {
  int64_t bytes = 0;
  for (int32_t slot = 0; slot < run.closure_page_slots; ++slot) {
    ClosurePage& page = run.closure_pages[slot];
    if (page.ints != nullptr) {
      bytes += static_cast<int64_t>(page.capacity) * 4;
      FreePage(run, page);
    }
  }
  bytes += static_cast<int64_t>(run.closure_page_slots) * 4;
  ReleaseArray(run.ledger, run.closure_pages, run.closure_page_slots,
               kBytesPerPageSlot);
  return bytes;
}

int32_t* AllocClosureList(RunState& run, int32_t count) {
  int32_t needed = count + 1;
  ClosurePage* page = &run.closure_pages[run.closure_page_index];
  if (run.closure_page_used + needed > page->capacity) {
    int32_t slot = run.closure_page_index + 1;
    if (slot == run.closure_page_slots) {
      DoublePageTable(run);
    }
    run.closure_page_index = slot;
    run.closure_page_used = 0;
    page = &run.closure_pages[slot];
    if (page->ints != nullptr && page->capacity < needed) {
      FreePage(run, *page);  // an earlier long list's page, too short now
    }
    if (page->ints == nullptr) {
      FillPage(run, *page, std::max(needed, kClosurePageInts));
    }
  }
  int32_t* list = page->ints + run.closure_page_used;
  run.closure_page_used += needed;
  return list;
}
