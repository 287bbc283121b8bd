// The pattern file is the bottleneck on dense data, so numbers are
// formatted with std::to_chars into one large buffer that is handed to the
// stream in big blocks; the bytes are those of printf("%d ").
#include "output/pattern_writer.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

// Turns patterns into lines of text in a fixed buffer and passes that buffer on, whenever it runs
// short of room, to a file or a callback. An open function makes the writer, PrepareTidText may
// then fill a table of ready-made tid text, and the write functions append through PutNumber and
// PutTids, which flush before room runs out. A failed flush sets a flag that later calls report;
// CloseWriter flushes the rest and releases the writer.
constexpr int64_t kBufferBytes = kPatternBufferBytes;
// Room for one number, its blank and a line end.
constexpr int64_t kMaxNumberBytes = 13;
// Tids below this have at most 7 digits, so with the blank they fit one
// 8-byte slot; the table costs 9 bytes per tid and at most 9 MiB.
constexpr int32_t kMaxTidText = 1 << 20;

void FlushBuffer(PatternWriter& writer) {
  if (writer.used == 0) {
    return;
  }
  const bool taken =
      writer.file != nullptr
          ? std::fwrite(writer.buffer, 1, static_cast<size_t>(writer.used),
                        writer.file) == static_cast<size_t>(writer.used)
          : writer.target.take(writer.target.state, writer.buffer, writer.used);
  if (!taken) {
    writer.failed = true;
  }
  // Emptied even after a failed write: PutTids loops until it finds room, so bytes kept here would
  // make it spin forever. The failed flag stays set, so one lost block fails the writer for good.
  writer.used = 0;
}

PatternWriter* NewWriter(FILE* file, const BufferTarget& target) {
  auto* writer =
      static_cast<PatternWriter*>(std::malloc(sizeof(PatternWriter)));
  char* buffer = static_cast<char*>(std::malloc(kBufferBytes));
  if (writer == nullptr || buffer == nullptr) {
    std::free(writer);
    std::free(buffer);
    return nullptr;
  }
  // malloc runs no initializers, so a field added to PatternWriter must be set here too.
  writer->file = file;
  writer->target = target;
  writer->buffer = buffer;
  writer->used = 0;
  writer->failed = false;
  writer->tid_text = nullptr;
  writer->tid_text_len = nullptr;
  writer->tid_text_size = 0;
  writer->owns_tid_text = true;
  return writer;
}

// An int32 takes at most 11 characters, as -2147483648 does; the blank makes 12, so the 13 bytes
// tested for leave one for PutLineEnd, which makes no test of its own.
inline void PutNumber(PatternWriter& writer, int32_t value) {
  if (writer.used + kMaxNumberBytes > kBufferBytes) {
    FlushBuffer(writer);
  }
  char* start = writer.buffer + writer.used;
  char* end = std::to_chars(start, start + kMaxNumberBytes, value).ptr;
  *end++ = ' ';
  writer.used += end - start;
}

// Writes `count` tids, each from its slot of the tid table when it has one;
// `value(i)` gives the i-th tid. The room test runs once per block.
template <typename TidAt>
void PutTids(PatternWriter& writer, int32_t count, TidAt value) {
  const uint64_t* text = writer.tid_text;
  const uint8_t* text_len = writer.tid_text_len;
  const uint32_t table_size = static_cast<uint32_t>(writer.tid_text_size);
  int32_t i = 0;
  while (i < count) {
    // The 1 held back is for the line end. With 100 bytes left, room is 99 / 13 = 7 numbers; with
    // 13 left it is 0, and the buffer is flushed first.
    int64_t room = (kBufferBytes - writer.used - 1) / kMaxNumberBytes;
    if (room == 0) {
      FlushBuffer(writer);
      continue;
    }
    int32_t block_end =
        static_cast<int32_t>(std::min<int64_t>(count, i + room));
    char* out = writer.buffer + writer.used;
    for (; i < block_end; ++i) {
      int32_t tid = value(i);
      // As unsigned, a negative tid exceeds any table size, so one comparison guards both ends of
      // the table.
      if (static_cast<uint32_t>(tid) < table_size) {
        // Copies the whole slot but advances by the text's length, so the next number overwrites
        // the padding: tid 42 advances by 3.
        std::memcpy(out, &text[tid], sizeof(uint64_t));
        out += text_len[tid];
      } else {
        out = std::to_chars(out, out + kMaxNumberBytes, tid).ptr;
        *out++ = ' ';
      }
    }
    writer.used = out - writer.buffer;
  }
}

inline void PutLineEnd(PatternWriter& writer) {
  writer.buffer[writer.used++] = '\n';  // PutNumber left room for it
}

}  // namespace

