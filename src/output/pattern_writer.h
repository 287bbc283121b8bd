// The pattern file. Each pattern is two lines: the itemset (count, then
// the items in prefix order) and the tids (support, then the tids in
// collection order), every number followed by one blank.
#ifndef DAZIZER_OUTPUT_PATTERN_WRITER_H_
#define DAZIZER_OUTPUT_PATTERN_WRITER_H_

#include <cstdint>
#include <cstdio>

#include "output/pattern_sink.h"

// Where a writer hands full buffers when it writes to no file of its own;
// false when they could not be taken, which fails the writer.
struct BufferTarget {
  bool (*take)(void* state, const char* bytes, int64_t length);
  void* state;
};

// The bytes a writer's buffer holds.
inline constexpr int64_t kPatternBufferBytes = int64_t{1} << 20;

struct PatternWriter {
  FILE* file;  // none: full buffers go to `target`
  BufferTarget target;
  char* buffer;  // formatted bytes not yet handed to `file`
  int64_t used;
  bool failed;  // a write to `file` failed
  // The text of tid t and its blank, for t below `tid_text_size`, and its
  // length: tid lines are most of the output on dense data.
  uint64_t* tid_text;
  uint8_t* tid_text_len;
  int32_t tid_text_size;
  bool owns_tid_text;  // false: the table is another writer's
};

enum class WriterOpen : uint8_t { kOpen, kCannotCreate, kOutOfMemory };

// Creates or truncates `path`; none when it cannot be created or memory
// has run out, and *result says which.
PatternWriter* OpenWriter(const char* path, WriterOpen* result);
// As OpenWriter, on `fd`, open for writing, which the writer then owns
// (a staged file is written through the descriptor that made it).
PatternWriter* OpenWriterOnFd(int fd, WriterOpen* result);
// A writer that hands its full buffers to `target` and formats tids with
// the table of `tids_from`, which must outlive it; none when memory has run
// out. Its `buffer` holds `used` bytes not yet handed on.
PatternWriter* OpenBufferWriter(const BufferTarget& target,
                                const PatternWriter& tids_from);
// Formats the tids 0 .. num_rows - 1 once, as far as a table of bounded
// size holds them; larger tids are formatted as they come. False when
// memory has run out.
bool PrepareTidText(PatternWriter& writer, int32_t num_rows);
// Hands the buffered bytes to the file or target; false once any write
// failed.
bool FlushWriter(PatternWriter& writer);
// Flushes, closes and frees the writer; false when any write failed. A
// buffer writer hands on what it holds.
bool CloseWriter(PatternWriter* writer);

void WriteItemset(PatternWriter& writer, int32_t count, const int32_t* values);
// With values none, writes the tids 0 .. count - 1.
void WriteTidList(PatternWriter& writer, int32_t count, const int32_t* values);

// Writes one pattern; false once a write to the file has failed.
bool WritePattern(PatternWriter& writer, const ItemId* items,
                  int32_t item_count, const Tid* tids, int32_t tid_count);

// The sink that writes each pattern to `writer`.
PatternSink FileSink(PatternWriter* writer);

#endif  // DAZIZER_OUTPUT_PATTERN_WRITER_H_
