#include "tree/node_pool.h"

#include <cstdio>
#include <cstdlib>

#include "run/memory_ledger.h"

namespace {

FPNodePage* NewPage(RunState& run) {
  AccountReserve(run.ledger, kBytesPerNodePage);
  auto* page = static_cast<FPNodePage*>(AllocOrDie(sizeof(FPNodePage)));
  page->next = nullptr;
  return page;
}

}  // namespace

void CreateNodePool(RunState& run) {
  run.first_page = NewPage(run);
  run.current_page = run.first_page;
  run.page_used = 0;
  run.page_count = 1;
}

FPNode* AllocNodeOnNewPage(RunState& run) {
  if (run.current_page->next != nullptr) {
    run.current_page = run.current_page->next;
  } else {
    FPNodePage* page = NewPage(run);
    run.current_page->next = page;
    run.current_page = page;
    ++run.page_count;
  }
  run.page_used = 1;
  return &run.current_page->nodes[0];
}

void DestroyNodePool(RunState& run) {
  FPNodePage* page = run.first_page;
  while (page != nullptr) {
    FPNodePage* next = page->next;
    AccountRelease(run.ledger, kBytesPerNodePage);
    std::free(page);
    --run.page_count;
    page = next;
  }
  run.first_page = nullptr;
  run.current_page = nullptr;
  run.page_used = 0;
  if (run.page_count != 0) {
    std::printf("Error with number of FPNode pages\n");
  }
}