namespace {

PatternWriter* OpenWriterOnFile(FILE* file, WriterOpen* result) {
  if (file == nullptr) {
    *result = WriterOpen::kCannotCreate;
    return nullptr;
  }
  PatternWriter* writer = NewWriter(file, BufferTarget{nullptr, nullptr});
  if (writer == nullptr) {
    // The stream was handed over for good, so it is closed here, and with it a descriptor given to
    // OpenWriterOnFd.
    std::fclose(file);
    *result = WriterOpen::kOutOfMemory;
    return nullptr;
  }
  *result = WriterOpen::kOpen;
  return writer;
}

}  // namespace

PatternWriter* OpenWriter(const char* path, WriterOpen* result) {
  return OpenWriterOnFile(std::fopen(path, "w"), result);
}

PatternWriter* OpenWriterOnFd(int fd, WriterOpen* result) {
  FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (file == nullptr && fd >= 0) {
    // A failed fdopen leaves the descriptor open, and the caller has already given it up.
    close(fd);
  }
  return OpenWriterOnFile(file, result);
}

PatternWriter* OpenBufferWriter(const BufferTarget& target,
                                const PatternWriter& tids_from) {
  PatternWriter* writer = NewWriter(nullptr, target);
  if (writer != nullptr) {
    writer->tid_text = tids_from.tid_text;
    writer->tid_text_len = tids_from.tid_text_len;
    writer->tid_text_size = tids_from.tid_text_size;
    // Keeps CloseWriter from freeing the lender's table.
    writer->owns_tid_text = false;
  }
  return writer;
}

bool PrepareTidText(PatternWriter& writer, int32_t num_rows) {
  int32_t size = std::min(num_rows, kMaxTidText);
  if (size <= writer.tid_text_size) {
    return true;
  }
  // Growing the table frees the old arrays, whose pointers OpenBufferWriter copies, so the table
  // must reach its final size before any buffer writer borrows it.
  std::free(writer.tid_text);
  std::free(writer.tid_text_len);
  // Stays 0 if an allocation fails, so PutTids then ignores the table and formats each tid itself.
  writer.tid_text_size = 0;
  writer.tid_text = static_cast<uint64_t*>(
      std::malloc(static_cast<size_t>(size) * sizeof(uint64_t)));
  writer.tid_text_len = static_cast<uint8_t*>(std::malloc(size));
  if (writer.tid_text == nullptr || writer.tid_text_len == nullptr) {
    return false;
  }
  for (int32_t tid = 0; tid < size; ++tid) {
    char slot[sizeof(uint64_t)] = {};
    char* end = std::to_chars(slot, slot + sizeof slot, tid).ptr;
    *end++ = ' ';
    std::memcpy(&writer.tid_text[tid], slot, sizeof slot);
    writer.tid_text_len[tid] = static_cast<uint8_t>(end - slot);
  }
  writer.tid_text_size = size;
  return true;
}

bool FlushWriter(PatternWriter& writer) {
  FlushBuffer(writer);
  return !writer.failed;
}

bool CloseWriter(PatternWriter* writer) {
  if (writer == nullptr) {
    return true;
  }
  FlushBuffer(*writer);
  bool ok = !writer->failed;
  if (writer->file != nullptr) {
    // Failures are gathered rather than returned at once, so that the stream, the buffer and the
    // table are released in every case.
    if (std::fflush(writer->file) != 0 || std::ferror(writer->file) != 0) {
      ok = false;
    }
    if (std::fclose(writer->file) != 0) {
      ok = false;
    }
  }
  std::free(writer->buffer);
  if (writer->owns_tid_text) {
    std::free(writer->tid_text);
    std::free(writer->tid_text_len);
  }
  std::free(writer);
  return ok;
}

void WriteItemset(PatternWriter& writer, int32_t count, const int32_t* values) {
  PutNumber(writer, count);
  for (int32_t i = 0; i < count; ++i) {
    PutNumber(writer, values[i]);
  }
  PutLineEnd(writer);
}

void WriteTidList(PatternWriter& writer, int32_t count, const int32_t* values) {
  PutNumber(writer, count);
  if (values != nullptr) {
    PutTids(writer, count, [values](int32_t i) { return values[i]; });
  } else {
    PutTids(writer, count, [](int32_t i) { return i; });
  }
  PutLineEnd(writer);
}

bool WritePattern(PatternWriter& writer, const ItemId* items,
                  int32_t item_count, const Tid* tids, int32_t tid_count) {
  WriteItemset(writer, item_count, items);
  WriteTidList(writer, tid_count, tids);
  // A write error shows only when a block is flushed, so it may concern earlier patterns, and true
  // does not mean this one has left the buffer.
  return !writer.failed;
}

namespace {

bool TakeIntoFile(void* state, const ItemId* items, int32_t item_count,
                  const Tid* tids, int32_t tid_count) {
  return WritePattern(*static_cast<PatternWriter*>(state), items, item_count,
                      tids, tid_count);
}

}  // namespace

PatternSink FileSink(PatternWriter* writer) {
  return PatternSink{TakeIntoFile, writer};
}
