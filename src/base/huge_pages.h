// Large blocks that are walked at random (the node pages of large trees,
// the rows laid out for the branches) cost a page-table walk on nearly every
// step when they sit in 4 KB pages: asking the kernel for 2 MB pages removes
// most of those misses. The advice is only advice: where transparent huge pages
// are off, nothing changes.
#ifndef DAZIZER_BASE_HUGE_PAGES_H_
#define DAZIZER_BASE_HUGE_PAGES_H_

#include <cstddef>

inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// Advises huge pages for the whole huge pages inside the block; best
// called before the block is first written.
void AdviseHugePages(void* block, size_t bytes);

// Gives the whole pages inside [from, from + bytes) back to the kernel, so
// that a room reserved beyond need takes no memory where a huge page
// backed it all the same; those bytes read as zero afterwards.
void ReleasePages(void* from, size_t bytes);

#endif  // DAZIZER_BASE_HUGE_PAGES_H_
