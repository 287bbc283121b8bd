// Cuts are found by reading forward from evenly spaced offsets to the next
// line feed; each cut starts its search no earlier than the cut before
// ended, so every byte is looked at once at most however long the rows.
// Design: doc/design/reading.md.
#include "input/byte_ranges.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int64_t kScanBytes = 4096;

// The offset just after the first line feed at or after `from`, or `size`
// when none follows; -1 when the file cannot be read.
int64_t AfterLineFeed(int fd, int64_t from, int64_t size) {
  char bytes[kScanBytes];
  while (from < size) {
    const int64_t wanted = std::min(kScanBytes, size - from);
    const ssize_t got =
        pread(fd, bytes, static_cast<size_t>(wanted), static_cast<off_t>(from));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return -1;
    }
    if (got == 0) {
      return size;  // the file shrank: its end ends the last range
    }
    const void* line_feed = std::memchr(bytes, '\n', static_cast<size_t>(got));
    if (line_feed != nullptr) {
      return from + (static_cast<const char*>(line_feed) - bytes) + 1;
    }
    from += got;
  }
  return size;
}

}  // namespace

SplitOutcome SplitAtLineFeeds(int fd, int64_t size, int32_t pieces,
                              int64_t least_bytes, ByteRanges* ranges) {
  *ranges = ByteRanges{};
  const int64_t fitting =
      std::max<int64_t>(1, size / std::max<int64_t>(1, least_bytes));
  const auto count = static_cast<int32_t>(
      std::clamp<int64_t>(std::min<int64_t>(pieces, fitting), 1, pieces));
  auto* starts = static_cast<int64_t*>(
      std::malloc(static_cast<size_t>(count + 1) * sizeof(int64_t)));
  if (starts == nullptr) {
    return SplitOutcome::kOutOfMemory;
  }
  starts[0] = 0;
  for (int32_t i = 1; i < count; ++i) {
    // The cut falls after the line feed that ends the row holding the
    // byte before the even offset: a row ending just there is not moved.
    const int64_t even = size / count * i + size % count * i / count;
    const int64_t from = std::max(even - 1, starts[i - 1]);
    const int64_t cut = AfterLineFeed(fd, from, size);
    if (cut < 0) {
      std::free(starts);
      return SplitOutcome::kReadFailed;
    }
    starts[i] = cut;
  }
  starts[count] = size;
  ranges->starts = starts;
  ranges->count = count;
  return SplitOutcome::kSplit;
}

void FreeByteRanges(ByteRanges& ranges) {
  std::free(ranges.starts);
  std::free(ranges.first_rows);
  std::free(ranges.first_values);
  ranges = ByteRanges{};
}
