#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

void AdviseHugePages(void* block, size_t bytes) {
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const uintptr_t last = (start + bytes) & ~(kHugePageBytes - 1);
  if (block == nullptr || last <= first) {
    return;
  }
  // A refusal (an old kernel, huge pages off) leaves the block as it was.
  madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
