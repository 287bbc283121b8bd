#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

void AdviseHugePages(void* block, size_t bytes) {
  if (block == nullptr) {
    return;
  }
  // The whole huge pages inside the block, found by offsets from it.
  const auto start = reinterpret_cast<uintptr_t>(block);
  const size_t skip =
      (kHugePageBytes - start % kHugePageBytes) % kHugePageBytes;
  if (bytes <= skip) {
    return;
  }
  const size_t length = (bytes - skip) / kHugePageBytes * kHugePageBytes;
  if (length == 0) {
    return;
  }
  // A refusal (an old kernel, huge pages off) leaves the block as it was.
  madvise(static_cast<char*>(block) + skip, length, MADV_HUGEPAGE);
}
