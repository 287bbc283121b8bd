// Reads rows of integers out of a large buffer, one pass over the bytes
// with no allocation per row, by the same byte rules as a reader taking one
// byte at a time. A row's repeated values count once; only the current
// row's marks are ever set. Layout and measurements: doc/design/reading.md.
// Time a full pass over a large file before and after any change to ReadRow.
#include "input/transaction_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr int64_t kMaxValue = std::numeric_limits<int32_t>::max();
// Leaves room for the counting passes' "longest row + 1".
constexpr int32_t kMaxRowValues = std::numeric_limits<int32_t>::max() - 1;
// Rows are numbered 0 .. 2^31 - 2, so the number of rows fits an int32.
constexpr int32_t kMaxRows = std::numeric_limits<int32_t>::max();
constexpr int64_t kInitialSeenWords = 16;
constexpr int64_t kInitialFarSlots = 16;
constexpr uint64_t kStampMask = ~uint64_t{0xffffffff};

const IntRow* Fail(TransactionReader& reader, ReadError error) {
  reader.error = error;
  reader.error_row = reader.rows_read;
  return nullptr;
}

// Clears the bits of the row's values and empties it. Whole words are
// cleared: every bit set in `seen` belongs to a value of this row.
void ForgetRow(TransactionReader& reader) {
  const int32_t* items = reader.row.items;
  const uint64_t limit = static_cast<uint64_t>(reader.seen_words) * 64;
  for (int32_t i = 0; i < reader.row.count; ++i) {
    uint64_t value = static_cast<uint32_t>(items[i]);
    if (value < limit) {  // a caller may not change items, but stay in bounds
      reader.seen[value >> 6] = 0;
    }
  }
  reader.row.count = 0;
  if (reader.far_in_row != 0) [[unlikely]] {
    reader.far_in_row = 0;
    if (++reader.far_stamp == 0) {
      // The stamps went round: slots of the first stamp would come back.
      std::memset(reader.far_slots, 0,
                  static_cast<size_t>(reader.far_capacity) * sizeof(uint64_t));
      reader.far_stamp = 1;
    }
  }
}

void UpdateDirectLimit(TransactionReader& reader) {
  const int64_t bits = reader.seen_words * 64;
  reader.direct_limit =
      reader.far.count > 0 && reader.far.base < bits ? reader.far.base : bits;
}

// False when memory has run out.
bool GrowSeen(TransactionReader& reader, int64_t value) {
  int64_t words = reader.seen_words * 2;
  if (words <= (value >> 6)) {
    words = (value >> 6) + 1;
  }
  auto* grown = static_cast<uint64_t*>(
      std::calloc(static_cast<size_t>(words), sizeof(uint64_t)));
  if (grown == nullptr) {
    return false;
  }
  std::memcpy(grown, reader.seen,
              static_cast<size_t>(reader.seen_words) * sizeof(uint64_t));
  std::free(reader.seen);
  reader.seen = grown;
  reader.seen_words = words;
  UpdateDirectLimit(reader);
  // Values of the row that were beyond the bitmap may be within it now:
  // their bits must be set for a repeat to be found there.
  if (reader.far_in_row != 0) {
    const uint64_t limit = static_cast<uint64_t>(words) * 64;
    for (int32_t i = 0; i < reader.row.count; ++i) {
      const auto held = static_cast<uint64_t>(reader.row.items[i]);
      if (held < limit) {
        grown[held >> 6] |= uint64_t{1} << (held & 63);
      }
    }
  }
  return true;
}

// kNone when the row has room for another value.
ReadError GrowRow(TransactionReader& reader) {
  if (reader.capacity >= kMaxRowValues) {
    return ReadError::kNumberTooLarge;
  }
  int64_t capacity = static_cast<int64_t>(reader.capacity) * 2;
  if (capacity > kMaxRowValues) {
    capacity = kMaxRowValues;
  }
  auto* grown = static_cast<int32_t*>(
      std::malloc(static_cast<size_t>(capacity) * sizeof(int32_t)));
  if (grown == nullptr) {
    return ReadError::kOutOfMemory;
  }
  std::memcpy(grown, reader.row.items,
              static_cast<size_t>(reader.row.count) * sizeof(int32_t));
  std::free(reader.row.items);
  reader.row.items = grown;
  reader.capacity = static_cast<int32_t>(capacity);
  return ReadError::kNone;
}

