#include "base/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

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

void ReleasePages(void* from, size_t bytes) {
  static const auto kPageBytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (from == nullptr) {
    return;
  }
  // The whole pages inside, found by offsets from `from` as above.
  const auto start = reinterpret_cast<uintptr_t>(from);
  const size_t skip = (kPageBytes - start % kPageBytes) % kPageBytes;
  if (bytes <= skip) {
    return;
  }
  const size_t length = (bytes - skip) / kPageBytes * kPageBytes;
  if (length > 0) {
    // A refusal leaves the pages as they were: only memory is lost.
    madvise(static_cast<char*>(from) + skip, length, MADV_DONTNEED);
  }
}
