// A regular data file cut into byte ranges at line feeds, for the passes
// that read it on several workers: each range holds whole rows, so that a
// range's rows are the file's rows from its first one on. Design:
// doc/design/reading.md.
#ifndef DAZIZER_INPUT_BYTE_RANGES_H_
#define DAZIZER_INPUT_BYTE_RANGES_H_

#include <cstdint>

// Ranges a worker takes, so that a slow worker holds up the others less.
inline constexpr int32_t kRangesPerWorker = 4;

struct ByteRanges {
  // count + 1 offsets: range i is the bytes [starts[i], starts[i + 1]).
  int64_t* starts = nullptr;
  // count + 1 row numbers, once a pass has counted the rows: range i's
  // first row is first_rows[i], and first_rows[count] is the file's rows.
  int64_t* first_rows = nullptr;
  // count + 1 value counts, with first_rows: the values of the rows of the
  // ranges before range i.
  int64_t* first_values = nullptr;
  int32_t count = 0;
};

enum class SplitOutcome : uint8_t { kSplit, kReadFailed, kOutOfMemory };

// Cuts the `size` bytes of `fd` into at most `pieces` ranges of at least
// `least_bytes` (a file smaller than two of them is one range), each
// ending just after a line feed, the last at `size`. No row is cut, however
// long: a long row makes its range longer.
SplitOutcome SplitAtLineFeeds(int fd, int64_t size, int32_t pieces,
                              int64_t least_bytes, ByteRanges* ranges);

void FreeByteRanges(ByteRanges& ranges);

#endif  // DAZIZER_INPUT_BYTE_RANGES_H_