// Adds a value of the bitmap unless the row holds it already; anything but
// kNone stops the pass.
inline ReadError AppendSeen(TransactionReader& reader, int64_t value) {
  uint64_t& word = reader.seen[value >> 6];
  const uint64_t bit = uint64_t{1} << (value & 63);
  if ((word & bit) != 0) {
    return ReadError::kNone;
  }
  if (reader.row.count == reader.capacity) [[unlikely]] {
    ReadError grown = GrowRow(reader);
    if (grown != ReadError::kNone) {
      return grown;
    }
  }
  word |= bit;
  reader.row.items[reader.row.count++] = static_cast<int32_t>(value);
  return ReadError::kNone;
}

inline uint64_t FarSlotOf(int64_t value, int64_t capacity) {
  const uint64_t mixed = static_cast<uint64_t>(value) * 0x9e3779b97f4a7c15u;
  return (mixed >> 32) & static_cast<uint64_t>(capacity - 1);
}

// Doubles the per-row set, keeping the current row's values.
bool GrowFarSet(TransactionReader& reader) {
  const int64_t capacity =
      reader.far_capacity == 0 ? kInitialFarSlots : 2 * reader.far_capacity;
  auto* slots = static_cast<uint64_t*>(
      std::calloc(static_cast<size_t>(capacity), sizeof(uint64_t)));
  if (slots == nullptr) {
    return false;
  }
  const uint64_t stamp = uint64_t{reader.far_stamp} << 32;
  const auto mask = static_cast<uint64_t>(capacity - 1);
  for (int64_t i = 0; i < reader.far_capacity; ++i) {
    const uint64_t slot = reader.far_slots[i];
    if ((slot & kStampMask) == stamp) {
      uint64_t at =
          FarSlotOf(static_cast<int64_t>(slot & ~kStampMask), capacity);
      while (slots[at] != 0) {
        at = (at + 1) & mask;
      }
      slots[at] = slot;
    }
  }
  std::free(reader.far_slots);
  reader.far_slots = slots;
  reader.far_capacity = capacity;
  return true;
}

// Adds a value beyond the bitmap unless the row holds it already.
ReadError AppendFar(TransactionReader& reader, int64_t value) {
  if (2 * (static_cast<int64_t>(reader.far_in_row) + 1) > reader.far_capacity &&
      !GrowFarSet(reader)) {
    return ReadError::kOutOfMemory;
  }
  const uint64_t stamp = uint64_t{reader.far_stamp} << 32;
  const uint64_t entry = stamp | static_cast<uint64_t>(value);
  const auto mask = static_cast<uint64_t>(reader.far_capacity - 1);
  uint64_t at = FarSlotOf(value, reader.far_capacity);
  // Slots of other stamps are free: no value of this row was put there.
  while ((reader.far_slots[at] & kStampMask) == stamp) {
    if (reader.far_slots[at] == entry) {
      return ReadError::kNone;
    }
    at = (at + 1) & mask;
  }
  if (reader.row.count == reader.capacity) {
    ReadError grown = GrowRow(reader);
    if (grown != ReadError::kNone) {
      return grown;
    }
  }
  reader.far_slots[at] = entry;
  ++reader.far_in_row;
  reader.row.items[reader.row.count++] = static_cast<int32_t>(value);
  return ReadError::kNone;
}

// A value at or above `direct_limit`: translated to its dense index when
// far ids are installed, then kept in the bitmap, grown if the dense rule
// allows, or else in the per-row set.
ReadError AppendBeyondLimit(TransactionReader& reader, int64_t value) {
  const FarIds& far = reader.far;
  if (far.count > 0 && value >= far.base) {
    const uint32_t* position =
        FindId(far.positions, static_cast<ItemId>(value));
    if (position == nullptr) {
      // Counted in no long row (or the file changed since): no id of the
      // run's item space, so no pass after the count can use it.
      return ReadError::kNone;
    }
    value = far.base + *position;
    if (value < reader.seen_words * 64) {
      return AppendSeen(reader, value);
    }
  }
  if (DenseCovers(value, reader.values_read + reader.row.count)) {
    if (!GrowSeen(reader, value)) {
      return ReadError::kOutOfMemory;
    }
    return AppendSeen(reader, value);
  }
  return AppendFar(reader, value);
}

