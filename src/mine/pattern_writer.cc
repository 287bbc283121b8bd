// The pattern file is the bottleneck on dense data, so numbers are
// formatted with std::to_chars into one large buffer that is handed to the
// stream in big blocks; the bytes are those of printf("%d ").
#include "mine/pattern_writer.h"

#include <charconv>
#include <cstdlib>

#include "run/memory_ledger.h"

namespace {

constexpr int64_t kBufferBytes = 1 << 20;
// Room for one number, its blank and a line end.
constexpr int64_t kMaxNumberBytes = 13;

// Empties the buffer even when the write falls short, so PutNumber has room again; the failure
// stays in `failed` until CloseWriter returns it.
void FlushBuffer(PatternWriter& writer) {
  if (writer.used > 0 &&
      std::fwrite(writer.buffer, 1, static_cast<size_t>(writer.used),
                  writer.file) != static_cast<size_t>(writer.used)) {
    writer.failed = true;
  }
  writer.used = 0;
}

inline void PutNumber(PatternWriter& writer, int32_t value) {
  // The longest value, -2147483648, takes 11 characters, so with its blank and a line end it needs
  // exactly 13 bytes; flushing first means to_chars cannot run out of room.
  if (writer.used + kMaxNumberBytes > kBufferBytes) {
    FlushBuffer(writer);
  }
  char* start = writer.buffer + writer.used;
  char* end = std::to_chars(start, start + kMaxNumberBytes, value).ptr;
  *end++ = ' ';
  writer.used += end - start;
}

inline void PutLineEnd(PatternWriter& writer) {
  writer.buffer[writer.used++] = '\n';  // PutNumber left room for it
}

}  // namespace

PatternWriter* OpenWriter(const char* path) {
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) {
    return nullptr;
  }
  auto* writer = static_cast<PatternWriter*>(AllocOrDie(sizeof(PatternWriter)));
  writer->file = file;
  writer->buffer = static_cast<char*>(AllocOrDie(kBufferBytes));
  writer->used = 0;
  writer->failed = false;
  return writer;
}

bool CloseWriter(PatternWriter* writer) {
  if (writer == nullptr) {
    return true;
  }
  // A failed write does not cut the close short: the stream is still closed and both blocks are
  // freed.
  FlushBuffer(*writer);
  bool ok = !writer->failed;
  if (std::fflush(writer->file) != 0 || std::ferror(writer->file) != 0) {
    ok = false;
  }
  if (std::fclose(writer->file) != 0) {
    ok = false;
  }
  std::free(writer->buffer);
  std::free(writer);
  return ok;
}

// Items 5 and 9 give "2 5 9 " and a line end; a count of zero still gives a line, "0 ".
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
    for (int32_t i = 0; i < count; ++i) {
      PutNumber(writer, values[i]);
    }
  } else {
    // A count of 3 gives "3 0 1 2 " here.
    for (int32_t i = 0; i < count; ++i) {
      PutNumber(writer, i);
    }
  }
  PutLineEnd(writer);
}

void ReportPattern(RunState& run, Support support, const Tid* tids) {
  ++run.num_closed;
  if (run.prefix_len > run.max_pattern_len) {
    run.max_pattern_len = run.prefix_len;
  }
  if (run.prefix_len >= run.nmin_size && support >= run.nmin_sup) {
    ++run.num_bipartites;
    if (run.write_patterns) {
      WriteItemset(*run.writer, run.prefix_len, run.prefix);
      // The support doubles as the tid count, so a non-null `tids` must hold at least that many
      // entries; only their order in the file ties the two lines together.
      WriteTidList(*run.writer, support, tids);
    }
  }
}
