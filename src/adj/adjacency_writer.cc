// Numbers are formatted into a buffer of our own and handed to the stream
// a block at a time: printf per value would dominate the run on large
// graphs.
#include "adj/adjacency_writer.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr size_t kBufferBytes = size_t{1} << 16;
// Room for the longest entry: two 10-digit numbers, a side letter and
// their separators.
constexpr size_t kLongestEntry = 32;

struct OutBuffer {
  FILE* file = nullptr;
  size_t used = 0;
  bool failed = false;
  char bytes[kBufferBytes];
};

void Flush(OutBuffer* out) {
  if (out->used > 0 && !out->failed &&
      std::fwrite(out->bytes, 1, out->used, out->file) != out->used) {
    out->failed = true;
  }
  out->used = 0;
}

// Leaves room for one more entry.
void Reserve(OutBuffer* out) {
  if (out->used + kLongestEntry > kBufferBytes) {
    Flush(out);
  }
}

void PutNumber(OutBuffer* out, int64_t value) {
  char digits[20];
  int length = 0;
  auto rest = static_cast<uint64_t>(value);
  do {
    digits[length++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (length > 0) {
    out->bytes[out->used++] = digits[--length];
  }
}

void PutChar(OutBuffer* out, char c) { out->bytes[out->used++] = c; }

bool Finish(OutBuffer* out) {
  Flush(out);
  return !out->failed && std::fflush(out->file) == 0 &&
         std::ferror(out->file) == 0;
}

}  // namespace

bool WriteAdjacency(FILE* file, const Adjacency& adjacency) {
  OutBuffer out;
  out.file = file;
  for (int64_t v = 0; v < adjacency.num_vertices; ++v) {
    const int64_t end = adjacency.offsets[v + 1];
    for (int64_t i = adjacency.offsets[v]; i < end; ++i) {
      Reserve(&out);
      PutNumber(&out, adjacency.neighbours[i]);
      PutChar(&out, i + 1 < end ? ' ' : '\n');
    }
    if (adjacency.offsets[v] == end) {
      Reserve(&out);
      PutChar(&out, '\n');
    }
  }
  return Finish(&out);
}

bool WriteIdMap(FILE* file, const Adjacency& adjacency, bool bipartite) {
  OutBuffer out;
  out.file = file;
  for (int64_t v = 0; v < adjacency.num_vertices; ++v) {
    Reserve(&out);
    PutNumber(&out, v);
    PutChar(&out, ' ');
    if (bipartite) {
      PutChar(&out, v < adjacency.num_left ? 'L' : 'R');
      PutChar(&out, ' ');
    }
    PutNumber(&out, adjacency.original_ids[v]);
    PutChar(&out, '\n');
  }
  return Finish(&out);
}