// Adds a value unless the row holds it already; anything but kNone stops
// the pass.
inline ReadError AppendValue(TransactionReader& reader, int64_t value) {
  if (value >= reader.direct_limit) [[unlikely]] {
    return AppendBeyondLimit(reader, value);
  }
  return AppendSeen(reader, value);
}

enum class Fill { kBytes, kEnd, kFailed };

// A range reader reads by offset, and only up to its range's end.
int64_t ReadRange(TransactionReader& reader) {
  const int64_t wanted =
      std::min(kReadBufferBytes, reader.range_end - reader.range_pos);
  if (wanted <= 0) {
    return 0;
  }
  ssize_t got;
  do {
    got = pread(reader.fd, reader.buffer, static_cast<size_t>(wanted),
                static_cast<off_t>(reader.range_pos));
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    reader.range_pos += got;
  }
  return got;
}

Fill FillBuffer(TransactionReader& reader) {
  int64_t got;
  if (reader.file == nullptr) {
    got = ReadRange(reader);
    if (got < 0) {
      return Fill::kFailed;
    }
  } else {
    got = static_cast<int64_t>(std::fread(
        reader.buffer, 1, static_cast<size_t>(kReadBufferBytes), reader.file));
    if (std::ferror(reader.file)) {
      return Fill::kFailed;
    }
  }
  reader.buffer_pos = 0;
  reader.buffer_len = got;
  return got == 0 ? Fill::kEnd : Fill::kBytes;
}

// Values after the last line feed are dropped, and the stream goes back to
// its start so that the next call begins a new pass.
const IntRow* EndOfData(TransactionReader& reader) {
  ForgetRow(reader);
  reader.buffer_pos = 0;
  reader.buffer_len = 0;
  if (reader.file == nullptr) {
    reader.range_pos = reader.range_begin;
  } else if (std::fseek(reader.file, 0, SEEK_SET) != 0) {
    return Fail(reader, ReadError::kReadFailed);
  }
  reader.rows_read = 0;
  reader.values_read = 0;
  return nullptr;
}

// A reader of no stream yet; none when memory has run out.
TransactionReader* NewReader() {
  auto* reader = static_cast<TransactionReader*>(
      std::calloc(1, sizeof(TransactionReader)));
  if (reader == nullptr) {
    return nullptr;
  }
  reader->row.items =
      static_cast<int32_t*>(std::malloc(kInitialRowCapacity * sizeof(int32_t)));
  reader->buffer = static_cast<unsigned char*>(
      std::malloc(static_cast<size_t>(kReadBufferBytes)));
  reader->seen =
      static_cast<uint64_t*>(std::calloc(kInitialSeenWords, sizeof(uint64_t)));
  if (reader->row.items == nullptr || reader->buffer == nullptr ||
      reader->seen == nullptr) {
    CloseReader(reader);
    return nullptr;
  }
  reader->row.count = 0;
  reader->capacity = kInitialRowCapacity;
  reader->fd = -1;
  reader->range_end = -1;
  reader->buffer_len = 0;
  reader->buffer_pos = 0;
  reader->seen_words = kInitialSeenWords;
  reader->direct_limit = kInitialSeenWords * 64;
  reader->far_slots = nullptr;
  reader->far_capacity = 0;
  reader->far_in_row = 0;
  reader->far_stamp = 1;
  reader->values_read = 0;
  reader->far = FarIds{};
  reader->far_borrowed = false;
  reader->rows_read = 0;
  reader->error = ReadError::kNone;
  reader->error_row = 0;
  reader->workers = 1;
  reader->least_range_bytes = kLeastRangeBytes;
  reader->ranges = ByteRanges{};
  return reader;
}

}  // namespace

