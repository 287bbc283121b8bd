// The data-file reader. A file is a byte stream of rows: a line feed ends a
// row, a maximal run of ASCII digits is a number, and every other byte is a
// separator. Bytes after the last line feed form no row. At the end of the
// data the reader rewinds itself, so the next call starts a new pass.
//
// A row is a set: a value repeated within one row is returned once, so no
// support can exceed the number of rows. A digit run above 2147483647 or a
// failing stream stops the pass with `error` set; the error is sticky, every
// later call returns none.
#ifndef DAZIZER_INPUT_TRANSACTION_READER_H_
#define DAZIZER_INPUT_TRANSACTION_READER_H_

#include <cstdint>
#include <cstdio>

#include "input/byte_ranges.h"
#include "input/far_ids.h"

struct IntRow {
  int32_t count;   // values in the current row
  int32_t* items;  // the values in file order; `capacity` of them fit
};

enum class ReadError : uint8_t {
  kNone,
  // A number does not fit the signed 32-bit ids and counts: a digit run above
  // 2147483647, or more rows, or more values in one row, than 32-bit counts
  // hold.
  kNumberTooLarge,
  kReadFailed,   // the stream failed, or could not be rewound
  kOutOfMemory,  // the row or its bitmap could not grow
};

inline constexpr int32_t kInitialRowCapacity = 200;
// Bytes taken from the stream per read.
inline constexpr int64_t kReadBufferBytes = 1 << 18;
// The least bytes of a range read by a worker of its own: a file smaller
// than two is read by one. At 1 MiB, a 4 MB file had three ranges, and
// two workers read it in two rounds of one range each.
inline constexpr int64_t kLeastRangeBytes = int64_t{1} << 18;

struct TransactionReader {
  IntRow row;        // the one row buffer, reused for every row
  int32_t capacity;  // ints that `row.items` can hold; 200, doubling
  FILE* file;        // none: a range reader, which reads `fd` by offset
  // A range reader's bytes: [range_begin, range_end) of `fd`, the next
  // read at `range_pos`. The whole reader of a regular file keeps its size
  // in `range_end` (-1 for a stream, which only one worker reads).
  int fd;
  int64_t range_begin;
  int64_t range_end;
  int64_t range_pos;
  unsigned char* buffer;  // bytes read ahead from `file`
  int64_t buffer_len;
  int64_t buffer_pos;
  uint64_t* seen;      // one bit per value of the current row
  int64_t seen_words;  // 64-bit words of `seen`
  // Values below it take the bitmap as they are; the others are translated
  // (when `far` is installed) or beyond the bitmap.
  int64_t direct_limit;
  // The values beyond the bitmap of the current row: an open-addressing
  // set of (stamp << 32 | value), where only slots of `far_stamp` count.
  uint64_t* far_slots;
  int64_t far_capacity;  // a power of two, or 0
  int32_t far_in_row;    // values of the current row in `far_slots`
  uint32_t far_stamp;    // never 0
  int64_t values_read;   // values of the rows returned since the pass began
  int32_t rows_read;     // rows returned since the pass began
  ReadError error;
  int32_t error_row;  // 0-based number of the row where `error` arose
  // Installed by the transaction counting pass when it met far ids: from
  // then on each value is returned as its dense index, and a far value the
  // pass did not count is dropped.
  FarIds far;
  bool far_borrowed;  // a range reader's `far` is its whole reader's
  // The passes over a regular file read it on this many workers, in ranges
  // of at least `least_range_bytes` (see input/byte_ranges.h).
  int32_t workers;
  int64_t least_range_bytes;
  // The ranges of the counting pass, with their rows, for the passes after
  // it; none when it read the file as one.
  ByteRanges ranges;
};

// Opens `path` for reading; none when it cannot be opened (*error is
// kReadFailed) or memory has run out (kOutOfMemory).
TransactionReader* OpenReader(const char* path, ReadError* error);
// Reads from an open stream, which the reader then owns (rows held in
// memory are read through fmemopen); none when memory has run out, and the
// stream is closed.
TransactionReader* OpenReaderOnStream(FILE* file);

// The next row, valid until the next call; none at the end of the data
// (the stream is rewound) or on an error (`error` tells which).
const IntRow* ReadRow(TransactionReader& reader);

// Hands `far` to the reader (which frees it), replacing any installed one;
// an empty FarIds takes the translation away.
void InstallFarIds(TransactionReader& reader, FarIds far);

// A reader of the bytes [begin, end) of `whole`'s regular file, which must
// outlive it, with its far ids; none when memory has run out. It reads by
// offset, so that readers of several ranges share the file. Its rows are
// numbered from 0 and the bytes after the range's last line feed form no
// row, as at the end of a file.
TransactionReader* OpenRangeReader(const TransactionReader& whole,
                                   int64_t begin, int64_t end);
// Makes `reader` read [begin, end) of its file from the start.
void MoveRangeReader(TransactionReader& reader, int64_t begin, int64_t end);

// True when the passes may read the file in ranges on several workers: a
// regular file opened by name, and more than one worker asked for.
inline bool ReadsInRanges(const TransactionReader& reader) {
  return reader.file != nullptr && reader.range_end >= 0 && reader.workers > 1;
}
// Lets the passes read on `workers` workers, in ranges of at least
// `least_range_bytes` (tests cut a file into ranges of a few bytes).
void SetReadWorkers(TransactionReader& reader, int32_t workers,
                    int64_t least_range_bytes = kLeastRangeBytes);

// Closes the stream and frees the reader; takes none.
void CloseReader(TransactionReader* reader);

#endif  // DAZIZER_INPUT_TRANSACTION_READER_H_