TransactionReader* OpenReader(const char* path, ReadError* error) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    *error = ReadError::kReadFailed;
    return nullptr;
  }
  TransactionReader* reader = OpenReaderOnStream(file);
  *error = reader == nullptr ? ReadError::kOutOfMemory : ReadError::kNone;
  // Only a regular file can be read in ranges; a pipe is read as a stream.
  struct stat info;
  if (reader != nullptr && fstat(fileno(file), &info) == 0 &&
      S_ISREG(info.st_mode)) {
    reader->fd = fileno(file);
    reader->range_end = static_cast<int64_t>(info.st_size);
  }
  return reader;
}

TransactionReader* OpenReaderOnStream(FILE* file) {
  if (file == nullptr) {
    return nullptr;
  }
  TransactionReader* reader = NewReader();
  if (reader == nullptr) {
    std::fclose(file);
    return nullptr;
  }
  reader->file = file;
  return reader;
}

TransactionReader* OpenRangeReader(const TransactionReader& whole,
                                   int64_t begin, int64_t end) {
  TransactionReader* reader = NewReader();
  if (reader == nullptr) {
    return nullptr;
  }
  reader->fd = whole.fd;
  reader->far = whole.far;
  reader->far_borrowed = true;
  UpdateDirectLimit(*reader);
  MoveRangeReader(*reader, begin, end);
  return reader;
}

void MoveRangeReader(TransactionReader& reader, int64_t begin, int64_t end) {
  ForgetRow(reader);
  reader.range_begin = begin;
  reader.range_end = end;
  reader.range_pos = begin;
  reader.buffer_pos = 0;
  reader.buffer_len = 0;
  reader.rows_read = 0;
  reader.values_read = 0;
  reader.error = ReadError::kNone;
  reader.error_row = 0;
}

void SetReadWorkers(TransactionReader& reader, int32_t workers,
                    int64_t least_range_bytes) {
  reader.workers = workers;
  reader.least_range_bytes = least_range_bytes < 1 ? 1 : least_range_bytes;
}

const IntRow* ReadRow(TransactionReader& reader) {
  if (reader.error != ReadError::kNone) {
    return nullptr;
  }
  ForgetRow(reader);
  int64_t value = 0;
  bool in_number = false;
  const unsigned char* buffer = reader.buffer;
  int64_t pos = reader.buffer_pos;
  int64_t len = reader.buffer_len;
  for (;;) {
    if (pos == len) {
      switch (FillBuffer(reader)) {
        case Fill::kBytes:
          break;
        case Fill::kEnd:
          return EndOfData(reader);
        case Fill::kFailed:
          ForgetRow(reader);
          return Fail(reader, ReadError::kReadFailed);
      }
      pos = 0;
      len = reader.buffer_len;
    }
    const unsigned byte = buffer[pos++];
    const unsigned digit = byte - '0';
    if (digit < 10) {
      // Checked per digit, so the value never passes 10 * 2^31 in int64.
      value = value * 10 + digit;
      if (value > kMaxValue) [[unlikely]] {
        ForgetRow(reader);
        return Fail(reader, ReadError::kNumberTooLarge);
      }
      in_number = true;
      continue;
    }
    if (in_number) {
      const ReadError appended = AppendValue(reader, value);
      if (appended != ReadError::kNone) [[unlikely]] {
        ForgetRow(reader);
        return Fail(reader, appended);
      }
      value = 0;
      in_number = false;
    }
    if (byte == '\n') {
      reader.buffer_pos = pos;
      if (reader.rows_read == kMaxRows) [[unlikely]] {
        ForgetRow(reader);
        return Fail(reader, ReadError::kNumberTooLarge);
      }
      ++reader.rows_read;
      reader.values_read += reader.row.count;
      return &reader.row;
    }
  }
}

void CloseReader(TransactionReader* reader) {
  if (reader == nullptr) {
    return;
  }
  if (reader->file != nullptr) {
    std::fclose(reader->file);
  }
  std::free(reader->row.items);
  std::free(reader->buffer);
  std::free(reader->seen);
  std::free(reader->far_slots);
  if (!reader->far_borrowed) {
    FreeFarIds(reader->far);
  }
  FreeByteRanges(reader->ranges);
  std::free(reader);
}

void InstallFarIds(TransactionReader& reader, FarIds far) {
  if (!reader.far_borrowed) {
    FreeFarIds(reader.far);
  }
  reader.far_borrowed = false;
  reader.far = far;
  UpdateDirectLimit(reader);
}
